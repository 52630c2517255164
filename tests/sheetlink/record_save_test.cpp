// A save changes only what the calls changed: each operation alone and all of
// them mixed, on every shared real-world workbook and on Test.xls, saved by
// records at a second ExcelOpenFile and at ExcelTerminate, then compared with
// the original by independent readers (compare_xls.py: olefile and xlrd).
// One office session a workbook, several saves in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "logged_saves.h"
#include "office_fixture.h"
#include "sheetlink.h"

namespace fs = std::filesystem;

namespace {

// "채움 가나다 1" and two lines, in code page 949; then as UTF-8 for the reader.
const char kKorean[] = "\xc3\xa4\xbf\xf2\x20\xb0\xa1\xb3\xaa\xb4\xd9\x20\x31";
const char kKoreanUtf8[] = "채움 가나다 1";
const char kTwoLines[] = "\xc3\xb9\xc2\xb0\x20\xc1\xd9\x0a\xb5\xd1\xc2\xb0\x20\xc1\xd9";

fs::path sharedWorkbooks() {
    return fs::path(SHARED_WORKBOOKS);
}

std::string cell(int column, int row) {
    std::string name;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.insert(name.begin(), char('A' + (c - 1) % 26));
    return name + std::to_string(row + 1);
}

// One call and its effect as compare_xls.py names it.
struct Step {
    std::function<int32_t()> call;
    std::string edit;
};

// The calls of a case on a block of three rows from `top` (zero-based) in
// columns B to D of the first worksheet, below what the workbook uses.
using Steps = std::vector<Step>;
struct Block {
    int sheet; // among all sheets, as the library counts them
    int top;
};
std::string area(Block at, int first, int last, int rows = 3) {
    return std::to_string(at.sheet) + " " + std::to_string(at.top) + " " + std::to_string(first) +
           " " + std::to_string(at.top + rows - 1) + " " + std::to_string(last);
}

Steps text(Block at) {
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    return {{[=] { return ExcelSetData(at.sheet, a.c_str(), b.c_str(), kKorean); },
             "text " + area(at, 1, 3) + " " + kKoreanUtf8}};
}
Steps size(Block at) {
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    return {{[=] { return ExcelSetCellSize(at.sheet, a.c_str(), b.c_str(), 12, 30); },
             "size " + area(at, 1, 3) + " 12 30"}};
}
Steps border(Block at) {
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    return {{[=] { return ExcelSetBorder(at.sheet, a.c_str(), b.c_str(), 3); },
             "border " + area(at, 1, 3) + " 3"}};
}
Steps alignment(Block at) {
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    return {{[=] { return ExcelSetAlignment(at.sheet, a.c_str(), b.c_str(), 0, 1); },
             "align " + area(at, 1, 3) + " 0 1"}};
}
Steps colour(Block at) {
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    return {{[=] { return ExcelSetColor(at.sheet, a.c_str(), b.c_str(), 200, 100, 50); },
             "colour " + area(at, 1, 3) + " 200 100 50"}};
}
Steps merge(Block at) {
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    return {{[=] { return ExcelMergeCells(at.sheet, a.c_str(), b.c_str(), true); },
             "merge " + area(at, 1, 3) + " 1"}};
}
// An unmerge has something to undo only after a merge.
Steps unmerge(Block at) {
    Steps steps = merge(at);
    const std::string a = cell(1, at.top), b = cell(3, at.top + 2);
    steps.push_back({[=] { return ExcelMergeCells(at.sheet, a.c_str(), b.c_str(), false); },
                     "merge " + area(at, 1, 3) + " 0"});
    return steps;
}
Steps mixed(Block at) {
    Steps steps;
    for (auto part : {text, size, border, colour, merge})
        for (auto &step : part(at))
            steps.push_back(step);
    // Two lines in one cell, the other axis, a hidden row and a hidden
    // column beside, a part unmerged again.
    const Block below{at.sheet, at.top + 3};
    const std::string c = cell(1, below.top), d = cell(3, below.top), e = cell(4, at.top);
    steps.push_back({[=] { return ExcelSetData(at.sheet, c.c_str(), c.c_str(), kTwoLines); },
                     "text " + area(below, 1, 1, 1) + " 첫째 줄\n둘째 줄"});
    steps.push_back({[=] { return ExcelSetAlignment(at.sheet, c.c_str(), d.c_str(), 1, 2); },
                     "align " + area(below, 1, 3, 1) + " 1 2"});
    steps.push_back({[=] { return ExcelSetCellSize(at.sheet, e.c_str(), e.c_str(), 0, 0); },
                     "size " + area(at, 4, 4, 1) + " 0 0"});
    for (auto &step : unmerge(at))
        steps.push_back(step);
    return steps;
}

struct Operation {
    const char *name;
    Steps (*steps)(Block at);
};
const Operation kOperations[] = {{"text", text},           {"size", size},     {"border", border},
                                 {"alignment", alignment}, {"colour", colour}, {"merge", merge},
                                 {"unmerge", unmerge},     {"mixed", mixed}};

std::vector<std::string> linesOf(const fs::path &file);

// Whether the log says a save of `saved` took the nearest colour of a full
// palette.
bool tookNearestColour(const fs::path &log, const fs::path &saved) {
    const std::string said = "sheetlink: save: " + saved.filename().string() + ": the colour ";
    for (const auto &line : linesOf(log))
        if (line.rfind(said, 0) == 0 && line.find("the nearest") != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> compare(const fs::path &original, const fs::path &saved,
                                 const Steps &steps, bool editsOnly = false,
                                 bool nearestColours = false) {
    std::vector<std::string> argv{"/usr/bin/python3", COMPARE_XLS_SCRIPT};
    if (editsOnly)
        argv.push_back("--edits-only");
    if (nearestColours)
        argv.push_back("--nearest-colours");
    argv.push_back(original.string());
    argv.push_back(saved.string());
    for (const auto &step : steps)
        argv.push_back(step.edit);
    return fixture::runAndCapture(argv);
}

std::vector<std::string> linesOf(const fs::path &file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The first row below everything the first worksheet uses, as xlrd reads it.
Block freshBlock(const fs::path &workbook) {
    std::istringstream answer(fixture::runAndCapture(
        {"/usr/bin/python3", COMPARE_XLS_SCRIPT, "--used", workbook.string()})[0]);
    Block at{};
    answer >> at.sheet >> at.top;
    ++at.top;
    return at;
}

const std::vector<std::string> kSame{"same"};

// The shared workbooks that the writer of records does not keep, with the
// reason the log gives: these are saved through the office's export. None
// now; Test.xls, whose workbook stream lies in the mini stream, is kept too.
const std::map<std::string, std::string> kExported{};

class RecordSaveBase : public testing::Test {
protected:
    virtual std::string workbookName() const = 0;
    void SetUp() override {
        const std::string name = workbookName();
        original = name == "Test.xls" ? fixture::builtWorkbook() : sharedWorkbooks() / name;
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ::setenv("SHEETLINK_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        ExcelTerminate();
        ::unsetenv("SHEETLINK_LOG");
    }
    fs::path copy(const std::string &name) {
        const fs::path to = folder.path() / name;
        fs::copy_file(original, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
        return to;
    }
    // For a workbook the writer does not keep: every save of `saves` went
    // through the export, each with one line saying why.
    bool exportedAsExpected(size_t saves) {
        const auto expected = kExported.find(workbookName());
        if (expected == kExported.end())
            return false;
        const auto lines = exports();
        EXPECT_EQ(lines.size(), saves);
        for (const auto &line : lines)
            EXPECT_NE(line.find(expected->second), std::string::npos) << line;
        return true;
    }
    // Each save through the export, with why; none when all were by records.
    std::vector<std::string> exports() {
        std::vector<std::string> found;
        for (const auto &line : linesOf(log))
            if (line.find("saved through the office's export") != std::string::npos)
                found.push_back(line);
        return found;
    }

    fixture::TemporaryFolder folder;
    fs::path log = folder.path() / "sheetlink.log";
    fs::path original;
};

class RecordSaveTest : public RecordSaveBase, public testing::WithParamInterface<std::string> {
protected:
    std::string workbookName() const override { return GetParam(); }
};

TEST_P(RecordSaveTest, EachOperationAndAllMixedChangeOnlyTheirCells) {
    const Block at = freshBlock(original);
    ASSERT_EQ(ExcelInit(), 1);
    std::vector<fs::path> saved;
    for (const auto &operation : kOperations) {
        // The open of the next saves the one before: a second ExcelOpenFile.
        saved.push_back(copy(std::string(operation.name) + ".xls"));
        ASSERT_EQ(ExcelOpenFile(saved.back().c_str(), 0), 1) << operation.name;
        for (const auto &step : operation.steps(at))
            ASSERT_EQ(step.call(), 1) << operation.name << ": " << step.edit;
    }
    ASSERT_EQ(ExcelTerminate(), 1);
    if (exportedAsExpected(std::size(kOperations)))
        return;
    EXPECT_EQ(exports(), std::vector<std::string>{});
    for (size_t i = 0; i < std::size(kOperations); ++i)
        EXPECT_EQ(compare(original, saved[i], kOperations[i].steps(at), false,
                          tookNearestColour(log, saved[i])),
                  kSame)
            << kOperations[i].name;
}

// What the save by records wrote, the office reads back with the edits,
// and a workbook saved so is saved by records as losslessly again.
TEST_P(RecordSaveTest, TheResultOpensWithTheEditsAndSavesLosslesslyAgain) {
    const Block at = freshBlock(original);
    const Steps steps = mixed(at);
    const fs::path first = copy("first.xls");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(first.c_str(), 0), 1);
    for (const auto &step : steps)
        ASSERT_EQ(step.call(), 1) << step.edit;
    ASSERT_EQ(ExcelTerminate(), 1);
    if (exportedAsExpected(1))
        return;
    ASSERT_EQ(exports(), std::vector<std::string>{});

    const fs::path again = folder.path() / "again.xls", shown = folder.path() / "shown.xls";
    fs::copy_file(first, again);
    fs::copy_file(first, shown);
    const Block farther{at.sheet, at.top + 8};
    const std::string far = cell(7, farther.top);
    const Steps more{{[&] { return ExcelSetData(at.sheet, far.c_str(), far.c_str(), "again"); },
                      "text " + area(farther, 7, 7, 1) + " again"}};
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(again.c_str(), 0), 1);
    const char *shownText = ExcelGetData(at.sheet, cell(1, at.top).c_str());
    EXPECT_EQ(std::string(shownText ? shownText : "(none)"), std::string(kKorean));
    ASSERT_EQ(more[0].call(), 1);
    // The office's own save of what it read: its view of the edits.
    ASSERT_EQ(ExcelOpenFile(shown.c_str(), 0), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    ASSERT_EQ(fixture::storeDocumentsInOffice(offices[0]), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(exports(), std::vector<std::string>{});
    EXPECT_EQ(compare(first, again, more), kSame);
    EXPECT_EQ(compare(original, shown, steps, true, tookNearestColour(log, first)), kSame);
    // Each row a call touched, as high as the office makes it on reading.
    std::vector<std::string> rows{"/usr/bin/python3", COMPARE_XLS_SCRIPT, "--rows", first.string(),
                                  shown.string()};
    for (const auto &step : steps)
        rows.push_back(step.edit);
    EXPECT_EQ(fixture::runAndCapture(rows), kSame);
}

std::string testName(const testing::TestParamInfo<std::string> &info);

// The other saves: the conflict copy and the recovery copy by records too;
// the export, with one line why, where a save cannot be by records.
class RecordSaveElsewhereTest : public RecordSaveTest {};

std::vector<fs::path> filesIn(const fs::path &folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto &entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
    return files;
}

TEST_P(RecordSaveElsewhereTest, ConflictCopyIsByRecords) {
    const fs::path workbook = copy(GetParam());
    const Steps steps = mixed(freshBlock(original));
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    for (const auto &step : steps)
        ASSERT_EQ(step.call(), 1) << step.edit;
    // Someone else writes the file: the edits go to a conflict copy.
    const std::string bytes = fixture::fileBytes(workbook);
    std::ofstream(workbook, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(exports(), std::vector<std::string>{});
    std::vector<fs::path> conflicts;
    for (const auto &file : filesIn(folder.path()))
        if (file.filename().string().find("(conflict ") != std::string::npos)
            conflicts.push_back(file);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(compare(original, conflicts[0], steps, false, tookNearestColour(log, workbook)),
              kSame);
}

TEST_P(RecordSaveElsewhereTest, RecoveryCopyIsByRecordsUntilAChangeAtTheWindow) {
    const fs::path away = folder.path() / "away";
    fs::create_directory(away);
    const fs::path workbook = away / GetParam();
    fs::copy_file(original, workbook);
    fs::permissions(workbook, fs::perms::owner_read | fs::perms::owner_write);
    const Steps steps = mixed(freshBlock(original));
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    for (const auto &step : steps)
        ASSERT_EQ(step.call(), 1) << step.edit;
    fs::remove_all(away); // the save fails: a recovery copy
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(exports(), std::vector<std::string>{});
    const fs::path recovery = folder.path() / "data" / "sheetlink" / "recovery";
    auto copies = filesIn(recovery);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(compare(original, copies[0], steps, false, tookNearestColour(log, workbook)), kSame);

    // Typed at the window: what only the export can save, and says so once.
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    ASSERT_EQ(fixture::editDocumentsInOffice(offices[0], "typed at the window"), 1);
    EXPECT_EQ(ExcelTerminate(), 0);
    const auto lines = exports();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("it was changed other than through the library's calls"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("; the export drops "), std::string::npos) << lines[0];
    copies = filesIn(recovery);
    ASSERT_EQ(copies.size(), 2u);
    std::sort(copies.begin(), copies.end(), [](const fs::path &a, const fs::path &b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    EXPECT_EQ(fixture::readXls(copies[1], "text 0 A3"), "text typed at the window");
}

TEST_P(RecordSaveElsewhereTest, AnotherFormatIsSavedByTheExportWithOneLineWhy) {
    const fs::path workbook = folder.path() / "Test.fods";
    fs::copy_file(TEST_FODS, workbook);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "B40", "D42", kKorean), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    const auto lines = linesOf(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Test.fods: saved through the office's export, as it is no Excel "
                            "97-2003 (BIFF8) workbook"),
              std::string::npos)
        << lines[0];
}

class RecordSaveFormulasTest : public testing::Test {
protected:
    fixture::LoggedSaves saves;
    const fs::path &log = saves.log();
};

// Formulas that depend on an edited cell: their cached results in the file
// are what a reader such as xlrd takes, so a save writes the live ones.
const char kFormulasSource[] = R"fods(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
                 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
                 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
                 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
                 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet><table:table table:name="Sheet1">
  <table:table-row>
   <table:table-cell office:value-type="string"><text:p>old</text:p></table:table-cell>
   <table:table-cell table:formula="of:=[.A1]&amp;&quot;x&quot;" office:value-type="string" office:string-value="oldx"/>
   <table:table-cell table:formula="of:=LEN([.A1])" office:value-type="float" office:value="3"/>
   <table:table-cell table:formula="of:=ISTEXT([.A2])" office:value-type="boolean" office:boolean-value="false"/></table:table-row>
  <table:table-row>
   <table:table-cell office:value-type="float" office:value="7"/>
   <table:table-cell table:formula="of:=[.A2]*2" office:value-type="float" office:value="14"/></table:table-row>
  <table:table-row table:number-rows-repeated="400"><table:table-cell table:number-columns-repeated="5"/>
   <table:table-cell office:value-type="float" office:value="1.5"/></table:table-row>
 </table:table></office:spreadsheet></office:body>
</office:document>
)fods";

TEST_F(RecordSaveFormulasTest, DependentFormulasShowTheirLiveResults) {
    const fs::path fods = saves.folder() / "Formulas.fods",
                   workbook = saves.folder() / "Formulas.xls";
    std::ofstream(fods) << kFormulasSource;
    fixture::runAndCapture({"/bin/sh", CONVERT_WORKBOOK_SCRIPT, fods.string(), workbook.string()});
    // (The office's export writes a text result as 0.)
    ASSERT_EQ(fixture::readXls(workbook, {"text 0 B1", "text 0 C1", "text 0 B2"}),
              (std::vector<std::string>{"number 0.0", "number 3.0", "number 14.0"}));
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "\xbb\xf5\xb0\xaa"), 1); // "새값"
    ASSERT_EQ(ExcelSetData(0, "A2", "A2", "5"), 1);
    ASSERT_EQ(ExcelTerminate(), 1);
    const auto answers =
        fixture::readXls(workbook, {"text 0 B1", "text 0 C1", "text 0 D1", "text 0 B2"});
    const auto lines = linesOf(log);
    if (lines.empty()) { // by records: every result rewritten
        EXPECT_EQ(answers,
                  (std::vector<std::string>{"text 새값x", "number 2.0", "other 1", "number 10.0"}));
        return;
    }
    // Else the export, saying why; it writes fresh results but for texts.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("a formula that depends on an edited cell shows a new result"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(answers,
              (std::vector<std::string>{"number 0.0", "number 2.0", "other 1", "number 10.0"}));
}

// The rows a save by records writes: each as the live document shows it,
// asked there one row at a time just before the save. The save asks few rows
// one by one, and for thousands takes one copy of a column from the office
// instead; each layout is tried at both sizes where it fits.
struct RowsLayout {
    const char *name;
    int rows;
    // The calls on rows `top` to `last` of `sheet`, in columns B to E.
    void (*calls)(int sheet, int top, int last);
    // A workbook of the layout's own, as the office's source to convert,
    // and where on it: else the shared one, below all its first sheet uses.
    std::string (*workbook)() = nullptr;
    int sheet = -1, top = -1;
    const char *shared = nullptr; // a shared workbook of that name instead
    // What the operator does at the window before the save, as
    // close_documents.py's words.
    const char *atTheWindow = nullptr;
};

void PrintTo(const RowsLayout &layout, std::ostream *out) {
    *out << layout.name;
}

#define CALL_OK(call) ASSERT_EQ((call), 1)

void sized(int sheet, int column, int first, int last, int width, int height) {
    CALL_OK(ExcelSetCellSize(sheet, cell(column, first).c_str(), cell(column, last).c_str(), width,
                             height));
}
void filled(int sheet, int first, int last, const char *text, int from = 1, int to = 2) {
    CALL_OK(ExcelSetData(sheet, cell(from, first).c_str(), cell(to, last).c_str(), text));
}

// Some rows sized by hand, some hidden, a taller cell of two lines in the
// middle, a border, then a fill again over all of them.
void mixedHeights(int sheet, int top, int last) {
    filled(sheet, top, last, kKorean);
    sized(sheet, 1, top + 40, top + 42, 12, 30);
    sized(sheet, 1, top + 43, top + 43, 12, 5);
    sized(sheet, 4, top + 60, top + 61, 0, 0);
    filled(sheet, top + 120, top + 120, kTwoLines, 3, 3);
    CALL_OK(ExcelSetBorder(sheet, cell(1, top + 200).c_str(), cell(2, top + 210).c_str(), 4));
    filled(sheet, top, last, "again 2");
}

// A workbook's source in the office's flat format: its worksheets (each
// "<table:table ...>...</table:table>"), the row and table styles they
// name, and what follows them (database ranges).
std::string workbookSource(const std::vector<std::string> &tables, const std::string &styles = "",
                           const std::string &after = "") {
    std::string source =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:style style:name="taHidden" style:family="table"><style:table-properties table:display="false"/></style:style>
  <style:style style:name="roTall" style:family="table-row"><style:table-row-properties style:row-height="0.5in" style:use-optimal-row-height="false"/></style:style>
  <style:style style:name="roHighest" style:family="table-row"><style:table-row-properties style:row-height="409pt" style:use-optimal-row-height="false"/></style:style>
  <style:style style:name="roDefaultByHand" style:family="table-row"><style:table-row-properties style:row-height="0.1778in" style:use-optimal-row-height="false"/></style:style>
)";
    source += styles + " </office:automatic-styles>\n <office:body><office:spreadsheet>\n";
    for (const auto &table : tables)
        source += table + "\n";
    return source + after + " </office:spreadsheet></office:body>\n</office:document>\n";
}
std::string table(const std::string &name, const std::string &rows, bool hidden = false) {
    return "<table:table table:name=\"" + name + "\"" +
           (hidden ? " table:style-name=\"taHidden\"" : "") + ">" + rows + "</table:table>";
}
// `count` rows of a style and visibility of their own, else the sheet's.
std::string rowsOf(int count, const std::string &style = "", const std::string &visibility = "",
                   const std::string &cells = "<table:table-cell/>") {
    return "<table:table-row" + (style.empty() ? "" : " table:style-name=\"" + style + "\"") +
           (visibility.empty() ? "" : " table:visibility=\"" + visibility + "\"") +
           " table:number-rows-repeated=\"" + std::to_string(count) + "\">" + cells +
           "</table:table-row>";
}
const std::string kWordCell =
    "<table:table-cell office:value-type=\"string\"><text:p>word</text:p></table:table-cell>";

// Three worksheets of a word each.
std::string threeSheets() {
    return workbookSource({table("First", rowsOf(1, "", "", kWordCell)),
                           table("Second", rowsOf(1, "", "", kWordCell)),
                           table("Third", rowsOf(1, "", "", kWordCell))});
}
// The third hidden, rows 700 to 709 of it half an inch high by hand.
std::string tallRowsOnAHiddenThirdSheet() {
    return workbookSource(
        {table("First", rowsOf(1, "", "", kWordCell)),
         table("Second", rowsOf(1, "", "", kWordCell)),
         table("Third", rowsOf(1, "", "", kWordCell) + rowsOf(699) + rowsOf(10, "roTall"), true)});
}
// Rows 10 to 609 each of a height of its own, by hand: 10 points and
// three twips more a row.
std::string everyRowItsOwnHeight() {
    std::string styles, rows = rowsOf(1, "", "", kWordCell) + rowsOf(9);
    for (int i = 0; i < 600; ++i) {
        const std::string name = "roOwn" + std::to_string(i);
        char points[32];
        std::snprintf(points, sizeof points, "%.2fpt", (200 + i * 3) / 20.0);
        styles += "<style:style style:name=\"" + name +
                  "\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"" +
                  points + "\" style:use-optimal-row-height=\"false\"/></style:style>\n";
        rows += rowsOf(1, name);
    }
    return workbookSource({table("Heights", rows)}, styles);
}
// By hand at the sheet's own height: rows 100 to 399 and 900 to 999; at
// 409 points: rows 500 to 509.
std::string byHandHeights() {
    return workbookSource({table("Heights", rowsOf(1, "", "", kWordCell) + rowsOf(99) +
                                                rowsOf(300, "roDefaultByHand") + rowsOf(100) +
                                                rowsOf(10, "roHighest") + rowsOf(390) +
                                                rowsOf(100, "roDefaultByHand"))});
}
// A1:B1000 under an autofilter that shows only B = "a": rows of "b" (every
// other fifty) filtered out.
std::string autofiltered() {
    std::string rows =
        "<table:table-row><table:table-cell "
        "office:value-type=\"string\"><text:p>key</text:p></table:table-cell><table:table-cell "
        "office:value-type=\"string\"><text:p>kind</text:p></table:table-cell></table:table-row>";
    for (int block = 0; block < 20; ++block) {
        const bool b = block % 2 == 1;
        rows += rowsOf(block == 0 ? 49 : 50, "", b ? "filter" : "",
                       kWordCell + "<table:table-cell office:value-type=\"string\"><text:p>" +
                           (b ? "b" : "a") + "</text:p></table:table-cell>");
    }
    return workbookSource(
        {table("Filtered", rows)}, "",
        R"(<table:database-ranges><table:database-range table:name="__Anonymous_Sheet_DB__0" table:target-range-address="Filtered.A1:Filtered.B1000" table:display-filter-buttons="true"><table:filter><table:filter-condition table:field-number="1" table:value="a" table:operator="="/></table:filter></table:database-range></table:database-ranges>
)");
}
// Rows 200 to 299 a collapsed group, 400 to 499 a group shown, 600 to 699
// a collapsed group within a shown one (550 to 749).
std::string rowGroups() {
    return workbookSource({table(
        "Groups",
        rowsOf(1, "", "", kWordCell) + rowsOf(199) +
            "<table:table-row-group table:display=\"false\">" + rowsOf(100, "", "collapse") +
            "</table:table-row-group>" + rowsOf(100) + "<table:table-row-group>" + rowsOf(100) +
            "</table:table-row-group>" + rowsOf(50) + "<table:table-row-group>" + rowsOf(50) +
            "<table:table-row-group table:display=\"false\">" + rowsOf(100, "", "collapse") +
            "</table:table-row-group>" + rowsOf(50) + "</table:table-row-group>" + rowsOf(250))});
}

// A fill over a span beside taller rows of two lines.
void fillWithTall(int sheet, int top, int last) {
    filled(sheet, top, last, kKorean);
    filled(sheet, top + 300, top + 309, kTwoLines, 3, 3);
}
// A fill over a span beside taller rows of two lines and hidden ones.
void fillWithTallAndHidden(int sheet, int top, int last) {
    filled(sheet, top, last, kKorean);
    filled(sheet, top + 300, top + 309, kTwoLines, 3, 3);
    sized(sheet, 4, top + 400, top + 402, 0, 0);
}

const RowsLayout kRowsLayouts[] = {
    {"MixedHeightsFew", 240, mixedHeights},
    {"MixedHeightsMany", 2400, mixedHeights},
    // As high as a row of the sheet's own, all of them: the copy leaves out
    // all but those the calls changed.
    {"DefaultHeightsManyOneHiddenOneByHand", 3000,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, "fill 1");
         sized(sheet, 2, top + 1500, top + 1500, 0, 0);
         sized(sheet, 2, last, last, 12, 20);
     }},
    {"HiddenFirstAndLastRowsMany", 1000,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, kKorean);
         sized(sheet, 1, top, top + 2, 0, 0);
         sized(sheet, 1, last - 1, last, 0, 0);
     }},
    // Taller rows of two lines at the end, beneath lower ones.
    {"TallRowsAtTheEndMany", 1200,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, "fill 1");
         filled(sheet, last - 9, last, kTwoLines, 4, 4);
     }},
    // Every other row hidden: more hidden rows than a copy pays for.
    {"EveryOtherRowHiddenMany", 1024,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, kKorean);
         for (int row = top; row <= last; row += 2)
             sized(sheet, 3, row, row, 0, 0);
     }},
    {"SecondSheetMany", 2400, mixedHeights, threeSheets, 1, 5},
    // A hidden sheet: rows of its own, taller ones from the file and of two
    // lines from the calls.
    {"HiddenSheetMany", 1000,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, "fill 1");
         filled(sheet, 300, 309, kTwoLines, 3, 3);
     },
     tallRowsOnAHiddenThirdSheet, 2, 100},
    {"HiddenSheetFew", 400,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, "fill 1");
         filled(sheet, 300, 309, kTwoLines, 3, 3);
     },
     tallRowsOnAHiddenThirdSheet, 2, 100},
    // The same on a shared workbook's hidden sheet.
    {.name = "HiddenSheetOfASharedWorkbookMany",
     .rows = 1000,
     .calls = fillWithTall,
     .sheet = 1,
     .top = 0,
     .shared = "calamine__any_sheets.xls"},
    // The operator looks at the print preview, a view that selects nothing.
    {.name = "MixedHeightsFewInThePrintPreview",
     .rows = 240,
     .calls = mixedHeights,
     .atTheWindow = "preview"},
    {.name = "MixedHeightsManyInThePrintPreview",
     .rows = 2400,
     .calls = mixedHeights,
     .atTheWindow = "preview"},
    // Two spans apart on one sheet, each with rows of its own.
    {"TwoSpansMany", 1700,
     [](int sheet, int top, int last) {
         filled(sheet, top, top + 599, kKorean);
         filled(sheet, top + 100, top + 104, kTwoLines, 3, 3);
         filled(sheet, last - 599, last, "fill 2");
         filled(sheet, last - 10, last - 5, kTwoLines, 3, 3);
         sized(sheet, 4, last - 300, last - 300, 0, 0);
     }},
    // Cells out to the format's last column, IV, in the span's rows.
    {"UsedToTheLastColumnMany", 1000,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, "edge", 255, 255);
         fillWithTallAndHidden(sheet, top, last);
     }},
    // The first column beside what the sheet uses is hidden.
    {"HiddenColumnBesideMany", 1000,
     [](int sheet, int top, int last) {
         CALL_OK(ExcelSetCellSize(sheet, cell(7, 0).c_str(), cell(7, 0).c_str(), 0, 15));
         fillWithTallAndHidden(sheet, top, last);
     }},
    // Empty cells beside what the sheet uses, merged across the column a copy
    // would take, and coloured down it.
    {"MergedAndColouredBesideMany", 1000,
     [](int sheet, int top, int last) {
         fillWithTallAndHidden(sheet, top, last);
         CALL_OK(
             ExcelMergeCells(sheet, cell(7, top + 10).c_str(), cell(9, top + 12).c_str(), true));
         CALL_OK(
             ExcelSetColor(sheet, cell(7, top + 20).c_str(), cell(7, last).c_str(), 10, 200, 10));
     }},
    // Rows sized by hand at 409 points and at the sheet's height amid a fill.
    {"SizedByHandAmidAFillMany", 1000,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, kKorean);
         sized(sheet, 1, top + 100, top + 104, 12, 409);
         sized(sheet, 1, top + 500, top + 599, 12, 13);
         filled(sheet, top, last, "again");
     }},
    // One merge down the whole span, and two-line texts beside.
    {"MergedDownTheSpanMany", 800,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, kKorean);
         CALL_OK(ExcelMergeCells(sheet, cell(1, top).c_str(), cell(2, last).c_str(), true));
         filled(sheet, top + 200, top + 203, kTwoLines, 3, 3);
     }},
    // Texts of one line to nine, row by row: nine heights in turn.
    {"LinesOfEveryCountMany", 640,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, "fill 1");
         std::string text;
         for (int row = top; row <= last; ++row) {
             text = "line";
             for (int line = 0; line < (row - top) % 9; ++line)
                 text += "\nline";
             filled(sheet, row, row, text.c_str(), 3, 3);
         }
     }},
    // Two lines of Korean in some rows only, the rest one line.
    {"KoreanTwoLinesInSomeRowsMany", 1500,
     [](int sheet, int top, int last) {
         filled(sheet, top, last, kKorean);
         for (int row = top + 7; row <= last; row += 37)
             filled(sheet, row, row, kTwoLines, 2, 2);
     }},
    {"EveryRowItsOwnHeightFromTheFileMany", 600,
     [](int sheet, int top, int last) { filled(sheet, top, last, "fill 1"); }, everyRowItsOwnHeight,
     0, 10},
    {"ByHandFromTheFileMany", 950,
     [](int sheet, int top, int last) { filled(sheet, top, last, "fill 1"); }, byHandHeights, 0,
     50},
    {"AutofilteredMany", 999, fillWithTallAndHidden, autofiltered, 0, 1},
    {"RowGroupsMany", 900, fillWithTallAndHidden, rowGroups, 0, 100},
};

