// Fills by each of the library's paths, the row heights they leave, the
// range objects kept for repeated targets, and a save that takes longer
// than the call timeout; all checked in the saved .xls.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kHangul[] = "\xc7\xd1\xb1\xdb"; // 한글 in code page 949
const char kTwoLines[] = "first line\nsecond line";

// A workbook with a note inside the ranges filled below (B10) and one
// outside them (E1).
const char kNotesSource[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
                 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
                 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
                 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet><table:table table:name="Sheet1">
  <table:table-column table:number-columns-repeated="5"/>
  <table:table-row><table:table-cell table:number-columns-repeated="4"/>
   <table:table-cell><office:annotation><text:p>outside</text:p></office:annotation></table:table-cell></table:table-row>
  <table:table-row table:number-rows-repeated="8"><table:table-cell table:number-columns-repeated="5"/></table:table-row>
  <table:table-row><table:table-cell/>
   <table:table-cell><office:annotation><text:p>inside</text:p></office:annotation></table:table-cell>
   <table:table-cell table:number-columns-repeated="3"/></table:table-row>
 </table:table></office:spreadsheet></office:body>
</office:document>
)";

// Made by the office itself from `source`, as the build makes Test.xls.
fs::path madeByTheOffice(const fs::path &folder, const std::string &name, const char *source) {
    const fs::path fods = folder / (name + ".fods"), converted = folder / (name + ".xls");
    std::ofstream(fods) << source;
    fixture::runAndCapture({"/bin/sh", CONVERT_WORKBOOK_SCRIPT, fods.string(), converted.string()});
    return converted;
}

fs::path notesWorkbook() {
    static const fixture::TemporaryFolder folder;
    static const fs::path made = madeByTheOffice(folder.path(), "Notes", kNotesSource);
    return made;
}

class FillTest : public fixture::OfficeWorkbookTest {
protected:
    // `from` in place of the workbook's copy, opened.
    void open(const fs::path &from, int32_t mode = 0) {
        fs::copy_file(from, workbook, fs::copy_options::overwrite_existing);
        openInTheOffice(mode);
    }
    void TearDown() override {
        unsetenv("SHEETLINK_CALL_TIMEOUT");
        OfficeWorkbookTest::TearDown();
    }
};

struct PathCase {
    const char *name;
    bool withNotes;          // the workbook above instead of Test.xls
    const char *colourFirst; // a range coloured 0 128 0 before the fill, or none
    const char *start, *end; // the fill
    std::string text;        // in code page 949
    std::vector<std::pair<std::string, std::string>> expected; // read_xls.py query, answer
};

void PrintTo(const PathCase &c, std::ostream *out) {
    *out << c.name;
}

class FillPathTest : public FillTest, public testing::WithParamInterface<PathCase> {};

TEST_P(FillPathTest, TextFormatsAndNotesAreThoseOfAFill) {
    const auto &c = GetParam();
    open(c.withNotes ? notesWorkbook() : fixture::builtWorkbook());
    ASSERT_EQ(ExcelSetData(0, "A1", "C2000", "overwritten"), 1);
    if (c.colourFirst) {
        const std::string range = c.colourFirst;
        const std::string from = range.substr(0, range.find(':'));
        const std::string to = range.substr(range.find(':') + 1); // all of it without a ':'
        ASSERT_EQ(ExcelSetColor(0, from.c_str(), to.c_str(), 0, 128, 0), 1);
    }
    ASSERT_EQ(ExcelSetData(0, c.start, c.end, c.text.c_str()), 1);
    EXPECT_EQ(std::string(ExcelGetData(0, c.end)), c.text);
    std::vector<std::string> queries;
    for (const auto &[query, answer] : c.expected)
        queries.push_back(query);
    const auto answers = saved(queries);
    ASSERT_EQ(answers.size(), c.expected.size());
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], c.expected[i].second) << c.expected[i].first;
}

const std::string kLongest(32767, 'x');

