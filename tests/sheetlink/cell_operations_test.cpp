// The seven cell operations on a real workbook, checked in the saved .xls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;

namespace {

const char kHangul[] = "\xc7\xd1\xb1\xdb"; // 한글 in code page 949

class CellOperationsTest : public fixture::OfficeWorkbookTest {
protected:
    void SetUp() override {
        OfficeWorkbookTest::SetUp();
        openInTheOffice();
    }

    std::string savedAnswer(const std::string &query) { return saved(std::vector{query})[0]; }
};

struct TextCase {
    const char *name;
    std::string text;
    std::string stored; // as read_xls.py reports it, in UTF-8
};

void PrintTo(const TextCase &c, std::ostream *out) {
    *out << c.name << ": " << testing::PrintToString(c.text) << " -> " << c.stored;
}

class SetDataTest : public CellOperationsTest, public testing::WithParamInterface<TextCase> {};

TEST_P(SetDataTest, EveryCellHoldsTheTextVerbatim) {
    const auto &c = GetParam();
    ASSERT_EQ(ExcelSetData(0, "B3", "a1", c.text.c_str()), 1);
    EXPECT_EQ(std::string(ExcelGetData(0, "A2")), c.text);
    const auto answers = saved({"text 0 A1", "text 0 B3", "text 0 A3", "text 0 C1"});
    EXPECT_EQ(answers[0], c.stored);
    EXPECT_EQ(answers[1], c.stored);
    EXPECT_EQ(answers[2], c.stored);
    EXPECT_EQ(answers[3], "empty ");
}

INSTANTIATE_TEST_SUITE_P(Texts, SetDataTest,
                         testing::Values(TextCase{"latin", "Text", "text Text"},
                                         TextCase{"korean", kHangul, "text 한글"},
                                         TextCase{"digits_stay_text", "0123", "text 0123"},
                                         TextCase{"formula_stays_text", "=1+1", "text =1+1"},
                                         TextCase{"apostrophe_kept", "'x", "text 'x"},
                                         TextCase{"percent", "100%", "text 100%"}),
                         [](const auto &test) { return std::string(test.param.name); });

// A cell of the office keeps no carriage return: alone or before a line
// feed it becomes a line feed, whichever way the text is put in (setString,
// setDataArray, setFormula, the cell's text). Such a text is refused with
// that reason, and the cells keep what they held.
struct CarriageReturnCase {
    const char *name;
    std::string text;
};

void PrintTo(const CarriageReturnCase &c, std::ostream *out) {
    *out << c.name << ": " << testing::PrintToString(c.text);
}

class CarriageReturnTest : public CellOperationsTest,
                           public testing::WithParamInterface<CarriageReturnCase> {};

TEST_P(CarriageReturnTest, RefusedWithWhyAndTheCellsKeepWhatTheyHeld) {
    ASSERT_EQ(ExcelSetData(0, "A1", "B2", "before"), 1);
    const fs::path log = folder.path() / "log";
    {
        const fixture::ScopedEnv logTo("SHEETLINK_LOG", log.c_str());
        EXPECT_EQ(ExcelSetData(0, "A1", "B2", GetParam().text.c_str()), 0);
    }
    EXPECT_STREQ(ExcelGetData(0, "B2"), "before");
    EXPECT_NE(fixture::fileBytes(log).find(
                  "sheetlink: ExcelSetData: the text holds a carriage return, which a cell "
                  "cannot keep (the office makes a line feed of it)"),
              std::string::npos)
        << fixture::fileBytes(log);
    EXPECT_EQ(savedAnswer("text 0 A1"), "text before");
}

INSTANTIATE_TEST_SUITE_P(Texts, CarriageReturnTest,
                         testing::Values(CarriageReturnCase{"WindowsLineEnd", "a\r\nb"},
                                         CarriageReturnCase{"CarriageReturnAlone", "\r"},
                                         CarriageReturnCase{"BetweenLines", "line1\rline2"},
                                         // 채움 가나다 1, a line feed, a carriage return
                                         CarriageReturnCase{
                                             "KoreanWithDigits",
                                             "\xc3\xa4\xbf\xf2 \xb0\xa1\xb3\xaa\xb4\xd9 1\n\r"}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(CellOperationsTest, LongestCellTextFitsAndOneMoreIsRefused) {
    const std::string longest(32767, 'x');
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", longest.c_str()), 1);
    EXPECT_EQ(std::string(ExcelGetData(0, "A1")).size(), longest.size());
    const std::string tooLong(32768, 'y');
    EXPECT_EQ(ExcelSetData(0, "A2", "A2", tooLong.c_str()), 0);
    EXPECT_EQ(savedAnswer("text 0 A2"), "empty ");
}

TEST_F(CellOperationsTest, WholeColumnFillsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ExcelSetData(0, "A1", "A65536", kHangul), 1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("fill of A1:A65536 took %.2f s\n", took.count());
    EXPECT_STREQ(ExcelGetData(0, "A65536"), kHangul);
    const auto answers = saved({"text 0 A1", "text 0 A65536"});
    EXPECT_EQ(answers[0], "text 한글");
    EXPECT_EQ(answers[1], "text 한글");
}

TEST_F(CellOperationsTest, GetDataShowsTheCellAsDisplayed) {
    EXPECT_STREQ(ExcelGetData(0, "C3"), "");
    ASSERT_EQ(ExcelSetData(1, "$B$2", "$B$2", kHangul), 1);
    EXPECT_STREQ(ExcelGetData(1, "b2"), kHangul);
    EXPECT_STREQ(ExcelGetData(0, "B2"), ""); // another sheet
    EXPECT_EQ(ExcelGetData(0, ""), nullptr);
    EXPECT_EQ(ExcelGetData(0, "A1:B2"), nullptr);
    EXPECT_EQ(ExcelGetData(3, "A1"), nullptr);
    EXPECT_EQ(ExcelGetData(-1, "A1"), nullptr);
}

struct SizeCase {
    const char *name;
    int32_t width, height;
    std::string row; // as read_xls.py reports it
};

void PrintTo(const SizeCase &c, std::ostream *out) {
    *out << c.name << ": width " << c.width << ", height " << c.height << " -> row " << c.row;
}

class CellSizeTest : public CellOperationsTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(CellSizeTest, ColumnsGetCharactersAndRowsPoints) {
    const auto &c = GetParam();
    ASSERT_EQ(ExcelSetCellSize(0, "B2", "C3", c.width, c.height), 1);
    const auto answers = saved({"width 0 1", "width 0 2", "height 0 1", "height 0 2", "width 0 0"});
    // Widths are 1/256 characters; the writer rounds up by at most 1.5.
    for (int i : {0, 1}) {
        int units = 0, hidden = 0;
        ASSERT_EQ(std::sscanf(answers[i].c_str(), "%d %d", &units, &hidden), 2) << answers[i];
        if (c.width == 0) {
            EXPECT_EQ(hidden, 1);
        } else {
            EXPECT_EQ(hidden, 0);
            EXPECT_NEAR(units, c.width * 256, 1.5) << answers[i];
        }
    }
    for (int i : {2, 3}) {
        if (c.height == 0) // a hidden row keeps a height of its own
            EXPECT_EQ(answers[i].substr(answers[i].find(' ')), " 1") << answers[i];
        else
            EXPECT_EQ(answers[i], c.row);
    }
    EXPECT_NE(answers[4], answers[0]); // column A untouched
}

INSTANTIATE_TEST_SUITE_P(Sizes, CellSizeTest,
                         testing::Values(SizeCase{"defaults", 50, 20, "400 0"},
                                         SizeCase{"narrow", 1, 1, "20 0"},
                                         SizeCase{"largest", 255, 409, "8180 0"},
                                         SizeCase{"hidden", 0, 0, "0 1"}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(CellOperationsTest, HidingPartOfASizedSpanThenSizingItAgainShowsItAll) {
    ASSERT_EQ(ExcelSetCellSize(0, "B2", "C3", 12, 15), 1);
    ASSERT_EQ(ExcelSetCellSize(0, "C3", "C3", 0, 0), 1); // hides column C and row 3
    ASSERT_EQ(ExcelSetCellSize(0, "B2", "C3", 12, 15), 1);
    const auto answers = saved({"width 0 2", "height 0 2"});
    EXPECT_EQ(answers[0].substr(answers[0].find(' ')), " 0") << answers[0];
    EXPECT_EQ(answers[1], "300 0");
}

struct BorderCase {
    int32_t weight;
    std::string styles; // xlrd line styles: 0 none, 7 hair, 1 thin, 2 medium, 5 thick
};

void PrintTo(const BorderCase &c, std::ostream *out) {
    *out << "weight " << c.weight << " -> " << c.styles;
}

class BorderTest : public CellOperationsTest, public testing::WithParamInterface<BorderCase> {};

TEST_P(BorderTest, EveryEdgeOfEveryCellGetsTheWeight) {
    ASSERT_EQ(ExcelSetBorder(0, "A1", "B2", 4), 1); // a weight to overwrite
    ASSERT_EQ(ExcelSetBorder(0, "A1", "B2", GetParam().weight), 1);
    for (const auto &answer : saved({"border 0 A1", "border 0 B1", "border 0 A2", "border 0 B2"}))
        EXPECT_EQ(answer, GetParam().styles);
}

INSTANTIATE_TEST_SUITE_P(Weights, BorderTest,
                         testing::Values(BorderCase{0, "0 0 0 0"}, BorderCase{1, "7 7 7 7"},
                                         BorderCase{2, "1 1 1 1"}, BorderCase{3, "2 2 2 2"},
                                         BorderCase{4, "5 5 5 5"}),
                         [](const auto &test) {
                             return "weight" + std::to_string(test.param.weight);
                         });

struct AlignmentCase {
    const char *cell;
    int32_t axis, value;
    std::string
        saved; // xlrd: horizontal 1 left, 2 centre, 3 right; vertical 0 top, 1 centre, 2 bottom
};

void PrintTo(const AlignmentCase &c, std::ostream *out) {
    *out << c.cell << ": axis " << c.axis << ", value " << c.value << " -> " << c.saved;
}

TEST_F(CellOperationsTest, AlignmentPerAxis) {
    const AlignmentCase cases[] = {
        {"A1", 0, 1, "2"}, {"B1", 0, 2, "1"}, {"C1", 0, 3, "3"},
        {"A2", 1, 1, "1"}, {"B2", 1, 2, "0"}, {"C2", 1, 3, "2"},
    };
    std::vector<std::string> queries;
    for (const auto &c : cases) {
        ASSERT_EQ(ExcelSetAlignment(0, c.cell, c.cell, c.axis, c.value), 1)
            << testing::PrintToString(c);
        queries.push_back(std::string("align 0 ") + c.cell);
    }
    const auto answers = saved(queries);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // "horizontal vertical"
        const std::string &answer = answers[i];
        const size_t space = answer.find(' ');
        EXPECT_EQ(cases[i].axis == 0 ? answer.substr(0, space) : answer.substr(space + 1),
                  cases[i].saved)
            << testing::PrintToString(cases[i]) << ", saved as " << answer;
    }
}

struct ColourCase {
    const char *start, *end;
    int32_t red, green, blue;
};

void PrintTo(const ColourCase &c, std::ostream *out) {
    *out << c.start << ":" << c.end << " " << c.red << " " << c.green << " " << c.blue;
}

TEST_F(CellOperationsTest, ColourIsSavedExactly) {
    const ColourCase cases[] = {
        {"A1", "B2", 10, 200, 30},
        {"C3", "C3", 255, 255, 255},
        {"D4", "D4", 0, 0, 0},
    };
    std::vector<std::string> queries;
    for (const auto &c : cases) {
        ASSERT_EQ(ExcelSetColor(0, c.start, c.end, c.red, c.green, c.blue), 1)
            << testing::PrintToString(c);
        queries.push_back(std::string("colour 0 ") + c.start);
        queries.push_back(std::string("colour 0 ") + c.end);
    }
    const auto answers = saved(queries);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const std::string expected =
            std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
        EXPECT_EQ(answers[2 * i], expected) << testing::PrintToString(c) << " at " << c.start;
        EXPECT_EQ(answers[2 * i + 1], expected) << testing::PrintToString(c) << " at " << c.end;
    }
}

TEST_F(CellOperationsTest, MergeKeepsCoveredCellsAndUnmergeShowsThemAgain) {
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "top left"), 1);
    ASSERT_EQ(ExcelSetData(0, "B2", "B2", "covered"), 1);
    ASSERT_EQ(ExcelMergeCells(0, "B2", "A1", true), 1);
    ASSERT_EQ(ExcelMergeCells(0, "D1", "E1", true), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), "top left");
    EXPECT_EQ(savedAnswer("merged 0"), "0:1:3:5 0:2:0:2");

    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelMergeCells(0, "A1", "C3", false), 1); // D1:E1 lies outside
    EXPECT_STREQ(ExcelGetData(0, "B2"), "covered");
    EXPECT_EQ(ExcelMergeCells(0, "H8", "H9", false), 1); // nothing merged there
    const auto answers = saved({"merged 0", "text 0 B2"});
    EXPECT_EQ(answers[0], "0:1:3:5");
    EXPECT_EQ(answers[1], "text covered");
}

