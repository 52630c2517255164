// Fills, refills and unmerges on the layouts real sheets have (hidden,
// filtered, grouped and collapsed rows, a hidden column, conditional
// formats beside and in the range, content beside), each against the office's own plain
// fill of the same range (setDataArray, row heights kept up) on the same
// layout: every cell's value and every row's height and flags, as the saved
// .xls says.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "office_fixture.h"
#include "sheetlink.h"

#ifndef FILL_LAYOUTS_SCRIPT
#error "FILL_LAYOUTS_SCRIPT must name fill_layouts.py"
#endif

namespace fs = std::filesystem;

namespace {

// In code page 949.
struct Text {
    const char *name;
    std::string before, text; // a refill takes the one, then the other
};
const Text kKorean{"korean", "\xc3\xa4\xbf\xf2 \xb0\xa1\xb3\xaa\xb4\xd9 0",
                   "\xc3\xa4\xbf\xf2 \xb0\xa1\xb3\xaa\xb4\xd9 1"}; // 채움 가나다 1
const Text kLatin{"latin", "fill 0", "fill 1"};
const Text kTwoLines{
    "two_lines", "\xc3\xb9\xc2\xb0 \xc1\xd9 0\n\xb5\xd1\xc2\xb0 \xc1\xd9",
    "\xc3\xb9\xc2\xb0 \xc1\xd9 1\n\xb5\xd1\xc2\xb0 \xc1\xd9"}; // 첫째 줄 1\n둘째 줄
const Text *const kTexts[] = {&kKorean, &kLatin, &kTwoLines};
// A refill of other scripts, which a row measured before does not stand for.
const Text kKoreanAfterLatin{"korean_after_latin", "fill 0",
                             "\xc3\xa4\xbf\xf2 \xb0\xa1\xb3\xaa\xb4\xd9 1"};

const Text kDigitsAfterLatin{"digits_after_latin", "fill 0", "0 1"};

// Formats: a fill, then a background, borders and an alignment over it;
// Emptied: a fill, then one of the empty text.
enum class Operation {
    Fill,
    Refill,
    RefillAfterHiding,
    RefillAfterStep, // a step through the office's pipe between the two fills
    RefillAfterUnmerge,
    Unmerge,
    UnmergeAfterHiding,
    Formats,
    Emptied
};
const char *const kOperationNames[] = {"fill",
                                       "refill",
                                       "refill_after_hiding",
                                       "refill_after",
                                       "refill_after_unmerge",
                                       "unmerge",
                                       "unmerge_after_hiding",
                                       "formats",
                                       "emptied"};

// See fill_layouts.py.
const char *const kLayouts[] = {"plain",
                                "first_row_hidden",
                                "middle_row_hidden",
                                "last_row_hidden",
                                "first_rows_hidden",
                                "many_rows_hidden",
                                "sized_to_zero",
                                "filtered_row",
                                "filtered_in_range",
                                "hidden_column",
                                "grouped_rows",
                                "collapsed_rows",
                                "conditional_beside",
                                "conditional_empty_column",
                                "conditional_from_row_5",
                                "conditional_on_the_text",
                                "conditional_elsewhere",
                                "conditional_in_range",
                                "numbers_beside",
                                "text_beside",
                                "taller_beside",
                                "formula_on_the_text",
                                "formula_below",
                                "merged_beside",
                                "notes_beside",
                                "hidden_column_beside",
                                "wrapped_beside",
                                "conditional_below_on_the_text",
                                "hidden_rows_beside"};

const char kRange[] = "A1:T500";
const char kStart[] = "A1", kEnd[] = "T500";
// The row the operator hides between two commands (0 = row 1).
const char kRowHiddenSince[] = "5";

struct LayoutCase {
    const char *layout;
    Operation operation;
    const Text *text;
    const char *step = nullptr;   // for RefillAfterStep
    const char *shared = nullptr; // a shared workbook in place of Test.xls
};

std::string nameOf(const LayoutCase &c) {
    std::string step = c.step ? std::string("_") + c.step : "";
    for (char &ch : step)
        if (!std::isalnum((unsigned char)ch))
            ch = '_';
    std::string shared = c.shared ? std::string("_") + c.shared : "";
    for (char &ch : shared)
        if (!std::isalnum((unsigned char)ch))
            ch = '_';
    return std::string(c.layout) + "_" + kOperationNames[int(c.operation)] + step + shared + "_" +
           c.text->name;
}

void PrintTo(const LayoutCase &c, std::ostream *out) {
    *out << nameOf(c);
}

// Each layout filled with each text; the other operations with one text
// each, in turn, but a format that looks at the text with the text it looks for.
std::vector<LayoutCase> cases() {
    std::vector<LayoutCase> made;
    int turn = 0;
    for (const char *layout : kLayouts) {
        for (const Text *text : kTexts)
            made.push_back({layout, Operation::Fill, text});
        for (const auto operation :
             {Operation::Refill, Operation::RefillAfterHiding, Operation::Unmerge,
              Operation::UnmergeAfterHiding, Operation::Formats, Operation::Emptied}) {
            const Text *text = std::string(layout) == "conditional_on_the_text" ||
                                       std::string(layout) == "formula_on_the_text" ||
                                       std::string(layout) == "formula_below" ||
                                       std::string(layout) == "conditional_below_on_the_text"
                                   ? &kLatin
                                   : kTexts[turn++ % std::size(kTexts)];
            made.push_back({layout, operation, text});
        }
        if (std::string(layout).find("beside") != std::string::npos) {
            made.push_back({layout, Operation::Refill, &kKoreanAfterLatin});
            made.push_back({layout, Operation::RefillAfterUnmerge, &kKorean});
        }
    }
    // A digits-only refill, whose script the office takes from its language.
    made.push_back({"numbers_beside", Operation::Refill, &kDigitsAfterLatin});
    for (const char *layout : {"plain", "text_beside"})
        for (const char *step :
             {"formula_beside", "colour C3", "hand 3", "mergeof C3:D4", "note C3"})
            made.push_back({layout, Operation::RefillAfterStep, &kLatin, step});
    made.push_back({"wrapped_beside", Operation::RefillAfterStep, &kLatin, "narrow W"});
    // Real workbooks, their rows as the file sized them, content beside the
    // range (not edr__Test_git_issue321.xls, whose borders the office's
    // export writes otherwise than the file has them).
    for (const char *shared : {"edr__Test_Issue_11573_BlankValues.xls", "calamine__issues.xls",
                               "libxls__types.xls", "sheetjs__ErrorTypes.xls"})
        for (const Text *text : {&kLatin, &kKorean})
            made.push_back({"plain", Operation::Refill, text, nullptr, shared});
    return made;
}

class FillLayoutTest : public testing::TestWithParam<LayoutCase> {
protected:
    void TearDown() override { ExcelTerminate(); }

