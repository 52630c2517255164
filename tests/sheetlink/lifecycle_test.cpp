// The library's lifecycle against a real headless office.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class LifecycleTest : public fixture::OfficeTest {
protected:
    fs::path copyOfWorkbook(const std::string &name = "Test.xls") {
        return fixture::copyOfWorkbook(folder.path(), name);
    }
    // With an office started: `text` written into a copy of the workbook
    // reaches the saved file.
    void expectTextSaved(const std::string &text) {
        const fs::path workbook = copyOfWorkbook();
        ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
        EXPECT_EQ(ExcelSetData(0, "A1", "A1", text.c_str()), 1);
        EXPECT_EQ(ExcelTerminate(), 1);
        EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text " + text);
    }
};

TEST_F(LifecycleTest, InitTwiceStartsOneOffice) {
    ASSERT_EQ(ExcelInit(), 1);
    const auto first = fixture::officeChildren();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(ExcelInit(), 1);
    EXPECT_EQ(fixture::officeChildren(), first);
}

TEST_F(LifecycleTest, MissingOfficeFailsInit) {
    {
        fixture::ScopedEnv missing("SHEETLINK_OFFICE", "/nonexistent/soffice");
        EXPECT_EQ(ExcelInit(), 0);
    }
    EXPECT_TRUE(fixture::officeChildren().empty());
    EXPECT_EQ(ExcelTerminate(), 1);
}

TEST_F(LifecycleTest, NothingStartedAnswersWithoutAnOffice) {
    const fs::path workbook = copyOfWorkbook();
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);
    EXPECT_TRUE(fixture::officeChildren().empty());
}

TEST_F(LifecycleTest, OpenRefusesWhatIsNoWorkbook) {
    ASSERT_EQ(ExcelInit(), 1);
    const fs::path text = folder.path() / "notes.xls";
    std::ofstream(text) << "just some words\nand more\n";
    const fs::path empty = folder.path() / "empty.xls";
    std::ofstream(empty).flush();
    const fs::path workbook = copyOfWorkbook();

    EXPECT_EQ(ExcelOpenFile((folder.path() / "missing.xls").c_str(), 0), 0);
    EXPECT_EQ(ExcelOpenFile(folder.path().c_str(), 0), 0);
    EXPECT_EQ(ExcelOpenFile(text.c_str(), 0), 0);
    EXPECT_EQ(ExcelOpenFile(empty.c_str(), 0), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 2), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), -1), 0);
    EXPECT_EQ(ExcelOpenFile("\xc7", 0), 0); // no valid code page 949 text
    // The office is still there and opens a real workbook.
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
}

TEST_F(LifecycleTest, TerminateEndsTheOfficeAndRemovesItsFiles) {
    ASSERT_EQ(ExcelInit(), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    const fs::path workbook = copyOfWorkbook();
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const std::string before = fixture::fileBytes(workbook);

    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_FALSE(fixture::processExists(offices[0]));
    EXPECT_EQ(fixture::fileBytes(workbook), before); // unmodified: not written
    for (const auto &entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "Test.xls") << "left behind: " << entry.path();
    EXPECT_EQ(ExcelTerminate(), 1);
}

TEST_F(LifecycleTest, KilledOfficeFailsFastThenInitStartsAnother) {
    ASSERT_EQ(ExcelInit(), 1);
    const fs::path workbook = copyOfWorkbook();
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    ::kill(offices[0], SIGKILL);
    std::this_thread::sleep_for(100ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "x"), 0);
    EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);
    EXPECT_EQ(ExcelSetColor(0, "A1", "A1", 1, 2, 3), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    ASSERT_EQ(ExcelInit(), 1);
    const auto replacement = fixture::officeChildren();
    ASSERT_EQ(replacement.size(), 1u);
    EXPECT_NE(replacement[0], offices[0]);
    expectTextSaved("after");
}

TEST_F(LifecycleTest, OpeningAnotherSavesTheFirstAndReadOnlyNeverSaves) {
    ASSERT_EQ(ExcelInit(), 1);
    const fs::path first = copyOfWorkbook("first.xls");
    const fs::path second = copyOfWorkbook("second.xls");
    const std::string secondBefore = fixture::fileBytes(second);
    ASSERT_EQ(ExcelOpenFile(first.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "B2", "B2", "kept"), 1);
    ASSERT_EQ(ExcelOpenFile(second.c_str(), 1), 1);
    EXPECT_EQ(fixture::readXls(first, "text 0 B2"), "text kept");
    EXPECT_FALSE(fs::exists(folder.path() / ".~lock.second.xls#"));

    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "changed in the office only"), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), "changed in the office only");
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::fileBytes(second), secondBefore);
    EXPECT_FALSE(fs::exists(folder.path() / ".~lock.second.xls#"));
}

