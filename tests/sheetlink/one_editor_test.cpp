// One editor at a time: while a program edits a workbook, another may only
// read it, until the first is done or killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <string>
#include <vector>

#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {

TEST_F(WorkbookSafetyTest, EditingElsewhereRefusesEditingHereUntilThatProgramIsKilled) {
    fixture::Child holder({OFFICE_HELPER, "hold", workbook.string()});
    ASSERT_FALSE(holder.readLine().empty()) << "the other program could not open the workbook";
    holder.readLine(); // profile
    holder.readLine(); // pipe
    ASSERT_EQ(ExcelInit(), 1);

    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 1), 1);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Test.xls"});
    holder.signal(SIGKILL);
    holder.wait();
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
}

TEST_F(WorkbookSafetyTest, EditingHereRefusesOthersAlsoAfterItsOwnSaveAndReopening) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "first"), 1);
    // The same file again: saved (a new file renamed over it), opened again.
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), "first");
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text first");

    EXPECT_EQ(modesInAnotherProcess(workbook), "0 1");
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(modesInAnotherProcess(workbook).substr(0, 1), "1");
}

} // namespace