INSTANTIATE_TEST_SUITE_P(
    Paths, FillPathTest,
    testing::Values(
        // One format over the range: the first cell is copied, and copied as it is.
        PathCase{"one_format",
                 false,
                 "A1:C2000",
                 "A1",
                 "C2000",
                 "Item1",
                 {{"text 0 A1", "text Item1"},
                  {"text 0 B2", "text Item1"},
                  {"text 0 C2000", "text Item1"},
                  {"colour 0 C2000", "0 128 0"},
                  {"text 0 D1", "empty "},
                  {"text 0 A2001", "empty "}}},
        PathCase{"one_format_formula_and_digits",
                 false,
                 nullptr,
                 "B1",
                 "C1000",
                 "=1+1",
                 {{"text 0 B1", "text =1+1"},
                  {"text 0 C1000", "text =1+1"},
                  {"text 0 A1", "text overwritten"}}},
        PathCase{"one_format_hangul_column",
                 false,
                 nullptr,
                 "A1",
                 "A4096",
                 kHangul,
                 {{"text 0 A1", "text 한글"},
                  {"text 0 A4096", "text 한글"},
                  {"text 0 B1", "text overwritten"}}},
        PathCase{"one_format_longest_text",
                 false,
                 nullptr,
                 "A1",
                 "A1100",
                 kLongest,
                 {{"text 0 A1100", "text " + kLongest}}},
        PathCase{"one_format_empty_text_empties",
                 false,
                 nullptr,
                 "A1",
                 "C2000",
                 "",
                 {{"text 0 A1", "empty "}, {"text 0 B1000", "empty "}, {"text 0 C2000", "empty "}}},
        // A cell of another format keeps it: every cell gets the text alone.
        PathCase{"mixed_formats",
                 false,
                 "B500",
                 "A1",
                 "C2000",
                 "0123",
                 {{"colour 0 B500", "0 128 0"},
                  {"colour 0 A1", "none"},
                  {"colour 0 C2000", "none"},
                  {"text 0 B500", "text 0123"},
                  {"text 0 C2000", "text 0123"}}},
        // A fill clears the notes in the range, and only there.
        PathCase{"notes",
                 true,
                 nullptr,
                 "A1",
                 "C2000",
                 "100%",
                 {{"note 0 B10", "none"},
                  {"note 0 E1", "outside"},
                  {"text 0 B10", "text 100%"},
                  {"text 0 C2000", "text 100%"}}},
        PathCase{
            "few_cells",
            false,
            "B2",
            "A1",
            "C300",
            "'x",
            {{"text 0 A1", "text 'x"}, {"text 0 C300", "text 'x"}, {"colour 0 B2", "0 128 0"}}}),
    [](const auto &test) { return std::string(test.param.name); });