    std::vector<std::string> layouts(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv{
            "/usr/bin/python3", FILL_LAYOUTS_SCRIPT,
            fixture::officeFiles(fixture::officeChildren().at(0)).pipeName};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return fixture::runAndCapture(argv);
    }
    void hideARow() {
        ASSERT_EQ(layouts({"hide", workbook.string(), kRowHiddenSince}),
                  std::vector<std::string>{"done"});
    }
    void fill(const std::string &text) {
        ASSERT_EQ(ExcelSetData(0, kStart, kEnd, text.c_str()), 1);
    }

    fixture::TemporaryFolder folder;
    const fs::path workbook = copyOf("Test.xls");
    const fs::path source = copyOf("Source.xls");
    fs::path copyOf(const std::string &name) {
        if (!GetParam().shared)
            return fixture::copyOfWorkbook(folder.path(), name);
        const fs::path copy = folder.path() / name;
        fs::copy_file(fs::path(SHARED_WORKBOOKS) / GetParam().shared, copy);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        return copy;
    }
    const fs::path plain = folder.path() / "Plain.xls";
};

TEST_P(FillLayoutTest, EveryCellAndRowAsTheOfficesOwnFill) {
    const auto &c = GetParam();
    const std::string &text = c.text->text, &before = c.text->before;
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(layouts({"apply", workbook.string(), c.layout}), std::vector<std::string>{"done"});
    if (std::string(c.layout) == "sized_to_zero") { // row 3, in a column far off
        ASSERT_EQ(ExcelSetCellSize(0, "AZ3", "AZ3", 8, 0), 1);
    }
    std::vector<std::string> steps;
    switch (c.operation) {
    case Operation::Fill:
        fill(text);
        steps = {"fill " + text};
        break;
    case Operation::Refill:
        fill(before);
        fill(text);
        steps = {"fill " + before, "fill " + text};
        break;
    case Operation::RefillAfterHiding:
        fill(before);
        hideARow();
        fill(text);
        steps = {"fill " + before, std::string("hide ") + kRowHiddenSince, "fill " + text};
        break;
    case Operation::RefillAfterStep:
        fill(before);
        ASSERT_EQ(layouts({"step", workbook.string(), kRange, c.step}),
                  std::vector<std::string>{"done"});
        fill(text);
        steps = {"fill " + before, c.step, "fill " + text};
        break;
    case Operation::RefillAfterUnmerge:
        fill(before);
        ASSERT_EQ(ExcelMergeCells(0, kStart, kEnd, true), 1);
        ASSERT_EQ(ExcelMergeCells(0, kStart, kEnd, false), 1);
        fill(text);
        steps = {"fill " + before, "merge", "unmerge", "fill " + text};
        break;
    case Operation::Unmerge:
    case Operation::UnmergeAfterHiding:
        fill(text);
        steps = {"fill " + text};
        if (c.operation == Operation::UnmergeAfterHiding) {
            hideARow();
            steps.push_back(std::string("hide ") + kRowHiddenSince);
        }
        ASSERT_EQ(ExcelMergeCells(0, kStart, kEnd, true), 1);
        ASSERT_EQ(ExcelMergeCells(0, kStart, kEnd, false), 1);
        steps.insert(steps.end(), {"merge", "unmerge"});
        break;
    case Operation::Formats:
        fill(text);
        ASSERT_EQ(ExcelSetColor(0, kStart, kEnd, 0, 128, 0), 1);
        ASSERT_EQ(ExcelSetBorder(0, kStart, kEnd, 2), 1);
        ASSERT_EQ(ExcelSetAlignment(0, kStart, kEnd, 0, 1), 1);
        steps = {"fill " + text, "formats"};
        break;
    case Operation::Emptied:
        fill(text);
        fill("");
        steps = {"fill " + text, "fill "};
        break;
    }
    if (HasFatalFailure())
        return;
    std::vector<std::string> plainArguments{"plain", source.string(), plain.string(), c.layout,
                                            kRange};
    plainArguments.insert(plainArguments.end(), steps.begin(), steps.end());
    ASSERT_EQ(layouts(plainArguments), std::vector<std::string>{"done"});
    ASSERT_EQ(ExcelTerminate(), 1);

    // The range, what stands beside it, and the rows below, down to those
    // of a format that looks into the range.
    const std::vector<std::string> queries{"cells 0 A1 Z710", "rowruns 0 0 709", "looks 0 A1 Z710",
                                           "merges 0"};
    const auto expected = fixture::readXls(plain, queries);
    const auto answers = fixture::readXls(workbook, queries);
    ASSERT_EQ(expected.size(), queries.size());
    ASSERT_EQ(answers.size(), queries.size());
    EXPECT_EQ(answers[0], expected[0]) << "the cells' values";
    EXPECT_EQ(answers[1], expected[1]) << "the rows' heights and flags";
    EXPECT_EQ(answers[2], expected[2]) << "the cells' backgrounds, borders and alignments";
    EXPECT_EQ(answers[3], expected[3]) << "the merged cells and the notes";
}

INSTANTIATE_TEST_SUITE_P(Layouts, FillLayoutTest, testing::ValuesIn(cases()),
                         [](const auto &test) { return nameOf(test.param); });

} // namespace
