// A save by records writes what the live document holds, not only what the
// calls asked: cells the office changed in answer to a call (a formula's
// result, a text it normalised, a merge or hyperlink it removed) read in the
// saved file as the office shows them, and its counts agree with its cells.
// Calls on a shared workbook, ExcelTerminate, then a question to xlrd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "office_fixture.h"
#include "sheetlink.h"

namespace fs = std::filesystem;

namespace {

struct LiveCase {
    const char *name;
    const char *workbook;
    std::function<int32_t()> call;
    // Python with `s`, xlrd's first sheet of the saved file (formatting read):
    // true when the file reads as the live document shows it.
    const char *holds;
};

void PrintTo(const LiveCase &live, std::ostream *out) {
    *out << live.name;
}

const LiveCase kCases[] = {
    // E4 is =C4&D4, "abcdef" before.
    {"FormulaResultFollowsItsInput", "phpss__formulas.xls",
     [] { return ExcelSetData(0, "C4", "C4", "xyz"); }, "s.cell_value(3, 4) == 'xyzdef'"},
    // The office keeps a line break as LF alone: a CR is refused at the
    // call, and the LF the cell keeps is what the file holds.
    {"CarriageReturnAsTheOfficeKeepsIt", "phpss__formulas.xls",
     [] {
         return ExcelSetData(0, "H1", "H1", "a\r\nb") == 0 ? ExcelSetData(0, "H1", "H1", "a\nb")
                                                           : 0;
     },
     "s.cell_value(0, 7) == 'a\\nb'"},
    // I66 is a mailto: link; the office's cell holds plain text after the fill.
    {"FillDropsTheCellsHyperlink", "edr__Test_git_issue321.xls",
     [] { return ExcelSetData(0, "I66", "I66", "x"); },
     "not any(h.frowx == 65 and h.fcolx == 8 for h in s.hyperlink_list)"},
    // B1:M1 is merged; the office unmerges all of it.
    {"UnmergeOfPartRemovesTheWholeMerge", "phpss__chartsheet.xls",
     [] { return ExcelMergeCells(0, "B1", "C1", 0); },
     "not any(r1 == 0 and c1 <= 2 and c2 > 1 for r1, r2, c1, c2 in s.merged_cells)"},
    // The first text of the cell is referenced by no cell once the second is in.
    {"SstTotalCountsTheCellsOfTheFile", "phpss__formulas.xls",
     [] {
         return ExcelSetData(0, "A301", "A301", "a") == 1 ? ExcelSetData(0, "A301", "A301", "b")
                                                          : 0;
     },
     "sst_total() == label_ssts()"},
    // Colours tried one after another on one cell: only the last is in use, and
    // the file keeps its VBA project (by records, not the export).
    {"OnlyTheColoursInUseTakePaletteEntries", "calamine__issues.xls",
     [] {
         int32_t all = 1;
         for (int step = 1; step <= 60; ++step)
             all &= ExcelSetColor(0, "A301", "A301", step * 4, 250 - step * 4, 7);
         return all;
     },
     "stream('_VBA_PROJECT_CUR/PROJECT') == stream('_VBA_PROJECT_CUR/PROJECT', 2) and "
     "s.book.colour_map[s.book.xf_list[s.cell_xf_index(300, 0)].background.pattern_colour_index]"
     " == (240, 10, 7)"},
};

// xlrd's first sheet as `s`; the workbook stream's SST total and LABELSST
// records and any stream of the saved file (1) or the original (2), by olefile.
const char kReader[] = R"(import struct, sys, olefile, xlrd
s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)
def records():
    d = olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read()
    at = 0
    while at + 4 <= len(d):
        kind, length = struct.unpack_from('<HH', d, at)
        yield kind, d[at + 4:at + 4 + length]
        at += 4 + length
def sst_total():
    return next(struct.unpack_from('<I', data)[0] for kind, data in records() if kind == 0xFC)
def label_ssts():
    return sum(1 for kind, data in records() if kind == 0xFD)
def stream(name, which=1):
    return olefile.OleFileIO(sys.argv[which]).openstream(name).read()
)";

class RecordSaveLiveTest : public testing::TestWithParam<LiveCase> {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ::setenv("SHEETLINK_LOG", (folder.path() / "sheetlink.log").c_str(), 1);
    }
    void TearDown() override {
        ExcelTerminate();
        ::unsetenv("SHEETLINK_LOG");
    }
    fixture::TemporaryFolder folder;
};

TEST_P(RecordSaveLiveTest, SavedFileReadsAsTheLiveDocument) {
    const LiveCase &live = GetParam();
    const fs::path book = folder.path() / live.workbook;
    fs::copy_file(fs::path(SHARED_WORKBOOKS) / live.workbook, book);
    fs::permissions(book, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(book.c_str(), 0), 1);
    ASSERT_EQ(live.call(), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    const std::string script = std::string(kReader) + "print(bool(" + live.holds + "))";
    const auto answer =
        fixture::runAndCapture({"/usr/bin/python3", "-c", script, book.string(),
                                (fs::path(SHARED_WORKBOOKS) / live.workbook).string()});
    EXPECT_EQ(answer, std::vector<std::string>{"True"}) << live.holds;
}

std::string caseName(const testing::TestParamInfo<LiveCase> &of) {
    return of.param.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, RecordSaveLiveTest, testing::ValuesIn(kCases), caseName);

} // namespace