// Sheets whose first five columns (of 1,000 rows) have a format in which
// the office makes a text that mixes scripts lower than an empty cell
// ("Lower"; "LowerBig" has a taller format in an empty cell beside row 2)
// or higher ("Taller"), or turns it upright ("Turned"), besides one of the
// default format ("Plain").
const char kFormatsSource[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
                 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
                 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
                 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
                 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
                 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:font-face-decls>
  <style:font-face style:name="NanumGothic" svg:font-family="NanumGothic"/>
  <style:font-face style:name="NanumBarunGothic" svg:font-family="NanumBarunGothic"/>
 </office:font-face-decls>
 <office:automatic-styles>
  <style:style style:name="lower" style:family="table-cell">
   <style:text-properties style:font-name="NanumGothic" fo:font-size="11pt"
    style:font-name-asian="NanumGothic" style:font-size-asian="11pt"
    style:font-name-complex="NanumGothic" style:font-size-complex="11pt"/></style:style>
  <style:style style:name="taller" style:family="table-cell">
   <style:text-properties style:font-name="NanumBarunGothic" fo:font-size="14pt"
    style:font-name-asian="NanumBarunGothic" style:font-size-asian="14pt"
    style:font-name-complex="NanumBarunGothic" style:font-size-complex="14pt"/></style:style>
  <style:style style:name="big" style:family="table-cell">
   <style:text-properties fo:font-size="20pt" style:font-size-asian="20pt"
    style:font-size-complex="20pt"/></style:style>
  <style:style style:name="turned" style:family="table-cell">
   <style:table-cell-properties style:rotation-angle="90"/></style:style>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="Plain"><table:table-row><table:table-cell/></table:table-row></table:table>
  <table:table table:name="Lower">
   <table:table-row table:number-rows-repeated="1000"><table:table-cell table:number-columns-repeated="5" table:style-name="lower"/></table:table-row>
  </table:table>
  <table:table table:name="LowerBig">
   <table:table-row><table:table-cell table:number-columns-repeated="5" table:style-name="lower"/></table:table-row>
   <table:table-row><table:table-cell table:number-columns-repeated="5" table:style-name="lower"/>
    <table:table-cell table:number-columns-repeated="20"/><table:table-cell table:style-name="big"/></table:table-row>
   <table:table-row table:number-rows-repeated="998"><table:table-cell table:number-columns-repeated="5" table:style-name="lower"/></table:table-row>
  </table:table>
  <table:table table:name="Taller">
   <table:table-row table:number-rows-repeated="1000"><table:table-cell table:number-columns-repeated="5" table:style-name="taller"/></table:table-row>
  </table:table>
  <table:table table:name="Turned">
   <table:table-row table:number-rows-repeated="1000"><table:table-cell table:number-columns-repeated="5" table:style-name="turned"/></table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
)";
enum Sheet { kPlain, kLower, kLowerBig, kTaller, kTurned };

fs::path formatsWorkbook() {
    static const fixture::TemporaryFolder folder;
    static const fs::path made = madeByTheOffice(folder.path(), "Formats", kFormatsSource);
    return made;
}

// In code page 949.
const std::string kKoreanDigits = "\xc3\xa4\xbf\xf2\x31"; // 채움1
const std::string kOtherKoreanDigits = "\xb0\xa1\xb3\xaa\xb4\xd9\xb6\xf3\xb8\xb6\xb9\xd9\xbb\xe7"
                                       "12345"; // 가나다라마바사12345
const std::string kLongerKoreanDigits =
    "\xc3\xa4\xbf\xf2\xc3\xa4\xbf\xf2\xc3\xa4\xbf\xf2\xc3\xa4\xbf\xf2\xc3\xa4\xbf\xf2"
    "1"; // 채움채움채움채움채움1
const std::string kKoreanSpacedDigits =
    "\xc3\xa4\xbf\xf2 \xb0\xa1\xb3\xaa\xb4\xd9 1";                          // 채움 가나다 1
const std::string kKoreanOnly = "\xc3\xa4\xbf\xf2\xb0\xa1\xb3\xaa\xb4\xd9"; // 채움가나다
const std::string kKoreanLines = "\xc3\xa4\xbf\xf2\n\xb0\xa1\xb3\xaa\xb4\xd9 1"; // 채움\n가나다 1

std::string repeated(const std::string &text, size_t length) {
    std::string made;
    while (made.size() < length)
        made += text;
    made.resize(length);
    return made;
}

// Two lines of 64 characters in all, and of 65.
const std::string kLines64 = repeated("a1", 31) + "\nb";
const std::string kLines65 = repeated("a1", 31) + "\nbc";
// So long that the office lays it out in two lines, though it has no line
// break: 5,000 bytes, 2,000 characters of Korean and digits.
const std::string kWrappingMixed = repeated(kKoreanDigits, 5000);

// A text put beside the range, in one column, from one row to another
// (0: the range's last).
struct Beside {
    char column = 0; // none
    int32_t from = 0, to = 0;
    std::string text = {};
};

struct HeightCase {
    const char *name;
    Sheet sheet;
    const char *start, *end;
    std::string text;
    Beside beside = {};
    bool mergedThenUnmerged = false; // after the fill, which then shows again
    std::string filledBefore = {};   // into the range, just before the text
};

void PrintTo(const HeightCase &c, std::ostream *out) {
    *out << c.name;
}

