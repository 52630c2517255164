// Saves of edits on any sheet of a workbook of several, with the sheets
// changed through the office's pipe before the save (one added, removed,
// moved or renamed: then the export, and a line in the log says so), column
// widths set, and the file opened again between edits. Calls on a shared
// workbook, ExcelTerminate, then a question to xlrd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "logged_saves.h"
#include "office_fixture.h"
#include "sheetlink.h"

namespace fs = std::filesystem;

namespace {

// Runs `code` with `d`, the open workbook `book`, through the office's pipe.
std::vector<std::string> throughThePipe(const fs::path &book, const std::string &code) {
    static const char kScript[] = R"(import os, sys, uno
pipe, wanted, code = sys.argv[1:4]
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
office = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
desktop = office.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", office)
documents = desktop.getComponents().createEnumeration()
while documents.hasMoreElements():
    d = documents.nextElement()
    url = d.getURL() if hasattr(d, "getURL") else ""
    if url and os.path.realpath(uno.fileUrlToSystemPath(url)) == os.path.realpath(wanted):
        exec(code)
        print("done")
        break
)";
    return fixture::runAndCapture({"/usr/bin/python3", "-c", kScript,
                                   fixture::officeFiles(fixture::officeChildren().at(0)).pipeName,
                                   book.string(), code});
}

struct SheetCase {
    const char *name;
    const char *workbook;
    std::function<bool(const fs::path &)> steps; // after the open; the book
    // Python with `b`, xlrd's saved book, `o`, the original's, `log`, the
    // library's log, and same(i, j): the saved sheet i holds the values of
    // the original's sheet j.
    const char *holds;
};

void PrintTo(const SheetCase &c, std::ostream *out) {
    *out << c.name;
}

bool pipe(const fs::path &book, const std::string &code) {
    return throughThePipe(book, code) == std::vector<std::string>{"done"};
}

