// The operator at the office's window: a workbook closed there is let go with
// its lock; one saved there stays the library's, locked, and saves again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {

TEST_F(WorkbookSafetyTest, WorkbookClosedInTheOfficeIsLetGoAndTheNextOpenWorks) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "closed away unsaved"), 1);
    ASSERT_EQ(fixture::closeDocumentsInOffice(fixture::officeChildren().at(0)), 1);

    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "into nothing"), 0);
    EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);
    EXPECT_EQ(modesInAnotherProcess(workbook), "1 1") << "still locked";
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), "");
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "after"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text after");
}

// The operator saves in the office: the file it wrote is still ours alone,
// is no change behind our back, and is the same file to its owner. The
// office replaces a file of one name, and writes into one of several.
using OfficeSaveTest = LayoutTest;

TEST_P(OfficeSaveTest, WorkbookSavedInTheOfficeStaysLockedAndSavesAgain) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(layout.opened.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "saved in the office"), 1);
    ASSERT_EQ(fixture::storeDocumentsInOffice(fixture::officeChildren().at(0)), 1);
    ASSERT_EQ(fixture::readXls(layout.opened, "text 0 A1"), "text saved in the office");
    for (size_t i = 0; i < layout.names.size(); ++i)
        EXPECT_EQ(attributesOf(layout.names[i]), before[i]) << layout.names[i];

    EXPECT_EQ(modesInAnotherProcess(layout.opened), "0 1") << "no longer locked";
    ASSERT_EQ(ExcelSetData(0, "A2", "A2", "then by the library"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(filesIn(layout.names.back().parent_path()), filesBefore);
    for (const auto &name : layout.names)
        EXPECT_EQ(fixture::readXls(name, "text 0 A2"), "text then by the library") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OfficeSaveTest,
    testing::Values(IdentityCase{"OneName", false, false,
                                 [](const fs::path &folder, const fixture::TestUser *) {
                                     return Layout{folder / "Test.xls", {folder / "Test.xls"}};
                                 }},
                    IdentityCase{"HardLink", false, false, hardLinked},
                    IdentityCase{"OtherUsersFileSavedByRoot", true, false, otherUsersFile}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