// A label three lines high beside the range's second row.
const Beside kLabelBeside{'Z', 2, 2, "tall\nlabel\nbeside"};

class RowHeightTest : public FillTest, public testing::WithParamInterface<HeightCase> {};

// Every row of the range gets the height the office gives the text when it
// measures it in a row of its own, in the same columns, beside the same; a
// row sized by hand (here the first, as after the bench's own
// "SetWidth,Height") keeps its size, and every other row stays automatic.
TEST_P(RowHeightTest, RowsFitTheTextAsTheOfficeMeasuresIt) {
    const auto &c = GetParam();
    open(formatsWorkbook());
    const std::string first(1, c.start[0]), last(1, c.end[0]);
    const int32_t rows = std::stoi(std::string(c.end).substr(1));
    const int32_t besideTo = c.beside.to ? c.beside.to : rows;
    const auto fill = [&](char fromColumn, char toColumn, int32_t from, int32_t to,
                          const std::string &text) {
        const std::string start = fromColumn + std::to_string(from),
                          end = toColumn + std::to_string(to);
        return ExcelSetData(c.sheet, start.c_str(), end.c_str(), text.c_str());
    };
    ASSERT_EQ(ExcelSetCellSize(c.sheet, "J1", "J1", 10, 30), 1); // 600 twips, by hand
    if (c.beside.column) {
        ASSERT_EQ(fill(c.beside.column, c.beside.column, c.beside.from, besideTo, c.beside.text),
                  1);
    }
    // The office's own measuring, in rows just below, of the text over cells
    // that held a text before (it may keep a row less than a pixel lower
    // then than over fresh cells): alone, and beside the same.
    const int32_t alone = rows + 5, withBeside = rows + 6;
    for (const int32_t row : {alone, withBeside})
        for (const std::string &text : {std::string("before"), c.text})
            ASSERT_EQ(fill(first[0], last[0], row, row, text), 1);
    if (c.beside.column) {
        ASSERT_EQ(fill(c.beside.column, c.beside.column, withBeside, withBeside, c.beside.text), 1);
    }
    if (!c.filledBefore.empty()) {
        ASSERT_EQ(ExcelSetData(c.sheet, c.start, c.end, c.filledBefore.c_str()), 1);
    }
    ASSERT_EQ(ExcelSetData(c.sheet, c.start, c.end, c.text.c_str()), 1);
    if (c.mergedThenUnmerged) {
        ASSERT_EQ(ExcelMergeCells(c.sheet, c.start, c.end, true), 1);
        ASSERT_EQ(ExcelMergeCells(c.sheet, c.start, c.end, false), 1);
    }
    EXPECT_EQ(std::string(ExcelGetData(c.sheet, c.end)), c.text);

    // Rows counted from 1; the kinds of those from `from` to `to`.
    const auto kinds = [&](int32_t from, int32_t to) {
        return "rows " + std::to_string(c.sheet) + " " + std::to_string(from - 1) + " " +
               std::to_string(to - 1);
    };
    // Apart: the second row of a sheet with a larger format beside it.
    const int32_t apart = c.sheet == kLowerBig ? 2 : 0;
    std::vector<std::pair<int32_t, int32_t>> plain, besides;
    for (int32_t row = 2; row <= rows; ++row) {
        auto &spans = c.beside.column && c.beside.from <= row && row <= besideTo ? besides : plain;
        if (row == apart)
            continue;
        if (spans.empty() || spans.back().second != row - 1)
            spans.emplace_back(row, row);
        else
            spans.back().second = row;
    }
    std::vector<std::string> queries{kinds(alone, alone), kinds(withBeside, withBeside),
                                     kinds(1, 1)};
    for (const auto &spans : {plain, besides})
        for (const auto &[from, to] : spans)
            queries.push_back(kinds(from, to));
    const auto answers = saved(queries);
    ASSERT_EQ(answers.size(), queries.size());
    const auto measured = [](const std::string &kind) { return kind.substr(0, kind.rfind(" x")); };
    EXPECT_NE(measured(answers[0]), "default");
    EXPECT_EQ(answers[2], "600 custom x1") << "the row sized by hand";
    size_t next = 3;
    for (const auto *spans : {&plain, &besides})
        for (const auto &[from, to] : *spans)
            EXPECT_EQ(answers[next++], measured(answers[spans == &plain ? 0 : 1]) + " x" +
                                           std::to_string(to - from + 1))
                << "rows " << from << " to " << to;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RowHeightTest,
    testing::Values(
        HeightCase{"latin_1023_cells", kPlain, "A1", "A1023", "Text"},
        HeightCase{"latin_1024_cells", kPlain, "A1", "A1024", "Text"},
        HeightCase{"korean_digits_1023_cells", kPlain, "A1", "A1023", kKoreanSpacedDigits},
        HeightCase{"korean_digits_1024_cells", kPlain, "A1", "A1024", kKoreanSpacedDigits},
        HeightCase{"korean_digits_5_columns", kPlain, "A1", "E1000", kKoreanDigits},
        HeightCase{"korean_digits_label_beside", kPlain, "A1", "A1024", kKoreanDigits,
                   kLabelBeside},
        HeightCase{"korean_only_5_columns", kPlain, "A1", "E1000", kKoreanOnly},
        HeightCase{"lines_1023_cells", kPlain, "A1", "A1023", kTwoLines},
        HeightCase{"lines_4096_cells", kPlain, "A1", "A4096", kTwoLines},
        HeightCase{"lines_5_columns", kPlain, "A1", "E1000", kTwoLines},
        HeightCase{"korean_lines_3_columns", kPlain, "A1", "C2000", kKoreanLines, kLabelBeside},
        HeightCase{"lines_64_characters", kPlain, "A1", "A1024", kLines64},
        HeightCase{"lines_65_characters", kPlain, "A1", "A1024", kLines65},
        HeightCase{"wrapping_1024_cells", kPlain, "A1", "A1024", kWrappingMixed},
        // 65,000 characters in all, and 70,000
        HeightCase{"wrapping_13_cells", kPlain, "A1", "A13", kWrappingMixed},
        HeightCase{"wrapping_14_cells", kPlain, "A1", "A14", kWrappingMixed},
        // The formats stand in the first 1,000 rows only: a .xls keeps no
        // more of formats alone. Ranges over all five columns leave no empty
        // cell of the format beside them.
        HeightCase{"lower_korean_digits", kLower, "A1", "E205", kKoreanDigits},
        HeightCase{"lower_korean_digits_label_beside", kLower, "A1", "E205", kKoreanDigits,
                   kLabelBeside},
        // Beside: cells of the format, empty in the second row only.
        HeightCase{"lower_korean_digits_beside_the_text",
                   kLower,
                   "A1",
                   "D256",
                   kKoreanDigits,
                   {'E', 3, 0, kKoreanDigits}},
        HeightCase{"lower_korean_digits_beside_empty_cells", kLower, "A1", "B600", kKoreanDigits},
        HeightCase{"lower_big_format_beside", kLowerBig, "A1", "E205", kKoreanDigits},
        HeightCase{"taller_korean_digits", kTaller, "A1", "E205", kKoreanDigits},
        HeightCase{"taller_wrapping", kTaller, "A1", "A900", kWrappingMixed},
        // Unmerged, covered cells that hold the text show it again.
        HeightCase{"unmerged_korean_digits", kPlain, "A1", "B2000", kKoreanDigits, {}, true},
        HeightCase{"unmerged_lines", kPlain, "A1", "C2000", kTwoLines, {}, true},
        HeightCase{"unmerged_lower_korean_digits", kLower, "A1", "E205", kKoreanDigits, {}, true},
        // Filled again, with a text that measures otherwise.
        HeightCase{"refilled_lines_then_korean_digits",
                   kPlain,
                   "A1",
                   "C2000",
                   kKoreanDigits,
                   {},
                   false,
                   kTwoLines},
        HeightCase{"refilled_lower_latin_then_korean_digits",
                   kLower,
                   "A1",
                   "E205",
                   kKoreanDigits,
                   {},
                   false,
                   "Text"},
        HeightCase{"refilled_taller_latin_then_korean_digits",
                   kTaller,
                   "A1",
                   "E205",
                   kKoreanDigits,
                   {},
                   false,
                   "Text"},
        // Of the same scripts: as high, but where the format turns the text,
        // as high as it is long.
        HeightCase{"refilled_korean_digits_then_others",
                   kPlain,
                   "A1",
                   "C2000",
                   kOtherKoreanDigits,
                   {},
                   false,
                   kKoreanDigits},
        HeightCase{"refilled_turned_korean_digits_then_longer",
                   kTurned,
                   "A1",
                   "E205",
                   kLongerKoreanDigits,
                   {},
                   false,
                   kKoreanDigits}),
    [](const auto &test) { return std::string(test.param.name); });