class RecordSaveRowsTest : public RecordSaveBase, public testing::WithParamInterface<RowsLayout> {
protected:
    std::string workbookName() const override { return "phpss__formulas.xls"; }
    // `file` opened for editing and the layout's calls made on it; `office`
    // is the office they went to.
    void callOn(const fs::path &file, Block at, int last, pid_t &office) {
        ASSERT_EQ(ExcelInit(), 1);
        ASSERT_EQ(ExcelOpenFile(file.c_str(), 0), 1);
        GetParam().calls(at.sheet, at.top, last);
        if (HasFatalFailure())
            return;
        const auto offices = fixture::officeChildren();
        ASSERT_EQ(offices.size(), 1u);
        office = offices[0];
    }
};

std::string layoutName(const testing::TestParamInfo<RowsLayout> &layout) {
    return layout.param.name;
}

// The layout's workbook and where on it.
Block madeFor(const RowsLayout &layout, fs::path &original, const fs::path &folder) {
    if (layout.workbook) {
        const fs::path source = folder / "layout.fods";
        original = folder / "layout.xls";
        std::ofstream(source) << layout.workbook();
        fixture::runAndCapture(
            {"/bin/sh", CONVERT_WORKBOOK_SCRIPT, source.string(), original.string()});
    }
    if (layout.shared)
        original = sharedWorkbooks() / layout.shared;
    Block at = layout.workbook ? Block{} : freshBlock(original);
    if (layout.sheet >= 0)
        at.sheet = layout.sheet;
    if (layout.top >= 0)
        at.top = layout.top;
    return at;
}

