#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cells/cell_reference.h"

using sheetlink::CellAddress;
using sheetlink::CellRange;
using sheetlink::SheetLimits;

namespace {

constexpr SheetLimits kXls{256, 65536};

struct Case {
    const char *name;
    std::string text;
    std::optional<CellAddress> cell;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name << ": " << testing::PrintToString(c.text) << " -> ";
    if (c.cell)
        *out << "column " << c.cell->column << ", row " << c.cell->row;
    else
        *out << "refused";
}

class CellReferenceTest : public testing::TestWithParam<Case> {};

TEST_P(CellReferenceTest, ParsesStrictA1WithinTheFormat) {
    EXPECT_EQ(sheetlink::parseCellReference(GetParam().text, kXls), GetParam().cell);
}

const Case kCases[] = {
    {"a1", "A1", CellAddress{0, 0}},
    {"lower_case", "b7", CellAddress{1, 6}},
    {"absolute", "$C$3", CellAddress{2, 2}},
    {"absolute_column", "$c3", CellAddress{2, 2}},
    {"absolute_row", "c$3", CellAddress{2, 2}},
    {"two_letters", "AA10", CellAddress{26, 9}},
    {"last_xls_column", "IV1", CellAddress{255, 0}},
    {"last_xls_row", "A65536", CellAddress{0, 65535}},
    {"last_xls_cell", "$iv$65536", CellAddress{255, 65535}},
    {"leading_zero_row", "A01", CellAddress{0, 0}},
    {"column_past_xls", "IW1", std::nullopt},
    {"row_past_xls", "A65537", std::nullopt},
    {"row_zero", "A0", std::nullopt},
    {"huge_row", "A99999999999999999999", std::nullopt},
    {"huge_column", std::string(40, 'Z') + "1", std::nullopt},
    {"empty", "", std::nullopt},
    {"letters_only", "A", std::nullopt},
    {"digits_only", "11", std::nullopt},
    {"row_first", "1A", std::nullopt},
    {"leading_blank", " A1", std::nullopt},
    {"trailing_blank", "A1 ", std::nullopt},
    {"range", "A1:B2", std::nullopt},
    {"sheet_name", "Sheet1.A1", std::nullopt},
    {"sheet_name_excel", "Sheet1!A1", std::nullopt},
    {"double_dollar", "$$A1", std::nullopt},
    {"dollar_at_end", "A1$", std::nullopt},
    {"r1c1", "R1C1", std::nullopt},
    {"formula", "=A1", std::nullopt},
    {"sign", "A+1", std::nullopt},
    {"non_ascii_letter",
     "\xc7\xd1"
     "1",
     std::nullopt},
    {"embedded_zero_byte", std::string("A1\0", 3), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Forms, CellReferenceTest, testing::ValuesIn(kCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(CellRangeTest, CornersInEitherOrderNameTheSameRectangle) {
    const CellRange expected{{0, 0}, {2, 4}};
    EXPECT_EQ(sheetlink::parseCellRange("A1", "C5", kXls), expected);
    EXPECT_EQ(sheetlink::parseCellRange("C5", "A1", kXls), expected);
    EXPECT_EQ(sheetlink::parseCellRange("A5", "C1", kXls), expected);
    EXPECT_EQ(expected.cellCount(), 15);
    EXPECT_EQ(sheetlink::parseCellRange("A1", "IV65536", kXls)->cellCount(), 256LL * 65536);
}

TEST(CellRangeTest, EitherCornerBadRefusesTheRange) {
    EXPECT_FALSE(sheetlink::parseCellRange("A1", "", kXls));
    EXPECT_FALSE(sheetlink::parseCellRange("A0", "B2", kXls));
}

TEST(CellRangeTest, LimitsComeFromTheWorkbook) {
    const SheetLimits xlsx{16384, 1048576};
    EXPECT_EQ(sheetlink::parseCellReference("XFD1048576", xlsx), (CellAddress{16383, 1048575}));
    EXPECT_FALSE(sheetlink::parseCellReference("XFE1", xlsx));
}

} // namespace
