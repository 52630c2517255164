// Saves by records of text fills that formulas of any sheet read, on
// workbooks the office makes (make_workbook.py's kind "formulas": sheets
// Sheet1, Second and Third): a formula that reads a fill, directly, through
// a range or through other formulas, gets its live result; any other keeps
// the cached result of the file. Fills, ExcelTerminate, then a question to
// xlrd.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "logged_saves.h"
#include "office_fixture.h"
#include "sheetlink.h"

namespace fs = std::filesystem;

namespace {

struct Fill {
    int32_t sheet;
    const char *start, *end, *text;
};

struct FormulaCase {
    const char *name;
    const char *layout; // make_workbook.py's LAYOUT
    std::vector<Fill> fills;
    // Python with `b`, xlrd's saved book, `o`, the original's, `log`, the
    // library's log, v(sheet, 'A1'), the saved cell's value, and
    // kept(sheet, 'A1'): the saved cell as the original held it.
    const char *holds;
};

void PrintTo(const FormulaCase &c, std::ostream *out) {
    *out << c.name;
}

const FormulaCase kCases[] = {
    // Each formula reads the one before, the first the fill.
    {"ChainOverThreeSheets",
     "0 D1 =$Second.D1&\"1\"\n1 D1 =$Third.D1&\"2\"\n2 D1 =$Sheet1.A5&\"3\"\n"
     "2 D2 =LEN($Sheet1.D1)",
     {{0, "A5", "A5", "x"}},
     "v(0, 'D1') == 'x321' and v(1, 'D1') == 'x32' and v(2, 'D1') == 'x3' and v(2, 'D2') == 4 "
     "and 'export' not in log"},
    // A truth stays a truth.
    {"ReferencesAbsoluteAndRelativeOnAnotherSheet",
     "2 A1 =$Second.$B$2&\"\"\n2 A2 =$Second.B2&\"\"\n2 A3 =$Second.B$2&\"\"\n"
     "2 A4 =$Second.$B2&\"\"\n2 F9 =Second.B2&\"\"\n0 Z100 =LEN(Second.$B$2)\n"
     "2 A5 =ISTEXT($Second.B2)",
     {{1, "B2", "B2", "e"}},
     "[v(2, c) for c in ('A1', 'A2', 'A3', 'A4', 'F9')] == ['e'] * 5 and v(0, 'Z100') == 1 "
     "and at(b, 2, 'A5') == (xlrd.XL_CELL_BOOLEAN, 1) and 'export' not in log"},
    {"WholeColumnOfAnotherSheet",
     "2 A1 =COUNTA($Second.B:B)",
     {{1, "B7", "B8", "abc"}},
     "v(2, 'A1') == 2 and 'export' not in log"},
    // A range across the sheets, the fill on the last of them.
    {"RangeAcrossSheets",
     "2 A1 =COUNTA($Sheet1.B2:$Second.B2)",
     {{1, "B2", "B2", "x"}},
     "v(2, 'A1') == 1"},
    // The range operator between two cells reads all between them.
    {"RangeBetweenTwoCells",
     "2 A2 =COUNTA(($Second.A1):($Second.C3))",
     {{1, "B2", "B2", "x"}},
     "v(2, 'A2') == 1"},
    // An error when the workbook was opened, a value after the fill, on
    // another sheet and on the fill's; and a formula that reads it.
    {"ErrorThenAValue",
     "2 A3 =1/LEN($Second.A1)\n2 A4 =IF(ISERROR(A3);\"e\";\"ok\")\n1 C3 =1/LEN(A1)",
     {{1, "A1", "A1", "abcd"}},
     "v(2, 'A3') == 0.25 and v(2, 'A4') == 'ok' and v(1, 'C3') == 0.25"},
    // References from values, to the fill on the formula's own sheet.
    {"IndirectAndOffsetOnTheirOwnSheet",
     "1 C1 =INDIRECT(\"A1\")&\"\"\n1 C2 =OFFSET(A5;-4;0)&\"\"",
     {{1, "A1", "A1", "x"}},
     "v(1, 'C1') == 'x' and v(1, 'C2') == 'x'"},
    // A plain reference to the fill, beside a name for a text, INDIRECT and OFFSET.
    {"PlainReferenceBesideANameOrIndirect",
     "name K \"k\"\n2 C1 =$Second.A1&K\n2 C2 =IFERROR(INDIRECT($Second.A2);\"none\")&\"\"\n"
     "2 C3 =$Second.A1&OFFSET($Sheet1.A1;0;0)",
     {{1, "A1", "A1", "x"}, {1, "A2", "A2", "Sheet1.A1"}},
     "v(2, 'C1') == 'xk' and v(2, 'C2') == 'kept' and v(2, 'C3') == 'xkept'"},
    // A name for a cell of the formula's own sheet, whose formula reads the fill.
    {"NameOfAFormulaThatReadsAnotherSheet",
     "name N $Third.$B$1\n2 B1 =$Second.A1&\"\"\n2 B2 =N&\"!\"",
     {{1, "A1", "A1", "x"}},
     "v(2, 'B1') == 'x' and v(2, 'B2') == 'x!'"},
    // Volatile formulas that read no fill, beside one; the name and the
    // range across sheets read another sheet's A1, not the fill's.
    {"VolatileBesideTheFill",
     "0 C1 =RAND()\n0 C2 =NOW()\n0 C3 =COUNTA($Second.A1:$Third.A1)+RAND()\n"
     "name M $Second.$A$1\n0 C4 =M&RAND()\n0 C5 =LEN(A1)+RAND()*0",
     {{0, "A1", "B2", "x"}},
     "kept(0, 'C1') and kept(0, 'C2') and kept(0, 'C3') and kept(0, 'C4') and v(0, 'C5') == 1"},
    {"FormulasOnAHiddenSheet",
     "2 A1 =$Second.A1&\"h\"\nhide 2\n1 B1 =$Third.A1&\"s\"",
     {{1, "A1", "A1", "x"}},
     "v(2, 'A1') == 'xh' and v(1, 'B1') == 'xhs' and b.sheet_by_index(2).visibility == 1 and "
     "'export' not in log"},
    // Filled down: shared formulas in the file.
    {"SharedFormulasReadingAnotherSheet",
     "2 C1:C4 =$Second.A1&\"s\"",
     {{1, "A1", "A2", "x"}},
     "v(2, 'C1') == 'xs' and v(2, 'C2') == 'xs' and 'export' not in log"},
    // Beside it a formula whose cell the fill takes, read from another sheet.
    {"ArrayFormulaReadingAnotherSheet",
     "2 E1:E2 {=$Second.A1:A2&\"a\"}\n1 B1 =A1&\"b\"\n2 A3 =$Second.B1&\"\"",
     {{1, "A1", "A1", "x"}, {1, "B1", "B1", "over"}},
     "v(2, 'E1') == 'xa' and v(2, 'A3') == 'over' and ('export' not in log or 'array' in log)"},
    // A reference gone with its row beside one that reads the fill.
    {"DeletedReference",
     "2 F1 =$Second.A3&\"r\"\n2 F2 =$Second.A1&\"k\"\ndelete-row 1 2",
     {{1, "A1", "A1", "x"}},
     "kept(2, 'F1') and v(2, 'F2') == 'xk'"},
    // Names for the fill's cells, of the workbook and of a sheet, and
    // INDIRECT: the office's question for precedents places them on the
    // formula's sheet.
    {"NamesAndIndirectForAnotherSheetsCells",
     "name G $Second.$A$1\nlocal 2 L $Second.$A$2\n2 C1 =G&\"g\"\n2 C2 =L&\"l\"\n"
     "2 C3 =INDIRECT(\"$Second.A1\")&\"i\"",
     {{1, "A1", "A2", "x"}},
     "v(2, 'C1') == 'xg' and v(2, 'C2') == 'xl' and v(2, 'C3') == 'xi'"},
};

const char kReader[] = R"(import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
o = xlrd.open_workbook(sys.argv[2], formatting_info=True)
log = open(sys.argv[3]).read()
def at(book, sheet, name):
    letters = name.rstrip('0123456789')
    column = 0
    for letter in letters:
        column = column * 26 + ord(letter) - 64
    cell = book.sheet_by_index(sheet).cell(int(name[len(letters):]) - 1, column - 1)
    return (cell.ctype, cell.value)
def v(sheet, name):
    return at(b, sheet, name)[1]
def kept(sheet, name):
    return at(b, sheet, name) == at(o, sheet, name)
)";

class RecordSaveFormulaReadsTest : public testing::TestWithParam<FormulaCase> {
protected:
    fixture::LoggedSaves saves;
};

TEST_P(RecordSaveFormulaReadsTest, FormulasReadingTheFillsShowTheirResults) {
    const FormulaCase &c = GetParam();
    const fs::path book = saves.folder() / "formulas.xls";
    const fs::path original = saves.folder() / "formulas-original.xls";
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_TRUE(fixture::madeByTheOffice("formulas", original, c.layout));
    ASSERT_TRUE(saves.openCopy(original, book));
    for (const Fill &fill : c.fills)
        ASSERT_EQ(ExcelSetData(fill.sheet, fill.start, fill.end, fill.text), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    EXPECT_TRUE(saves.readsBack(kReader, c.holds, book, original));
}

std::string caseName(const testing::TestParamInfo<FormulaCase> &of) {
    return of.param.name;
}

INSTANTIATE_TEST_SUITE_P(Formulas, RecordSaveFormulaReadsTest, testing::ValuesIn(kCases), caseName);

} // namespace