// A fill of the range filled last measures nothing when nothing has changed
// since; what did change in between (a colour, a merge, a text of two
// lines) stays or shows.
TEST_F(FillTest, RefillsOfOneRangeKeepWhatChangedInBetween) {
    open(fixture::builtWorkbook());
    const auto fill = [](const char *text) { return ExcelSetData(0, "A1", "C2000", text); };
    for (const char *text : {"one", "two"})
        ASSERT_EQ(fill(text), 1);
    ASSERT_EQ(ExcelSetColor(0, "B5", "B5", 0, 128, 0), 1);
    ASSERT_EQ(fill("three"), 1);
    ASSERT_EQ(fill("three again"), 1);
    ASSERT_EQ(ExcelMergeCells(0, "A10", "B11", true), 1);
    for (const char *text : {"three once more", kTwoLines, "four"})
        ASSERT_EQ(fill(text), 1);
    for (const char *text : {"before", "four"})
        ASSERT_EQ(ExcelSetData(0, "A2005", "C2005", text), 1); // the office's own measuring
    const auto answers =
        saved({"colour 0 B5", "merged 0", "text 0 C2000", "rows 0 2004 2004", "rows 0 0 1999"});
    EXPECT_EQ(answers[0], "0 128 0");
    EXPECT_EQ(answers[1], "9:11:0:2");
    EXPECT_EQ(answers[2], "text four");
    EXPECT_EQ(answers[4], answers[3].substr(0, answers[3].rfind(" x")) + " x2000");
}

