// Workbooks in states the office gives them, each made by the office itself:
// one that recommends read-only opens for editing all the same, and each
// refusal the document's state explains says why in words.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

#ifndef MAKE_WORKBOOK_SCRIPT
#error "MAKE_WORKBOOK_SCRIPT must name make_workbook.py"
#endif

namespace fs = std::filesystem;

namespace {

class WorkbookStateTest : public fixture::OfficeTest {
protected:
    void SetUp() override { ASSERT_EQ(ExcelInit(), 1); }

    // A workbook of that kind (see make_workbook.py), made by the library's
    // own office.
    void make(const std::string &kind, const fs::path &path) {
        const pid_t office = fixture::officeChildren().at(0);
        EXPECT_EQ(
            fixture::runAndCapture({"/usr/bin/python3", MAKE_WORKBOOK_SCRIPT,
                                    fixture::officeFiles(office).pipeName, kind, path.string()}),
            std::vector<std::string>{"made"})
            << kind;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream text(fixture::withoutExportLines(fixture::fileBytes(log)));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    fixture::TemporaryFolder logs;
    const fs::path log = logs.path() / "log";
    const fixture::ScopedEnv logTo{"SHEETLINK_LOG", log.c_str()};
};

TEST_F(WorkbookStateTest, RecommendingReadOnlyOpensForEditingAndStaysARecommendation) {
    const fs::path workbook = folder.path() / "recommends.xls";
    ASSERT_NO_FATAL_FAILURE(make("recommends-read-only", workbook));
    ASSERT_EQ(fixture::readXls(workbook, "sharing"), "1 0"); // made as it should be
    const std::string made = fixture::fileBytes(workbook);

    // Read-only, it can still be changed in the office, and stays as it was.
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 1), 1);
    EXPECT_EQ(ExcelSetData(0, "B2", "C3", "in the office only"), 1);
    EXPECT_STREQ(ExcelGetData(0, "C3"), "in the office only");

    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_EQ(fixture::fileBytes(workbook), made);
    EXPECT_EQ(ExcelSetData(0, "B2", "C3", "edited"), 1);
    EXPECT_EQ(ExcelSetColor(0, "B2", "B2", 255, 0, 0), 1);
    EXPECT_EQ(ExcelMergeCells(0, "D4", "E5", true), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook,
                               {"text 0 A1", "text 0 C3", "colour 0 B2", "merged 0", "sharing"}),
              (std::vector<std::string>{"text kept", "text edited", "255 0 0", "3:5:3:5", "1 0"}));
    EXPECT_EQ(logLines(), std::vector<std::string>{});
}

struct ReasonCase {
    const char *name;
    const char *kind; // for make_workbook.py; null: `text` is the file
    const char *text;
    const char *file;
    int32_t mode;
    bool opens; // and a fill is refused
    const char *reason;
};

void PrintTo(const ReasonCase &reason, std::ostream *out) {
    *out << reason.name;
}

const ReasonCase kReasonCases[] = {
    {"ProtectedSheet", "protected", nullptr, "protected.xls", 0, true,
     "sheet 0 (\"Sheet1\") is protected; the office refused the call"},
    {"EncryptedForEditing", "encrypted", nullptr, "encrypted.xls", 0, false,
     "encrypted.xls is encrypted with a password, which the library cannot give"},
    {"EncryptedReadOnly", "encrypted", nullptr, "encrypted.xls", 1, false,
     "encrypted.xls is encrypted with a password"},
    {"EncryptedInTheOfficesOwnFormat", "encrypted", nullptr, "encrypted.ods", 1, false,
     "encrypted.ods is encrypted with a password"},
    {"PasswordToModifyForEditing", "password-to-modify", nullptr, "guarded.xls", 0, false,
     "guarded.xls may be edited only with its password to modify"},
    {"PasswordToModifyReadOnly", "password-to-modify", nullptr, "guarded.xls", 1, true,
     "the workbook is read-only in the office: it may be changed only with its password to "
     "modify; the office refused the call"},
    {"Text", nullptr, "name,count\nkept,2\n", "text.xls", 0, false,
     "text.xls is not a spreadsheet: the office would read it only as text"},
    {"WebPage", nullptr, "<html><body><table><tr><td>kept</td></tr></table></body></html>\n",
     "page.xls", 1, false, "page.xls is not a spreadsheet"},
};

class RefusalReasonTest : public WorkbookStateTest,
                          public testing::WithParamInterface<ReasonCase> {};

TEST_P(RefusalReasonTest, SaysWhyInWordsBeforeAnySourceLocation) {
    const ReasonCase &refusal = GetParam();
    const fs::path file = folder.path() / refusal.file;
    if (refusal.kind) {
        ASSERT_NO_FATAL_FAILURE(make(refusal.kind, file));
    } else {
        std::ofstream(file) << refusal.text;
    }

    const int32_t opened = ExcelOpenFile(file.c_str(), refusal.mode);
    if (refusal.opens) {
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(ExcelSetData(0, "A1", "B2", "refused"), 0);
        EXPECT_STREQ(ExcelGetData(0, "A1"), "kept");
    } else {
        EXPECT_EQ(opened, 0);
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    const std::string function = refusal.opens ? "ExcelSetData" : "ExcelOpenFile";
    EXPECT_EQ(lines[0].rfind("sheetlink: " + function + ": " + refusal.reason, 0), 0u) << lines[0];
    // The office goes on.
    EXPECT_EQ(ExcelOpenFile(fixture::copyOfWorkbook(folder.path()).c_str(), 0), 1);
}

// The office changes nothing of a protected sheet's locked cells, some of it
// without a word: each change says so, and what may still be changed (its
// unlocked cells, the sizes of its columns and rows) is.
TEST_F(WorkbookStateTest, ChangesToAProtectedSheetAreRefusedAsSuch) {
    const fs::path workbook = folder.path() / "protected.xls";
    ASSERT_NO_FATAL_FAILURE(make("protected", workbook));
    const std::vector<std::string> queries{"text 0 A1",   "border 0 A1", "align 0 A1",
                                           "colour 0 A1", "merged 0",    "height 0 2"};
    auto expected = fixture::readXls(workbook, queries);
    expected.back() = "600 0";
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "refused"), 0);
    EXPECT_EQ(ExcelSetBorder(0, "A1", "B2", 2), 0);
    EXPECT_EQ(ExcelSetAlignment(0, "A1", "B2", 0, 1), 0);
    EXPECT_EQ(ExcelSetColor(0, "A1", "B2", 255, 0, 0), 0);
    EXPECT_EQ(ExcelMergeCells(0, "A1", "B2", true), 0);
    EXPECT_EQ(ExcelMergeCells(0, "A1", "B2", false), 0);
    EXPECT_EQ(ExcelSetColor(0, "C3", "D4", 255, 0, 0), 0); // one cell of it locked
    EXPECT_EQ(ExcelSetCellSize(0, "C3", "C3", 20, 30), 1);
    EXPECT_EQ(ExcelSetColor(0, "D4", "E5", 0, 0, 255), 1);
    EXPECT_EQ(ExcelSetData(0, "E5", "E5", "unlocked"), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, std::vector<std::string>{"colour 0 E5", "text 0 E5"}),
              (std::vector<std::string>{"0 0 255", "text unlocked"}));
    EXPECT_EQ(fixture::readXls(workbook, queries), expected);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
    for (const auto &line : lines)
        EXPECT_NE(line.find(": sheet 0 (\"Sheet1\") is protected"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Workbooks, RefusalReasonTest, testing::ValuesIn(kReasonCases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