TEST_P(RecordSaveRowsTest, EveryRowWrittenIsAsTheLiveDocumentShowsIt) {
    const RowsLayout &layout = GetParam();
    const Block at = madeFor(layout, original, folder.path());
    ASSERT_TRUE(fs::exists(original));
    const int last = at.top + layout.rows - 1;
    const fs::path saved = copy("rows.xls");
    pid_t office = 0;
    callOn(saved, at, last, office);
    if (HasFatalFailure())
        return;
    if (layout.atTheWindow)
        fixture::runAndCapture({"/usr/bin/python3", CLOSE_DOCUMENTS_SCRIPT,
                                fixture::officeFiles(office).pipeName, layout.atTheWindow});
    const auto live = fixture::rowStatesInOffice(office, at.sheet, at.top, last);
    ASSERT_EQ(live.size(), size_t(layout.rows));
    ASSERT_EQ(ExcelTerminate(), 1);
    ASSERT_EQ(exports(), std::vector<std::string>{});
    std::string expected;
    for (const auto &row : live)
        expected += (expected.empty() ? "" : ", ") + row;
    EXPECT_EQ(fixture::readXls(saved, "rowstates " + std::to_string(at.sheet) + " " +
                                          std::to_string(at.top) + " " + std::to_string(last)),
              expected);
}