// Covered cells of other texts show theirs again, row heights fitting them.
TEST_F(FillTest, UnmergingShowsCoveredCellsOfManyTexts) {
    open(fixture::builtWorkbook());
    ASSERT_EQ(ExcelSetData(0, "A1", "B2000", kKoreanDigits.c_str()), 1);
    ASSERT_EQ(ExcelSetData(0, "B7", "B7", kTwoLines), 1);
    ASSERT_EQ(ExcelMergeCells(0, "A1", "B2000", true), 1);
    ASSERT_EQ(ExcelMergeCells(0, "A1", "B2000", false), 1);
    EXPECT_STREQ(ExcelGetData(0, "B7"), kTwoLines);
    const auto answers = saved({"merged 0", "text 0 B2000", "rows 0 6 6", "rows 0 7 7"});
    EXPECT_EQ(answers[0], "none");
    EXPECT_EQ(answers[1], "text 채움1");
    EXPECT_NE(answers[2], answers[3]) << "the row of two lines is higher";
}

// Targets used again get range objects of their own; every write must still
// land on its own sheet and cells, also once older objects were let go.
TEST_F(FillTest, RepeatedTargetsWriteTheirOwnCells) {
    open(fixture::builtWorkbook());
    const std::vector<std::pair<int32_t, std::string>> targets = {
        {0, "A1"}, {1, "A1"}, {0, "B1"}, {1, "B1"}, {0, "C1"}, {1, "C1"},
        {0, "D1"}, {1, "D1"}, {0, "E1"}, {1, "E1"}, {0, "F1"}, {1, "F1"}};
    const auto textFor = [](int round, const std::pair<int32_t, std::string> &target) {
        return "r" + std::to_string(round) + "s" + std::to_string(target.first) + target.second;
    };
    // Forwards, backwards, each pair in turn twice, then spread out: targets
    // come back soon and late, after other targets let their objects go.
    const size_t n = targets.size();
    std::vector<std::vector<size_t>> rounds(4);
    for (size_t k = 0; k < n; ++k) {
        rounds[0].push_back(k);
        rounds[1].push_back(n - 1 - k);
        rounds[3].push_back(k * 5 % n);
    }
    for (size_t pair = 0; pair < n; pair += 2)
        for (size_t i : {pair, pair + 1, pair, pair + 1})
            rounds[2].push_back(i);
    for (int round = 0; round < 4; ++round)
        for (size_t i : rounds[size_t(round)]) {
            const auto &[sheet, cell] = targets[i];
            ASSERT_EQ(
                ExcelSetData(sheet, cell.c_str(), cell.c_str(), textFor(round, targets[i]).c_str()),
                1);
        }
    // Ranges that share a corner with each other, one named corners reversed.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ExcelSetColor(0, "A3", "B4", 10, 20, 30 + round), 1);
        ASSERT_EQ(ExcelSetColor(0, "B4", "B4", 100, 110, 120 + round), 1);
        ASSERT_EQ(ExcelSetColor(0, "B4", "A3", 70, 80, 90 + round), 1);
        ASSERT_EQ(ExcelSetColor(0, "A3", "A3", 40, 50, 60 + round), 1);
    }
    for (const auto &target : targets)
        EXPECT_EQ(std::string(ExcelGetData(target.first, target.second.c_str())),
                  textFor(3, target))
            << target.first << " " << target.second;

    std::vector<std::string> queries;
    for (const auto &[sheet, cell] : targets)
        queries.push_back("text " + std::to_string(sheet) + " " + cell);
    for (const char *cell : {"A3", "B3", "A4", "B4"})
        queries.push_back(std::string("colour 0 ") + cell);
    const auto answers = saved(queries);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(answers[i], "text " + textFor(3, targets[i])) << queries[i];
    EXPECT_EQ(answers[n + 0], "40 50 62"); // A3
    EXPECT_EQ(answers[n + 1], "70 80 92"); // B3
    EXPECT_EQ(answers[n + 2], "70 80 92"); // A4
    EXPECT_EQ(answers[n + 3], "70 80 92"); // B4
}