TEST_F(LifecycleTest, SaveKeepsTheFilesPermissionsAndLeavesNoTemporary) {
    ASSERT_EQ(ExcelInit(), 1);
    const fs::path workbook = copyOfWorkbook();
    fs::permissions(workbook, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "saved"), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fs::status(workbook).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Test.xls"});
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text saved");
}

// An office that cannot show a window: it exits at once unless it is asked
// to run unseen, when it is the real one.
fs::path officeThatCannotShowAWindow(const fs::path &folder) {
    const fs::path program = folder / "office" / "soffice.bin";
    fs::create_directories(program.parent_path());
    std::ofstream(program)
        << "#!/bin/sh\n"
           "for arg; do [ \"$arg\" = --headless ] && exec " LIBREOFFICE_PROGRAM_DIR
           "/soffice.bin \"$@\"; done\n"
           "exit 1\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST_F(LifecycleTest, OfficeThatCannotShowAWindowWorksUnseen) {
    const fs::path program = officeThatCannotShowAWindow(folder.path());
    fixture::ScopedEnv office("SHEETLINK_OFFICE", program.c_str());
    fixture::ScopedEnv visible("SHEETLINK_HEADLESS", nullptr);
    fixture::ScopedEnv display("DISPLAY", ":97"); // no X server there
    fixture::ScopedEnv cache("XDG_CACHE_HOME", (folder.path() / "cache").c_str());
    ASSERT_EQ(ExcelInit(), 1);
    expectTextSaved("unseen");
}

TEST_F(LifecycleTest, OfficeListensOnNoPortAndKeepsItsFilesPrivate) {
    ASSERT_EQ(ExcelInit(), 1);
    const pid_t office = fixture::officeChildren().at(0);
    const auto sockets = fixture::socketInodes(office);
    for (const char *table :
         {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10; ++i)
                fields >> field; // the tenth field is the inode
            EXPECT_EQ(sockets.count(field), 0u) << table << ": " << line;
        }
    }
    const auto files = fixture::officeFiles(office);
    for (const auto &path : {files.profile, files.pipe}) {
        ASSERT_TRUE(fs::exists(path)) << path;
        const auto mode = fs::status(path).permissions();
        EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << path;
    }
}

// A new profile makes the office exit once and be started again; a copy of
// the template kept in the cache after a clean end does not.
struct ProfileCase {
    const char *name;
    bool templateBefore;
};

void PrintTo(const ProfileCase &c, std::ostream *out) {
    *out << c.name << (c.templateBefore ? ": a template in the cache" : ": an empty cache");
}

class ProfileTest : public LifecycleTest, public testing::WithParamInterface<ProfileCase> {
protected:
    std::vector<fs::path> templates() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(cache / "sheetlink", error))
            found.push_back(entry.path());
        return found;
    }

    const fs::path cache = folder.path() / "cache";
    fixture::ScopedEnv privateCache{"XDG_CACHE_HOME", cache.c_str()};
};

TEST_P(ProfileTest, OfficeWorksAndItsProfileIsKeptAsTheTemplate) {
    const fs::path marker = fs::path("user") / "made-before";
    if (GetParam().templateBefore) {
        ASSERT_EQ(ExcelInit(), 1);
        ASSERT_EQ(ExcelTerminate(), 1);
        ASSERT_EQ(templates().size(), 1u);
        std::ofstream(templates()[0] / marker) << "from the template";
    }
    ASSERT_EQ(ExcelInit(), 1);
    const auto files = fixture::officeFiles(fixture::officeChildren().at(0));
    EXPECT_EQ(fs::exists(files.profile / marker), GetParam().templateBefore);
    expectTextSaved(GetParam().name);

    // One whole template, and a template already there is kept as it was.
    const auto kept = templates();
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
    EXPECT_TRUE(fs::exists(kept[0] / "user" / "registrymodifications.xcu"));
    EXPECT_EQ(fs::exists(kept[0] / marker), GetParam().templateBefore);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         testing::Values(ProfileCase{"new_profile", false},
                                         ProfileCase{"from_the_template", true}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(LifecycleExitTest, NoOfficeOutlivesAProcessThatNeverTerminated) {
    const auto lines = fixture::runAndCapture({OFFICE_HELPER, "exit"});
    ASSERT_EQ(lines.size(), 3u) << "the helper could not start an office";
    const pid_t office = pid_t(std::stol(lines[0]));
    const fs::path profile = lines[1];
    EXPECT_TRUE(fixture::waitUntilGone(office, 2s));
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(fs::exists(lines[2]));
}

} // namespace
