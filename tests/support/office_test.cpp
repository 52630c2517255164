#include "office_test.h"

#include "sheetlink.h"

namespace fixture {

void OfficeTest::TearDown() {
    ExcelTerminate();
}

void OfficeWorkbookTest::SetUp() {
    workbook = copyOfWorkbook(folder.path());
}

void OfficeWorkbookTest::openInTheOffice(int32_t mode) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), mode), 1);
}

std::vector<std::string> OfficeWorkbookTest::saved(const std::vector<std::string> &queries) {
    EXPECT_EQ(ExcelTerminate(), 1);
    return readXls(workbook, queries);
}

} // namespace fixture