const SheetCase kCases[] = {
    {"EditOnTheThirdSheet", "libxls__types.xls",
     [](const fs::path &) { return ExcelSetData(2, "B3", "B3", "edited") == 1; },
     "b.sheet_by_index(2).cell_value(2, 1) == 'edited' and same(0, 0) and same(1, 1) and "
     "same(3, 3) and 'export' not in log"},
    // Sheet1!A12 sums the name Apostrophe, A1:Z10 of the last sheet.
    {"EditsOnTheLastSheetOfFour", "xlrd__namesdemo.xls",
     [](const fs::path &) {
         return ExcelSetData(3, "A1", "C2", "x") == 1 && ExcelSetData(2, "N27", "N27", "y") == 1;
     },
     "b.sheet_by_index(3).cell_value(1, 2) == 'x' and b.sheet_by_index(2).cell_value(26, 13) == "
     "'y' and same(1, 1) and b.sheet_names() == o.sheet_names() and "
     "b.sheet_by_index(0).cell_value(11, 0) == 0 and 'export' not in log"},
    // The file's first sheet is a chart sheet, which the office holds as a sheet too.
    {"EditsAfterAChartSheet", "tika__testEXCEL-charts.xls",
     [](const fs::path &) {
         return ExcelSetData(2, "A1", "A1", "x") == 1 && ExcelSetData(1, "F7", "F7", "y") == 1;
     },
     "b.sheet_by_name('Sheet2').cell_value(0, 0) == 'x' and "
     "b.sheet_by_name('Sheet1').cell_value(6, 5) == 'y' and 'export' not in log"},
    // Its second and third sheets hidden and very hidden, a chart sheet last.
    {"EditOnAVeryHiddenSheet", "calamine__any_sheets.xls",
     [](const fs::path &) { return ExcelSetData(2, "B2", "B2", "x") == 1; },
     "b.sheet_by_index(2).cell_value(1, 1) == 'x' and same(0, 0) and "
     "b.sheet_by_index(2).visibility == 2 and 'export' not in log"},
    {"SheetAddedBeforeTheEditedOne", "libxls__types.xls",
     [](const fs::path &book) {
         return ExcelSetData(1, "A1", "A1", "x") == 1 &&
                pipe(book, "d.Sheets.insertNewByName('New', 0)");
     },
     "b.sheet_names()[0] == 'New' and b.sheet_by_name('guess_max').cell_value(0, 0) == 'x' and "
     "'export' in log"},
    {"SheetRemovedBeforeTheEditedOne", "libxls__types.xls",
     [](const fs::path &book) {
         return ExcelSetData(2, "A1", "A1", "x") == 1 &&
                pipe(book, "d.Sheets.removeByName('guess_me')");
     },
     "b.sheet_names() == o.sheet_names()[1:] and b.sheet_by_index(1).cell_value(0, 0) == 'x' "
     "and same(0, 1) and 'export' in log"},
    {"EditedSheetMovedFirst", "libxls__types.xls",
     [](const fs::path &book) {
         return ExcelSetData(1, "A2", "A2", "x") == 1 &&
                pipe(book, "d.Sheets.moveByName('guess_max', 0)");
     },
     "b.sheet_names()[:2] == ['guess_max', 'guess_me'] and b.sheet_by_index(0).cell_value(1, 0) "
     "== 'x' and 'export' in log"},
    {"EditedSheetRenamed", "libxls__types.xls",
     [](const fs::path &book) {
         return ExcelSetData(1, "A2", "A2", "x") == 1 &&
                pipe(book, "d.Sheets.getByIndex(1).Name = 'Renamed'");
     },
     "b.sheet_names()[1] == 'Renamed' and b.sheet_by_index(1).cell_value(1, 0) == 'x' and "
     "'export' in log"},
    // The edits on sheet 1 follow the sheet that was at 1 when the workbook was opened.
    {"SheetAddedThenAnEdit", "libxls__types.xls",
     [](const fs::path &book) {
         return pipe(book, "d.Sheets.insertNewByName('New', 0)") &&
                ExcelSetData(1, "A1", "A1", "x") == 1;
     },
     "b.sheet_names()[0] == 'New' and b.sheet_by_name('guess_max').cell_value(0, 0) == 'x' and "
     "'export' in log"},
    // The same size on the first sheet and on the second: the same COLINFO
    // width, about 20 digits, and rows 30 points high.
    {"CellSizeOnTwoSheets", "calamine__xls_ref_String.xls",
     [](const fs::path &) {
         return ExcelSetCellSize(0, "H1", "H2", 20, 30) == 1 &&
                ExcelSetCellSize(1, "H1", "H2", 20, 30) == 1;
     },
     "[b.sheet_by_index(i).colinfo_map[7].width for i in (0, 1)] == "
     "[b.sheet_by_index(0).colinfo_map[7].width] * 2 and "
     "abs(b.sheet_by_index(1).colinfo_map[7].width - 20 * 256) < 256 and "
     "b.sheet_by_index(1).rowinfo_map[1].height == 600 and 'export' not in log"},
    // Made by the office: formulas on the first and third sheets read the second's A1:A2.
    {"FormulasOnOtherSheetsReadTheEdits", "made:cross-sheet",
     [](const fs::path &) { return ExcelSetData(1, "A1", "A2", "abcde") == 1; },
     "b.sheet_by_index(0).cell_value(0, 1) == 'abcde!' and "
     "b.sheet_by_index(2).cell_value(2, 2) == 'abcdeabcde' and "
     "b.sheet_by_index(2).cell_value(3, 2) == 5 and "
     "b.sheet_by_index(2).cell_value(4, 2) == 'abcde' * 3 and "
     "b.sheet_by_index(2).cell_value(5, 2) == 'abcde' * 3 + '#' and "
     "b.sheet_by_index(1).cell_value(0, 1) == 'kept?' and 'export' not in log"},
    {"SameFileOpenedAgainBetweenEdits", "calamine__xls_ref_String.xls",
     [](const fs::path &book) {
         return ExcelSetData(1, "A5", "A5", "first") == 1 && ExcelOpenFile(book.c_str(), 0) == 1 &&
                ExcelSetData(1, "B5", "B5", "second") == 1;
     },
     "b.sheet_by_index(1).cell_value(4, 0) == 'first' and "
     "b.sheet_by_index(1).cell_value(4, 1) == 'second' and same(0, 0)"},
    // Many cells, then a change through the pipe: the export writes them
    // all, a busy office that is no hang.
    {"BigExportWithAShortCallTimeout", "calamine__issues.xls",
     [](const fs::path &book) {
         ::setenv("SHEETLINK_CALL_TIMEOUT", "1", 1);
         return ExcelSetData(3, "A1", "AZ40000", "fill 0") == 1 &&
                pipe(book, "d.Sheets.getByIndex(4).getCellByPosition(3, 3).setString('pipe')");
     },
     "b.sheet_by_index(3).cell_value(39999, 51) == 'fill 0' and "
     "b.sheet_by_index(4).cell_value(3, 3) == 'pipe' and 'export' in log"},
    {"BigRecordSaveWithAShortCallTimeout", "calamine__issues.xls",
     [](const fs::path &) {
         ::setenv("SHEETLINK_CALL_TIMEOUT", "1", 1);
         return ExcelSetData(3, "A1", "AZ40000", "fill 0") == 1 &&
                ExcelSetCellSize(3, "B1", "B40000", 12, 20) == 1;
     },
     "b.sheet_by_index(3).cell_value(39999, 51) == 'fill 0' and "
     "b.sheet_by_index(3).rowinfo_map[39999].height == 400 and same(0, 0) and "
     "'export' not in log"},
};

const char kReader[] = R"(import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
o = xlrd.open_workbook(sys.argv[2])
log = open(sys.argv[3]).read() if len(sys.argv) > 3 else ''
def same(i, j):
    s, t = b.sheet_by_index(i), o.sheet_by_index(j)
    return [s.row_values(r) for r in range(t.nrows)] == [t.row_values(r) for r in range(t.nrows)]
)";

class RecordSaveSheetsTest : public testing::TestWithParam<SheetCase> {
protected:
    fixture::LoggedSaves saves;
};

TEST_P(RecordSaveSheetsTest, SavedFileHoldsTheEditsOnTheirSheets) {
    const SheetCase &c = GetParam();
    const std::string made = std::string(c.workbook).rfind("made:", 0) == 0
                                 ? std::string(c.workbook).substr(5)
                                 : std::string();
    const fs::path book = saves.folder() / (made.empty() ? c.workbook : made + ".xls");
    const fs::path original = made.empty() ? fs::path(SHARED_WORKBOOKS) / c.workbook
                                           : saves.folder() / (made + "-original.xls");
    ASSERT_EQ(ExcelInit(), 1);
    if (!made.empty()) {
        ASSERT_TRUE(fixture::madeByTheOffice(made, original));
    }
    ASSERT_TRUE(saves.openCopy(original, book));
    ASSERT_TRUE(c.steps(book));
    ASSERT_EQ(ExcelTerminate(), 1);
    EXPECT_TRUE(saves.readsBack(kReader, c.holds, book, original));
}

std::string caseName(const testing::TestParamInfo<SheetCase> &of) {
    return of.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sheets, RecordSaveSheetsTest, testing::ValuesIn(kCases), caseName);

} // namespace