// Over part of a merged range the office merges nothing, without a word: the
// call says so instead of answering as if it had.
TEST_F(CellOperationsTest, MergeOverPartOfAMergeIsRefused) {
    ASSERT_EQ(ExcelMergeCells(0, "A1", "B1", true), 1);
    EXPECT_EQ(ExcelMergeCells(0, "B1", "C1", true), 0);
    EXPECT_EQ(ExcelMergeCells(0, "A1", "C2", true), 0); // around it
    EXPECT_EQ(ExcelMergeCells(0, "A1", "B1", true), 1); // the same again
    ASSERT_EQ(ExcelMergeCells(0, "F1", "G1", true), 1);
    EXPECT_EQ(ExcelMergeCells(0, "E1", "H2", true), 0);
    EXPECT_EQ(ExcelMergeCells(0, "E5", "E5", true), 1); // one cell, as ever
    EXPECT_EQ(savedAnswer("merged 0"), "0:1:0:2 0:1:5:7");
}

TEST_F(CellOperationsTest, RefusalsLeaveTheWorkbookUnchanged) {
    const std::string before = fixture::fileBytes(workbook);
    const char *const badCells[] = {"", "A0", "IW1", "A65537", "A1:B2", "Sheet1.A1", " A1", "\xc7"};
    for (const char *bad : badCells) {
        EXPECT_EQ(ExcelSetData(0, bad, "A1", "x"), 0) << bad;
        EXPECT_EQ(ExcelSetCellSize(0, "A1", bad, 10, 10), 0) << bad;
        EXPECT_EQ(ExcelSetBorder(0, bad, "A1", 2), 0) << bad;
        EXPECT_EQ(ExcelSetAlignment(0, bad, "A1", 0, 1), 0) << bad;
        EXPECT_EQ(ExcelSetColor(0, bad, "A1", 1, 2, 3), 0) << bad;
        EXPECT_EQ(ExcelMergeCells(0, bad, "B2", true), 0) << bad;
    }
    for (int32_t sheet : {-1, 3, INT32_MAX, INT32_MIN})
        EXPECT_EQ(ExcelSetData(sheet, "A1", "A1", "x"), 0);
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "\xc7"), 0); // a lone lead byte
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "\xff\xfe"), 0);
    for (auto [width, height] :
         {std::pair{-1, 20}, {256, 20}, {10, -1}, {10, 410}, {INT32_MIN, 0}, {0, INT32_MAX}})
        EXPECT_EQ(ExcelSetCellSize(0, "A1", "A1", width, height), 0) << width << " " << height;
    for (int32_t weight : {-1, 5, INT32_MAX})
        EXPECT_EQ(ExcelSetBorder(0, "A1", "A1", weight), 0);
    for (auto [axis, value] : {std::pair{0, 0}, {0, 4}, {1, 0}, {1, 4}, {2, 1}, {-1, 1}})
        EXPECT_EQ(ExcelSetAlignment(0, "A1", "A1", axis, value), 0);
    for (auto [r, g, b] : {std::tuple{256, 0, 0}, {0, -1, 0}, {0, 0, 300}, {INT32_MIN, 0, 0}})
        EXPECT_EQ(ExcelSetColor(0, "A1", "A1", r, g, b), 0);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::fileBytes(workbook), before);
}

TEST_F(CellOperationsTest, ReadOnlyWorkbookChangesInTheOfficeOnly) {
    const std::string before = fixture::fileBytes(workbook);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 1), 1);
    EXPECT_EQ(ExcelSetData(0, "A1", "B2", kHangul), 1);
    EXPECT_EQ(ExcelSetBorder(0, "A1", "B2", 3), 1);
    EXPECT_EQ(ExcelMergeCells(0, "A1", "B2", true), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), kHangul);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::fileBytes(workbook), before);
    for (const auto &entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "Test.xls");
}

} // namespace