TEST_F(FillTest, RepeatedTargetsFollowTheWorkbookOpenNow) {
    open(fixture::builtWorkbook());
    const fs::path second = folder.path() / "Second.xls";
    fs::copy_file(fixture::builtWorkbook(), second);
    for (const char *text : {"first", "first", "first"})
        ASSERT_EQ(ExcelSetData(0, "B2", "C3", text), 1);
    ASSERT_EQ(ExcelOpenFile(second.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "B2", "C3", "second"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 C3"), "text first");
    EXPECT_EQ(fixture::readXls(second, "text 0 C3"), "text second");
}

// SHEETLINK_CALL_TIMEOUT is how long the office may make no progress: a
// save that keeps it working longer is left to finish. The office's export
// does the work here, after a change at the window: a save by records would
// be over too soon.
TEST_F(FillTest, LargeSaveIsNotTakenForAHang) {
    open(fixture::builtWorkbook());
    ASSERT_EQ(ExcelSetData(0, "A1", "CV5000", "half a million cells"), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    ASSERT_EQ(fixture::editDocumentsInOffice(offices[0], "typed at the window"), 1);
    setenv("SHEETLINK_CALL_TIMEOUT", "0.5", 1);
    const auto start = Clock::now();
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(500)); // or this shows nothing
    unsetenv("SHEETLINK_CALL_TIMEOUT");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 1), 1);
    EXPECT_STREQ(ExcelGetData(0, "CV5000"), "half a million cells");
}

} // namespace
