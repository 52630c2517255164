// The settle of a save cut off while writing into the workbook, failed by
// its disk at any one system call, or at every one after it: the workbook is
// never left half written without the folder that can still make it whole,
// and the next settle, on a disk that works, makes it whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "office/reaper.h"
#include "workbook/file_identity.h"
#include "workbook/posix_file.h"
#include "workbook/staging_folder.h"

#include "failing_disk_test.h"
#include "test_files.h"

namespace fs = std::filesystem;
using failing_disk::How;

namespace {

const std::string kOld = version("old", 150000), kNew = version("new", 100000),
                  kHalf = kNew.substr(0, 70000) + kOld.substr(70000);

struct SettleCase {
    const char *name;
    std::string left; // what the cut-off write left in the workbook
    How how;
    bool atStart; // found through its note by ExcelInit, not by opening the workbook
};
void PrintTo(const SettleCase &settle, std::ostream *out) {
    *out << settle.name;
}

class FailedSettleTest : public failing_disk::FailingDiskTest<SettleCase> {
protected:
    // A save that died writing into the workbook, in a folder and with a
    // user's data folder of its own.
    fs::path strand(const std::string &name) {
        const fs::path folder = root_ / name, workbook = folder / "Test.xls";
        fs::create_directory(folder);
        ::setenv("XDG_DATA_HOME", (root_ / (name + "-data")).c_str(), 1);
        write(workbook, kOld);
        sheetlink::StagingFolder staging(folder.string(), *reaper_);
        write(staging.newContent("Test.xls"), kNew);
        write(staging.oldContent(), kOld);
        staging.noteWritingInto(*sheetlink::identityOfPath(workbook), "Test.xls", false);
        if (GetParam().left != kOld) {
            write(workbook, GetParam().left);
        }
        staging.keep();
        return workbook;
    }

    // Settled as ExcelInit or the next open of the workbook settles it, on
    // a disk that fails its `failAt`-th call `how`.
    void settle(const fs::path &workbook, int failAt = 0, How how = How::Once) {
        const int held = GetParam().atStart ? -1 : ::open(workbook.c_str(), O_RDWR | O_CLOEXEC);
        if (held >= 0) {
            EXPECT_TRUE(sheetlink::lockForWriting(held));
        }
        failing_disk::failCalls(failAt, how);
        if (GetParam().atStart)
            sheetlink::settleNotedStrandedSaves();
        else
            sheetlink::settleStrandedSaves(workbook.parent_path().string(), held);
        failing_disk::heal();
        if (held >= 0)
            ::close(held);
    }
};

// Staging folders and conflict copies beside the workbook.
std::vector<fs::path> besides(const fs::path &workbook) {
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(workbook.parent_path()))
        if (entry.path() != workbook)
            found.push_back(entry.path());
    return found;
}

TEST_P(FailedSettleTest, WorkbookIsMadeWholeOnceTheDiskWorks) {
    const fs::path counted = strand("counted");
    settle(counted);
    ASSERT_EQ(bytesOf(counted), kNew);
    ASSERT_EQ(besides(counted), std::vector<fs::path>{});
    const std::vector<std::string> calls = failing_disk::callsMade();

    for (int failAt = 1; failAt <= int(calls.size()); ++failAt) {
        const fs::path workbook = strand("at-" + std::to_string(failAt));
        settle(workbook, failAt, GetParam().how);
        SCOPED_TRACE("call " + std::to_string(failAt) + ", " + calls[size_t(failAt - 1)] +
                     " failing");

        const std::string failed = bytesOf(workbook);
        if (failed != kOld && failed != kNew) {
            bool journalKept = false;
            for (const auto &beside : besides(workbook))
                journalKept = journalKept || fs::exists(beside / "writing");
            EXPECT_TRUE(journalKept) << "left half written, and nothing to make it whole";
        }

        // The next open, and the next start, on a disk that works.
        settle(workbook);
        sheetlink::settleNotedStrandedSaves();
        const std::string settled = bytesOf(workbook);
        const std::vector<fs::path> left = besides(workbook);
        if (settled == kOld) {
            // Undone: the new version beside it as a conflict copy.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].filename().string().rfind("Test (conflict ", 0), 0u);
            EXPECT_TRUE(bytesOf(left[0]) == kNew) << "the conflict copy is not the new version";
        } else {
            EXPECT_TRUE(settled == kNew) << "neither version whole";
            EXPECT_EQ(left, std::vector<fs::path>{});
        }
        const fs::path notes =
            root_ / ("at-" + std::to_string(failAt) + "-data") / "sheetlink" / "saves";
        EXPECT_TRUE(!fs::exists(notes) || fs::is_empty(notes)) << "a note left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settles, FailedSettleTest,
    testing::Values(SettleCase{"HalfWrittenOnce", kHalf, How::Once, false},
                    SettleCase{"HalfWrittenFromThenOn", kHalf, How::FromThenOn, false},
                    SettleCase{"HalfWrittenAtStartOnce", kHalf, How::Once, true},
                    SettleCase{"NotBegunOnce", kOld, How::Once, false},
                    SettleCase{"NotBegunAtStartFromThenOn", kOld, How::FromThenOn, true}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
