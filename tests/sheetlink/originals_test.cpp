// Before the library first writes over a workbook, the file as it was opened
// is kept in the user's data folder: at no cost where it can be, a few of
// each workbook for a while, and never a reason for the save to fail.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

// How the library names what it keeps of Test.xls opened at `when`.
std::string keptName(std::time_t when, const std::string &stem = "Test") {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    return stem + " (opened " + stamp + ").xls";
}

std::vector<std::string> namesIn(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat statusOf(const fs::path &path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

// A folder on another file system than the temporary folder's, while it lives.
class FolderElsewhere {
public:
    FolderElsewhere() {
        std::string pattern = "/dev/shm/sheetlink-test-XXXXXX";
        if (::mkdtemp(pattern.data()) &&
            statusOf(pattern).st_dev != statusOf(fs::temp_directory_path()).st_dev)
            path_ = pattern;
        else
            ::rmdir(pattern.c_str());
    }
    ~FolderElsewhere() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; } // empty when there is none

private:
    fs::path path_;
};

class OriginalsTest : public fixture::OfficeWorkbookTest {
protected:
    void SetUp() override {
        OfficeWorkbookTest::SetUp();
        ASSERT_EQ(ExcelInit(), 1);
    }

    void useDataHome(const fs::path &home) {
        dataHome_.emplace("XDG_DATA_HOME", home.c_str());
        originals = home / "sheetlink" / "originals";
    }
    std::string logText() const { return fixture::withoutExportLines(fixture::fileBytes(log)); }

    fixture::TemporaryFolder data, logs;
    const fs::path log = logs.path() / "log";
    const fixture::ScopedEnv logTo{"SHEETLINK_LOG", log.c_str()};
    fs::path originals;

private:
    std::optional<fixture::ScopedEnv> dataHome_;
};

enum class Replaced { ByRename, InPlace, FromAnotherFileSystem };

struct ReplacementCase {
    const char *name;
    Replaced how;
};

void PrintTo(const ReplacementCase &replacement, std::ostream *out) {
    *out << replacement.name;
}

class KeptOriginalTest : public OriginalsTest,
                         public testing::WithParamInterface<ReplacementCase> {};

TEST_P(KeptOriginalTest, IsTheFileAsItWasOpenedNamedForThatTimeAndPrivate) {
    const Replaced how = GetParam().how;
    FolderElsewhere elsewhere;
    if (how == Replaced::FromAnotherFileSystem && elsewhere.path().empty())
        GTEST_SKIP() << "no folder on another file system than " << fs::temp_directory_path();
    useDataHome(how == Replaced::FromAnotherFileSystem ? elsewhere.path() : data.path());
    // Another name for the workbook makes the save write into the file.
    const fs::path otherName = data.path() / "other name.xls";
    if (how == Replaced::InPlace)
        fs::create_hard_link(workbook, otherName);
    const std::string asOpened = fixture::fileBytes(workbook);
    const ino_t openedInode = statusOf(workbook).st_ino;

    const std::time_t openedFrom = std::time(nullptr);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const std::time_t openedTo = std::time(nullptr);
    ASSERT_EQ(ExcelSetData(0, "A1", "B2", "edited"), 1);
    std::this_thread::sleep_for(1100ms); // so that the time of the save is another
    ASSERT_EQ(ExcelTerminate(), 1);

    EXPECT_EQ(fixture::readXls(workbook, "text 0 B2"), "text edited");
    if (how == Replaced::InPlace) {
        EXPECT_EQ(fixture::readXls(otherName, "text 0 B2"), "text edited");
    }
    const auto kept = namesIn(originals);
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
    EXPECT_TRUE(kept[0] == keptName(openedFrom) || kept[0] == keptName(openedTo)) << kept[0];
    const fs::path original = originals / kept[0];
    EXPECT_TRUE(fixture::fileBytes(original) == asOpened) << "not the workbook as it was opened";
    // The old file itself where the save renamed over it: nothing copied.
    EXPECT_EQ(statusOf(original).st_ino == openedInode, how == Replaced::ByRename);
    EXPECT_EQ(statusOf(original).st_mode & 07777, 0600u);
    EXPECT_EQ(statusOf(originals).st_mode & 07777, 0700u);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Test.xls"});
    EXPECT_EQ(logText(), "");
}

INSTANTIATE_TEST_SUITE_P(Saves, KeptOriginalTest,
                         testing::Values(ReplacementCase{"Renamed", Replaced::ByRename},
                                         ReplacementCase{"WrittenInPlace", Replaced::InPlace},
                                         ReplacementCase{"OtherFileSystem",
                                                         Replaced::FromAnotherFileSystem}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(OriginalsTest, AFewOfEachWorkbookAreKeptForAMonthAndTheOldestGoFirst) {
    useDataHome(data.path());
    fs::create_directories(originals);
    const std::time_t now = std::time(nullptr);
    // Kept before, as the library records them: when, and for which workbook.
    const auto keep = [&](const std::string &name, std::time_t keptAt = 0,
                          const fs::path &keptFor = {}) {
        std::ofstream(originals / name) << name;
        const std::string record = std::to_string(keptAt) + "000000000 " + keptFor.string();
        if (!keptFor.empty()) {
            ASSERT_EQ(::setxattr((originals / name).c_str(), "user.sheetlink.original",
                                 record.data(), record.size(), 0),
                      0);
        }
    };
    for (int days = 1; days <= 6; ++days)
        keep(keptName(now - days * kDay), now - days * kDay, workbook);
    keep(keptName(now - 29 * kDay, "Other"), now - 29 * kDay, folder.path() / "Other.xls");
    keep(keptName(now - 31 * kDay, "Other"), now - 31 * kDay, folder.path() / "Other.xls");
    // Of a workbook of the same name in another folder, and of one kept
    // before the library recorded anything: theirs, not this one's.
    keep(keptName(now - 7 * kDay), now - 7 * kDay, data.path() / "Test.xls");
    keep(keptName(now - 8 * kDay));
    keep("notes.txt");
    // One renamed by its user, its record carried along (mv keeps it): the
    // user's to keep, however old.
    std::string renamed = keptName(now - 40 * kDay);
    renamed.insert(renamed.rfind(')'), ", before the audit");
    keep(renamed, now - 40 * kDay, workbook);
    // A copy cut off on its way in, the day before yesterday.
    keep(".keeping-0123456789abcdef");
    fs::last_write_time(originals / ".keeping-0123456789abcdef",
                        fs::file_time_type::clock::now() - 48h);

    const std::time_t openedFrom = std::time(nullptr);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const std::time_t openedTo = std::time(nullptr);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "edited"), 1);
    ASSERT_EQ(ExcelTerminate(), 1);

    // The open may cross a second; the kept name says which.
    const auto kept = namesIn(originals);
    const bool keptAtEnd = std::find(kept.begin(), kept.end(), keptName(openedTo)) != kept.end();
    std::vector<std::string> expected{keptName(keptAtEnd ? openedTo : openedFrom),
                                      keptName(now - 1 * kDay),
                                      keptName(now - 2 * kDay),
                                      keptName(now - 3 * kDay),
                                      keptName(now - 4 * kDay),
                                      keptName(now - 7 * kDay),
                                      keptName(now - 8 * kDay),
                                      keptName(now - 29 * kDay, "Other"),
                                      "notes.txt",
                                      renamed};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// What the originals of a workbook hold, in A1, as read back.
std::vector<std::string> keptFirstCells(const fs::path &originals) {
    std::vector<std::string> cells;
    for (const auto &name : namesIn(originals))
        cells.push_back(fixture::readXls(originals / name, "text 0 A1"));
    std::sort(cells.begin(), cells.end());
    return cells;
}

// The time zone changes between sessions (travel, a server's setting): the
// names' local times then run against the order they were kept in.
TEST_F(OriginalsTest, TheNewestAreKeptWhateverTheTimeZoneOfTheirNames) {
    useDataHome(data.path());
    std::vector<std::string> expected;
    for (int session = 1; session <= 6; ++session) {
        const fixture::ScopedEnv zone("TZ", session < 6 ? "Asia/Seoul" : "UTC");
        ::tzset();
        ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
        const std::string text = "edit " + std::to_string(session);
        ASSERT_EQ(ExcelSetData(0, "A1", "A1", text.c_str()), 1);
        ASSERT_EQ(ExcelTerminate(), 1);
        ASSERT_EQ(ExcelInit(), 1);
        if (session < 6)
            expected.push_back("text " + text); // what the next session opened
    }
    ::tzset();
    EXPECT_EQ(keptFirstCells(originals), expected) << testing::PrintToString(namesIn(originals));
}

// Workbooks of one name in different folders are different workbooks:
// each keeps its own original. Six real ones, each a "report.xls".
TEST_F(OriginalsTest, WorkbooksOfOneNameInOtherFoldersKeepTheirOwn) {
    useDataHome(data.path());
    std::vector<std::string> expected;
    for (const char *source :
         {"calamine__any_sheets.xls", "calamine__issues.xls", "libxls__types.xls",
          "phpss__formulas.xls", "xlrd__namesdemo.xls", "edr__Test_Issue_BoolFormula.xls"}) {
        const fs::path in = folder.path() / source;
        fs::create_directory(in);
        const fs::path report = in / "report.xls";
        fs::copy_file(fs::path(SHARED_WORKBOOKS) / source, report);
        fs::permissions(report, fs::perms(0644));
        expected.push_back(fixture::fileBytes(report));
        ASSERT_EQ(ExcelOpenFile(report.c_str(), 0), 1) << source;
        ASSERT_EQ(ExcelSetData(0, "A1", "A1", "edited"), 1) << source;
    }
    ASSERT_EQ(ExcelTerminate(), 1);
    std::vector<std::string> kept;
    for (const auto &name : namesIn(originals))
        kept.push_back(fixture::fileBytes(originals / name));
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept.size(), 6u) << testing::PrintToString(namesIn(originals));
    EXPECT_TRUE(kept == expected) << "not each workbook as it was opened";
}

TEST_F(OriginalsTest, OneThatCannotBeKeptIsLoggedAndTheSaveGoesOn) {
    useDataHome(data.path());
    fs::create_directories(originals.parent_path());
    std::ofstream(originals) << "a file where the folder would be";

    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "edited"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text edited");
    const std::string line = logText();
    EXPECT_EQ(line.rfind("sheetlink: save: Test.xls as it was opened could not be kept (", 0), 0u)
        << line;
    EXPECT_NE(line.find("); it was saved all the same\n"), std::string::npos) << line;
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Test.xls"});
}

struct UnreplacedCase {
    const char *name;
    int32_t mode;
    bool edit;
    bool changedOnDisk; // by another program, after the open
};

void PrintTo(const UnreplacedCase &unreplaced, std::ostream *out) {
    *out << unreplaced.name;
}

class UnreplacedTest : public OriginalsTest, public testing::WithParamInterface<UnreplacedCase> {};

TEST_P(UnreplacedTest, KeepsNothing) {
    const UnreplacedCase &unreplaced = GetParam();
    useDataHome(data.path());
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), unreplaced.mode), 1);
    if (unreplaced.edit) {
        ASSERT_EQ(ExcelSetData(0, "A1", "A1", "edited"), 1);
    }
    if (unreplaced.changedOnDisk)
        std::ofstream(workbook, std::ios::app) << "changed";
    EXPECT_EQ(ExcelTerminate(), unreplaced.changedOnDisk ? 0 : 1);
    EXPECT_EQ(namesIn(originals), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Workbooks, UnreplacedTest,
                         testing::Values(UnreplacedCase{"ReadOnly", 1, true, false},
                                         UnreplacedCase{"NotEdited", 0, false, false},
                                         UnreplacedCase{"ChangedOnDisk", 0, true, true}),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
