// The office's own temporary files (its lu*.tmp folder, and the copy of the
// workbook it writes there while saving) never outlive an office that was
// killed: nothing stays in the TMPDIR the program runs with.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the process has written so far, to files and pipes alike.
long long bytesWritten(pid_t process) {
    std::ifstream io("/proc/" + std::to_string(process) + "/io");
    for (std::string field; io >> field;) {
        long long value = 0;
        io >> value;
        if (field == "wchar:")
            return value;
    }
    return -1;
}

std::vector<std::string> entriesOf(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

struct KillCase {
    const char *name;
    bool duringASave;
};

void PrintTo(const KillCase &kill, std::ostream *out) {
    *out << kill.name;
}

class KilledOfficeTest : public fixture::OfficeTest, public testing::WithParamInterface<KillCase> {
protected:
    fixture::TemporaryFolder temporary;
    // The profile goes where TMPDIR says too, so it is held to the same.
    fixture::ScopedEnv runtime{"XDG_RUNTIME_DIR", nullptr};
    fixture::ScopedEnv tmpdir{"TMPDIR", temporary.path().c_str()};
};

TEST_P(KilledOfficeTest, LeavesNothingInTmpdir) {
    ASSERT_EQ(ExcelInit(), 1);
    // One that the office itself writes out: a save by records would be made
    // in this process, and one that recommends read-only never is.
    const fs::path workbook = folder.path() / "Test.xls";
    ASSERT_EQ(
        fixture::runAndCapture({"/usr/bin/python3", MAKE_WORKBOOK_SCRIPT,
                                fixture::officeFiles(fixture::officeChildren().at(0)).pipeName,
                                "recommends-read-only", workbook.string()}),
        std::vector<std::string>{"made"});
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    // Enough that the office spends a while writing it out ("한글", code page 949).
    ASSERT_EQ(ExcelSetData(0, "A1", "IV2000", "\xc7\xd1\xb1\xdb"), 1);
    const pid_t office = fixture::officeChildren().at(0);

    if (GetParam().duringASave) {
        const long long before = bytesWritten(office);
        auto saving = std::async(std::launch::async, [] { return ExcelTerminate(); });
        ASSERT_TRUE(
            fixture::eventually([&] { return bytesWritten(office) > before + (1 << 20); }, 60s))
            << "the office never wrote the workbook out";
        ::kill(office, SIGKILL);
        EXPECT_EQ(saving.get(), 0);
    } else {
        ::kill(office, SIGKILL);
        ASSERT_TRUE(fixture::waitUntilGone(office, 10s));
        EXPECT_EQ(ExcelSetData(0, "A1", "A1", "into a dead office"), 0);
        EXPECT_EQ(ExcelTerminate(), 0); // the fill died with it
    }
    EXPECT_EQ(entriesOf(temporary.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledOfficeTest,
                         testing::Values(KillCase{"BetweenCalls", false},
                                         KillCase{"DuringASave", true}),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
