// The fixture of the tests that drive a real office through the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "office_fixture.h"

namespace fixture {

// A fresh folder for the test's files; the office is ended after the test,
// whatever state the test left it in, so no office outlives its test.
class OfficeTest : public testing::Test {
protected:
    void TearDown() override;

    TemporaryFolder folder;
};

// As OfficeTest, with a copy of the built workbook in the folder.
class OfficeWorkbookTest : public OfficeTest {
protected:
    void SetUp() override;

    // The office started with `workbook` open (for editing unless `mode`
    // says read-only, as ExcelOpenFile takes it).
    void openInTheOffice(int32_t mode = 0);
    // The office ended, which saves the workbook, and read_xls.py's answers
    // about the saved file.
    std::vector<std::string> saved(const std::vector<std::string> &queries);

    std::filesystem::path workbook;
};

} // namespace fixture