std::vector<std::string> viewIn(pid_t office) {
    return fixture::runAndCapture({"/usr/bin/python3", CLOSE_DOCUMENTS_SCRIPT,
                                   fixture::officeFiles(office).pipeName, "view"});
}

// Only a save the workbook closes after reads rows through the operator's
// view. A save that fails keeps the workbook open, and its recovery copy
// leaves the view as it was: the sheet shown, what is selected and where it
// is scrolled to (here away from the selection).
class RecordSaveViewTest : public RecordSaveRowsTest {};

std::vector<RowsLayout> layoutsNamed(const std::vector<std::string> &names) {
    std::vector<RowsLayout> found;
    for (const auto &layout : kRowsLayouts)
        if (std::find(names.begin(), names.end(), layout.name) != names.end())
            found.push_back(layout);
    return found;
}

TEST_P(RecordSaveViewTest, TheSaveLeavesTheViewAsItWas) {
    const RowsLayout &layout = GetParam();
    const Block at = madeFor(layout, original, folder.path());
    ASSERT_TRUE(fs::exists(original));
    const int last = at.top + layout.rows - 1;
    const fs::path away = folder.path() / "away";
    fs::create_directory(away);
    const fs::path workbook = away / "rows.xls";
    fs::copy_file(original, workbook);
    fs::permissions(workbook, fs::perms::owner_read | fs::perms::owner_write);
    pid_t office = 0;
    callOn(workbook, at, last, office);
    if (HasFatalFailure())
        return;
    fixture::runAndCapture({"/usr/bin/python3", CLOSE_DOCUMENTS_SCRIPT,
                            fixture::officeFiles(office).pipeName, "look", "0", "C3:D5", "3000",
                            "9"});
    const auto before = viewIn(office);
    fs::remove_all(away); // the save fails: a recovery copy
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(viewIn(office), before);
    // Nor did the reading change the document: the next save, of a conflict
    // copy as the file is gone, is by records still.
    fs::create_directory(away);
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(exports(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordSaveRowsTest, testing::ValuesIn(kRowsLayouts), layoutName);
INSTANTIATE_TEST_SUITE_P(Layouts, RecordSaveViewTest,
                         testing::ValuesIn(layoutsNamed({"MixedHeightsMany", "SecondSheetMany",
                                                         "HiddenSheetMany"})),
                         layoutName);

// A shared workbook that the writer keeps whole, and Test.xls, whose workbook
// stream lies in the mini stream.
INSTANTIATE_TEST_SUITE_P(Shared, RecordSaveElsewhereTest,
                         testing::Values("phpss__formulas.xls", "Test.xls"), testName);

std::vector<std::string> workbooks() {
    std::vector<std::string> names{"Test.xls"};
    for (const auto &entry : fs::directory_iterator(sharedWorkbooks()))
        if (entry.path().extension() == ".xls")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin() + 1, names.end());
    return names;
}

std::string testName(const testing::TestParamInfo<std::string> &info) {
    std::string name = info.param.substr(0, info.param.size() - 4);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Workbooks, RecordSaveTest, testing::ValuesIn(workbooks()), testName);

} // namespace
