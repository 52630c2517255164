// A save whose disk fails it at any one system call, or at every one after
// that, or cuts one write short: the workbook holds its old or its new
// version whole, the failure says why, and the next open's settle finds
// nothing it would take for a save cut off. The calls fail through the table
// of system calls a save makes (workbook/system_calls.h).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "office/reaper.h"
#include "workbook/file_identity.h"
#include "workbook/file_replacement.h"
#include "workbook/posix_file.h"
#include "workbook/staging_folder.h"

#include "failing_disk_test.h"
#include "test_files.h"

namespace fs = std::filesystem;
using failing_disk::How;

namespace {

// Longer than one buffer of a copy, so that a copy takes several writes.
const std::string kOld = version("old", 150000), kNew = version("new", 100000);

struct SaveCase {
    const char *name;
    bool secondName; // a second hard link: written into, not renamed over
    How how;
    bool attributes; // an extended attribute of the user's, carried to a new file
};
void PrintTo(const SaveCase &save, std::ostream *out) {
    *out << save.name;
}

class FailedSaveTest : public failing_disk::FailingDiskTest<SaveCase> {
protected:
    void SetUp() override {
        FailingDiskTest::SetUp();
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }

    // A workbook holding kOld in a folder of its own, open and locked as
    // an open workbook is.
    fs::path makeWorkbook(const std::string &folderName) {
        const fs::path folder = root_ / folderName, workbook = folder / "Test.xls";
        fs::create_directory(folder);
        write(workbook, kOld);
        if (GetParam().secondName)
            fs::create_hard_link(workbook, folder / "link.xls");
        if (GetParam().attributes) {
            EXPECT_EQ(::setxattr(workbook.c_str(), "user.origin", "bench", 5, 0), 0);
        }
        held_ = ::open(workbook.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_TRUE(sheetlink::lockForWriting(held_));
        return workbook;
    }

    // Steps 2, 5, 7 and 8 of a save (workbook/save.h), as Workbook::saveIfModified
    // makes them, around the office's store of kNew; the failure's text, if
    // it failed.
    std::optional<std::string> save(const fs::path &workbook) {
        try {
            sheetlink::StagingFolder staging(workbook.parent_path().string(), *reaper_);
            write(staging.newContent(workbook.filename().string()), kNew);
            const auto now = sheetlink::replaceKeepingIdentity(
                staging, workbook.string(), held_, *sheetlink::identityOfDescriptor(held_),
                *reaper_, [] { return false; });
            if (!now)
                return "changed on disk";
            if (*now != held_) {
                ::close(held_);
                held_ = *now;
                sheetlink::syncFolderOf(workbook.string());
            }
        } catch (const std::exception &failure) {
            return failure.what();
        }
        return std::nullopt;
    }

    // What the folder holds besides the workbook's own names.
    std::vector<std::string> leftBeside(const fs::path &workbook) {
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(workbook.parent_path()))
            if (const auto name = entry.path().filename(); name != "Test.xls" && name != "link.xls")
                left.push_back(name.string());
        return left;
    }

    int held_ = -1;
};

TEST_P(FailedSaveTest, WorkbookStaysWholeAndTheFailureSaysWhy) {
    // The calls a save makes, when none fails.
    const fs::path counted = makeWorkbook("counted");
    failing_disk::failCalls(0, How::Once);
    ASSERT_EQ(save(counted), std::nullopt);
    failing_disk::heal();
    ::close(held_);
    ASSERT_EQ(bytesOf(counted), kNew);
    const std::vector<std::string> calls = failing_disk::callsMade();
    ASSERT_FALSE(calls.empty());

    for (int failAt = 1; failAt <= int(calls.size()); ++failAt) {
        const std::string failed = calls[size_t(failAt - 1)];
        if (GetParam().how == How::Short && failed != "write" && failed != "pwrite")
            continue;
        const fs::path workbook = makeWorkbook("at-" + std::to_string(failAt));
        failing_disk::failCalls(failAt, GetParam().how);
        const std::optional<std::string> failure = save(workbook);
        const int error = failing_disk::errorOfPicked();
        failing_disk::heal();
        SCOPED_TRACE("call " + std::to_string(failAt) + ", " + failed +
                     " failing: " + failure.value_or("saved"));

        const std::string afterSave = bytesOf(workbook);
        const bool halfWritten = failure && failure->find("not restored") != std::string::npos;
        if (GetParam().how == How::Short) {
            EXPECT_EQ(failure, std::nullopt) << "a write cut short is not a failure";
        }
        if (!failure) {
            EXPECT_EQ(afterSave, kNew) << "saved, but not written";
        } else {
            EXPECT_NE(failure->find(std::strerror(error)), std::string::npos) << "reason lost";
            if (!halfWritten) {
                EXPECT_TRUE(afterSave == kOld || afterSave == kNew) << "neither version whole";
            }
        }

        // The next open of the workbook, and the next start.
        sheetlink::settleStrandedSaves(workbook.parent_path().string(), held_);
        sheetlink::settleNotedStrandedSaves();
        const std::string settled = bytesOf(workbook);
        if (halfWritten) {
            EXPECT_EQ(settled, kNew) << "a write cut off not made again";
        } else {
            EXPECT_EQ(settled, afterSave) << "the settle took a finished save for a cut-off one";
        }
        if (GetParam().secondName) {
            EXPECT_EQ(bytesOf(workbook.parent_path() / "link.xls"), settled);
        }
        // A disk that fails every call from then on keeps a folder it could
        // not remove, empty and maybe unmarked: the settle takes it.
        for (const auto &left : leftBeside(workbook))
            ADD_FAILURE() << left << " left beside it";
        const fs::path notes = root_ / "data" / "sheetlink" / "saves";
        EXPECT_TRUE(!fs::exists(notes) || fs::is_empty(notes)) << "a note left";
        ::close(held_);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FailedSaveTest,
    testing::Values(SaveCase{"RenamedOnce", false, How::Once, false},
                    SaveCase{"RenamedFromThenOn", false, How::FromThenOn, false},
                    SaveCase{"RenamedWithAttributeOnce", false, How::Once, true},
                    SaveCase{"RenamedCutShort", false, How::Short, false},
                    SaveCase{"WrittenIntoOnce", true, How::Once, false},
                    SaveCase{"WrittenIntoFromThenOn", true, How::FromThenOn, false},
                    SaveCase{"WrittenIntoCutShort", true, How::Short, false}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
