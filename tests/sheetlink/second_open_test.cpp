// A failed second open changes nothing: the first workbook stays open with
// its edits, whether the second cannot be opened or the first not saved.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include "old_formats.h"
#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {

TEST_F(WorkbookSafetyTest, FailedSecondOpenLeavesTheFirstOpenAndUnsaved) {
    const fs::path csv = folder.path() / "numbers.csv";
    writeFile(csv, "1,2,3\n4,5,6\n");
    const fs::path readOnly = copyOfWorkbook(folder.path() / "read-only.xls");
    fs::permissions(readOnly, fs::perms(0444));
    const fs::path old = folder.path() / "old.xls";
    writeFile(old, biff5Workbook());
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "still open"), 1);
    const std::string before = fixture::fileBytes(workbook);

    for (const fs::path &failing : {folder.path() / "missing.xls", csv, readOnly, old}) {
        EXPECT_EQ(ExcelOpenFile(failing.c_str(), 0), 0) << failing;
        EXPECT_STREQ(ExcelGetData(0, "A1"), "still open") << failing;
    }
    EXPECT_EQ(fixture::fileBytes(workbook), before);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text still open");
}

TEST_F(WorkbookSafetyTest, SecondOpenWhoseSaveOfTheFirstFailsKeepsTheFirstOpen) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small folder needs root";
    const fs::path small = folder.path() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    const fs::path first = copyOfWorkbook(small / "Test.xls");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(first.c_str(), 0), 1);
    const char *text = "more than the small folder can hold";
    ASSERT_EQ(ExcelSetData(0, "A1", "H800", text), 1);

    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_STREQ(ExcelGetData(0, "H800"), text);
    EXPECT_EQ(filesIn(recoveryFolder()).size(), 1u);
    EXPECT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "H800"), "");
    EXPECT_EQ(fixture::readXls(first, "text 0 H800"), std::string("text ") + text);
    ExcelTerminate();
    ::umount2(small.c_str(), MNT_DETACH);
}

} // namespace
