// The save by records on the shared real-world workbooks, read back with
// xlrd: nothing outside the edits changes, the edits read as made, and what
// cannot be written exactly is refused with a reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "xls/biff_stream.h"
#include "xls/byte_order.h"
#include "xls/compound_file.h"
#include "xls/formula_results.h"
#include "xls/record_save.h"

namespace fs = std::filesystem;
using namespace sheetlink::xls;

namespace {

Bytes workbookStreamOf(const Bytes &file) {
    CompoundFile compound(file);
    return compound.streamBytes(compound.workbook());
}

Bytes bytesOf(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path &file, const Bytes &bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::string run(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pipe)
        pclose(pipe);
    return output;
}

std::string shellQuoted(const std::string &text) {
    return "'" + text + "'";
}

std::vector<fs::path> sharedWorkbooks() {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(WORKBOOKS_DIR))
        if (entry.path().extension() == ".xls")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

struct Target {
    std::u16string name;
    int xlrdIndex = -1; // xlrd counts worksheets and macro sheets
};

// The first worksheet, as the office would name it.
Target firstWorksheet(const Bytes &file) {
    CompoundFile compound(file);
    Bytes stream = compound.streamBytes(compound.workbook());
    BiffStream biff(stream);
    Target target;
    int index = 0;
    for (const SheetEntry &sheet : biff.sheets()) {
        if (sheet.kind == 0) {
            target.name = sheet.name;
            target.xlrdIndex = index;
            return target;
        }
        index += sheet.kind == 1 ? 1 : 0;
    }
    return target;
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/xls_record_save.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

int usedRows(const fs::path &file, int sheet) {
    std::string script = "import sys, xlrd; print(xlrd.open_workbook(sys.argv[1])"
                         ".sheet_by_index(int(sys.argv[2])).nrows)";
    std::string rows =
        run("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(file.string()) + " " +
            std::to_string(sheet) + " 2>/dev/null");
    return rows.empty() ? -1 : std::stoi(rows); // -1: xlrd cannot read the file
}

std::string readBack(const fs::path &file, const std::vector<std::string> &queries) {
    std::string command =
        "/usr/bin/python3 " + shellQuoted(READ_XLS) + " " + shellQuoted(file.string());
    for (const std::string &query : queries)
        command += " " + shellQuoted(query);
    return run(command);
}

std::string compared(const fs::path &before, const fs::path &after, int sheet,
                     const std::vector<Area> &areas, const SheetEdits &edits) {
    std::string command = "/usr/bin/python3 " + shellQuoted(XLS_COMPARE) + " " +
                          shellQuoted(before.string()) + " " + shellQuoted(after.string()) + " " +
                          std::to_string(sheet);
    for (const Area &a : areas)
        command += " " + std::to_string(a.firstRow) + ":" + std::to_string(a.firstColumn) + ":" +
                   std::to_string(a.lastRow) + ":" + std::to_string(a.lastColumn);
    auto list = [](const char *name, const auto &keys) {
        std::string words = std::string(" ") + name + "=";
        for (const auto &[key, value] : keys)
            words += std::to_string(key) + ",";
        words.pop_back();
        return keys.empty() ? std::string() : words;
    };
    command += list("cols", edits.columnWidths) + list("rows", edits.rows);
    if (!edits.merges.empty())
        command += " merges";
    return run(command);
}

TEST(XlsRecordSave, NoEditGivesTheFileByteForByte) {
    for (const fs::path &file : sharedWorkbooks()) {
        Bytes opened = bytesOf(file);
        WorkbookEdits edits;
        edits.sheets[0]; // a sheet named but not changed
        auto saved = saveByRecords(opened, edits);
        ASSERT_TRUE(std::holds_alternative<RecordSave>(saved))
            << file << ": " << std::get<std::string>(saved);
        EXPECT_TRUE(std::get<RecordSave>(saved).file == opened) << file;
    }
}

// The reader's idea of offsets (DBCELL, INDEX, EXTSST) is the files' own.
TEST(XlsRecordSave, CheckAgreesWithTheFilesAsTheyAre) {
    for (const fs::path &file : sharedWorkbooks()) {
        Bytes opened = bytesOf(file);
        EXPECT_EQ(checkRecordSave(opened, opened, {}), std::nullopt) << file;
    }
}

// Each kind of edit alone and all of them mixed, below the used area and
// over cells that hold something.
const std::string kColour = "18 52 86";

struct EditKind {
    const char *name;
    void (*make)(SheetEdits &edits, int below);
    std::vector<std::string> (*queries)(int sheet, int below);
    std::vector<std::string> expected;
};

std::string cellName(int row, int column) {
    return std::string(1, char('A' + column)) + std::to_string(row + 1);
}

void textBelow(SheetEdits &e, int below) {
    e.texts.push_back({{below, 0, below + 2, 2}, u"채움 가나다 1"});
}
void textOver(SheetEdits &e, int) {
    e.texts.push_back({{0, 0, 1, 1}, u"first line\nsecond line"});
}
void emptyOver(SheetEdits &e, int) {
    e.texts.push_back({{0, 0, 0, 3}, u""});
}
void formats(SheetEdits &e, int below) {
    FormatChange change;
    change.area = {below, 1, below + 1, 2};
    change.borderStyle = 2;
    change.borderColour = 8;
    change.horizontal = 2;
    change.vertical = 1;
    change.background = Rgb{0x12, 0x34, 0x56};
    e.formats.push_back(change);
}
void formatsOver(SheetEdits &e, int) {
    FormatChange change;
    change.area = {0, 0, 3, 3};
    change.borderStyle = 1;
    change.borderColour = 8;
    change.horizontal = 3;
    e.formats.push_back(change);
}
void widths(SheetEdits &e, int) {
    e.columnWidths[1] = 5000;
    e.columnWidths[2] = 3000;
    e.columnsHidden[2] = true;
}
void heights(SheetEdits &e, int below) {
    e.rows[below] = {600, false, true};
    e.rows[below + 1] = {255, true, false};
}
void heightsOver(SheetEdits &e, int) {
    e.rows[0] = {600, false, true};
    e.rows[1] = {255, true, false};
}
void merge(SheetEdits &e, int below) {
    e.merges.push_back({{below + 4, 4, below + 5, 5}, true});
}
void mixed(SheetEdits &e, int below) {
    textBelow(e, below);
    textOver(e, below);
    formats(e, below);
    widths(e, below);
    heights(e, below);
    merge(e, below);
}

// Every record of the file that no edit has reason to change is in the new
// stream byte for byte; the first one missing, or nothing.
std::string recordsLost(const Bytes &opened, const Bytes &written) {
    static const std::set<uint16_t> mayChange = {0x0085 /* BOUNDSHEET */,
                                                 0x020B /* INDEX */,
                                                 0x00D7 /* DBCELL */,
                                                 0x0208 /* ROW */,
                                                 0x0200 /* DIMENSIONS */,
                                                 0x00FC /* SST */,
                                                 0x003C /* CONTINUE */,
                                                 0x00FF /* EXTSST */,
                                                 0x087C /* XFCRC */,
                                                 0x0092 /* PALETTE */,
                                                 0x007D /* COLINFO */,
                                                 0x00E5 /* MERGEDCELLS */,
                                                 0x0006,
                                                 0x0201,
                                                 0x0203,
                                                 0x0204,
                                                 0x0205,
                                                 0x027E,
                                                 0x00BD,
                                                 0x00BE,
                                                 0x00FD,
                                                 0x00D6,
                                                 0x0207};
    Bytes before = workbookStreamOf(opened), after = workbookStreamOf(written);
    BiffStream one(before), two(after);
    std::multiset<std::string> present;
    for (const Record &r : two.records())
        present.insert(std::string(after.begin() + r.offset, after.begin() + r.end()));
    for (const Record &r : one.records()) {
        if (mayChange.count(r.type))
            continue;
        auto found = present.find(std::string(before.begin() + r.offset, before.begin() + r.end()));
        if (found == present.end())
            return "a record of type " + std::to_string(r.type);
        present.erase(found);
    }
    return "";
}

class EditsOnSharedWorkbooks : public testing::TestWithParam<EditKind> {};

TEST_P(EditsOnSharedWorkbooks, OnlyTheEditsChange) {
    const EditKind &kind = GetParam();
    int saved = 0;
    std::string refusals;
    for (const fs::path &file : sharedWorkbooks()) {
        Bytes opened = bytesOf(file);
        Target target;
        try {
            target = firstWorksheet(opened);
        } catch (const std::exception &why) {
            refusals += file.filename().string() + ": (unread) " + why.what() + "\n";
            continue;
        }
        if (target.xlrdIndex < 0)
            continue;
        TempFolder folder;
        int below = usedRows(file, target.xlrdIndex) + 1;
        if (below == 0) {
            refusals += file.filename().string() + ": (not read by xlrd, skipped)\n";
            continue;
        }
        WorkbookEdits edits;
        edits.sheetNames = {target.name};
        kind.make(edits.sheets[0], below);
        auto result = saveByRecords(opened, edits);
        if (std::holds_alternative<std::string>(result)) {
            refusals += file.filename().string() + ": " + std::get<std::string>(result) + "\n";
            continue;
        }
        const Bytes &written = std::get<RecordSave>(result).file;
        ASSERT_EQ(checkRecordSave(opened, written, edits), std::nullopt) << file;
        fs::path after = folder.path() / "after.xls";
        write(after, written);
        std::vector<Area> areas;
        const SheetEdits &e = edits.sheets[0];
        for (const auto &t : e.texts)
            areas.push_back(t.area);
        for (const auto &f : e.formats)
            areas.push_back(f.area);
        EXPECT_EQ(compared(file, after, target.xlrdIndex, areas, e), "same\n") << file;
        EXPECT_EQ(recordsLost(opened, written), "") << file;
        // Where the palette had no free entry, the nearest colour stands in
        // (checkRecordSave checks it is the nearest).
        bool nearest = !std::get<RecordSave>(result).notes.empty();
        std::string expected;
        for (const std::string &line : kind.expected)
            expected += (nearest && line == kColour ? "nearest" : line) + "\n";
        std::string answers = readBack(after, kind.queries(target.xlrdIndex, below));
        if (nearest) {
            size_t at = expected.find("nearest\n");
            size_t line =
                size_t(std::count(expected.begin(), expected.begin() + ptrdiff_t(at), '\n'));
            size_t from = 0;
            for (size_t k = 0; k < line; ++k)
                from = answers.find('\n', from) + 1;
            answers.replace(from, answers.find('\n', from) - from, "nearest");
        }
        EXPECT_EQ(answers, expected) << file;
        ++saved;
    }
    std::printf("%s: %d saved by records; refused:\n%s", kind.name, saved, refusals.c_str());
    EXPECT_GT(saved, 0);
}

std::vector<std::string> textBelowQueries(int s, int below) {
    return {"text " + std::to_string(s) + " " + cellName(below, 0),
            "text " + std::to_string(s) + " " + cellName(below + 2, 2)};
}
std::vector<std::string> textOverQueries(int s, int) {
    return {"text " + std::to_string(s) + " A1", "text " + std::to_string(s) + " B2"};
}
std::vector<std::string> emptyOverQueries(int s, int) {
    return {"text " + std::to_string(s) + " A1", "text " + std::to_string(s) + " D1"};
}
std::vector<std::string> formatQueries(int s, int below) {
    std::string cell = " " + cellName(below + 1, 2);
    return {"border " + std::to_string(s) + cell, "align " + std::to_string(s) + cell,
            "colour " + std::to_string(s) + cell};
}
std::vector<std::string> formatOverQueries(int s, int) {
    return {"border " + std::to_string(s) + " D4", "border " + std::to_string(s) + " A1"};
}
std::vector<std::string> widthQueries(int s, int) {
    return {"width " + std::to_string(s) + " 1", "width " + std::to_string(s) + " 2"};
}
std::vector<std::string> heightQueries(int s, int below) {
    return {"height " + std::to_string(s) + " " + std::to_string(below),
            "height " + std::to_string(s) + " " + std::to_string(below + 1)};
}
std::vector<std::string> heightOverQueries(int s, int) {
    return {"height " + std::to_string(s) + " 0", "height " + std::to_string(s) + " 1"};
}
std::vector<std::string> mergeQueries(int s, int below) {
    (void)below;
    return {"text " + std::to_string(s) + " " + cellName(below + 4, 4)};
}
std::vector<std::string> mixedQueries(int s, int below) {
    auto all = textBelowQueries(s, below);
    for (auto *more : {textOverQueries, formatQueries, widthQueries, heightQueries}) {
        auto next = more(s, below);
        all.insert(all.end(), next.begin(), next.end());
    }
    return all;
}

const std::string kKorean = "text 채움 가나다 1";
const std::string kLines = "text first line\nsecond line";

INSTANTIATE_TEST_SUITE_P(
    Kinds, EditsOnSharedWorkbooks,
    testing::Values(EditKind{"text below", textBelow, textBelowQueries, {kKorean, kKorean}},
                    EditKind{"text over", textOver, textOverQueries, {kLines, kLines}},
                    EditKind{"emptied", emptyOver, emptyOverQueries, {"empty ", "empty "}},
                    EditKind{"formats", formats, formatQueries, {"2 2 2 2", "2 1", kColour}},
                    EditKind{
                        "formats over", formatsOver, formatOverQueries, {"1 1 1 1", "1 1 1 1"}},
                    EditKind{"widths", widths, widthQueries, {"5000 0", "3000 1"}},
                    EditKind{"heights", heights, heightQueries, {"600 0", "255 1"}},
                    EditKind{"heights over", heightsOver, heightOverQueries, {"600 0", "255 1"}},
                    EditKind{"merge", merge, mergeQueries, {"empty "}},
                    EditKind{"mixed",
                             mixed,
                             mixedQueries,
                             {kKorean, kKorean, kLines, kLines, "2 2 2 2", "2 1", kColour, "5000 0",
                              "3000 1", "600 0", "255 1"}}),
    [](const auto &param) {
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace

namespace {

fs::path shared(const char *name) {
    return fs::path(WORKBOOKS_DIR) / name;
}

Bytes workbookStream(const Bytes &file) {
    CompoundFile compound(file);
    return compound.streamBytes(compound.workbook());
}

Bytes withStream(const Bytes &file, const Bytes &stream) {
    return CompoundFile(file).withWorkbook(stream);
}

// The file with a FILEPASS record right after the globals' BOF.
Bytes encrypted(const Bytes &file) {
    Bytes stream = workbookStream(file);
    size_t afterBof = 4 + size_t(stream[2] | stream[3] << 8);
    Bytes filePass = {0x2F, 0x00, 0x02, 0x00, 0x00, 0x00};
    stream.insert(stream.begin() + ptrdiff_t(afterBof), filePass.begin(), filePass.end());
    // The sheets moved with it: their BOUNDSHEET offsets too.
    for (size_t at = 0; at + 4 <= stream.size();) {
        uint16_t type = uint16_t(stream[at] | stream[at + 1] << 8);
        uint16_t length = uint16_t(stream[at + 2] | stream[at + 3] << 8);
        if (type == 0x0085) {
            uint32_t position =
                uint32_t(stream[at + 4] | stream[at + 5] << 8 | stream[at + 6] << 16);
            position += uint32_t(filePass.size());
            for (int k = 0; k < 4; ++k)
                stream[at + 4 + size_t(k)] = uint8_t(position >> (8 * k));
        }
        if (type == 0x000A)
            break;
        at += 4 + length;
    }
    return withStream(file, stream);
}

// The workbook stream's directory entry named "Book", as BIFF5 files have it.
Bytes biff5(const Bytes &file) {
    Bytes renamed = file;
    CompoundFile compound(file);
    size_t at = compound.workbook().offset;
    const char16_t name[] = u"Book";
    for (size_t i = 0; i < 8; ++i)
        renamed[at + 2 * i] = renamed[at + 2 * i + 1] = 0;
    for (size_t i = 0; i < 4; ++i)
        renamed[at + 2 * i] = uint8_t(name[i]);
    renamed[at + 64] = 10;
    return renamed;
}

WorkbookEdits textAt(const Bytes &file, Area area, std::u16string text = u"x") {
    WorkbookEdits edits;
    edits.sheetNames = {firstWorksheet(file).name};
    edits.sheets[0].texts.push_back({area, text});
    return edits;
}

WorkbookEdits tooManyFormats(const Bytes &file) {
    WorkbookEdits edits;
    edits.sheetNames = {firstWorksheet(file).name};
    for (int i = 0; i < 4100; ++i) {
        FormatChange change;
        change.area = {1000 + i / 100, i % 100, 1000 + i / 100, i % 100};
        change.borderColour = uint8_t(8 + i % 56);
        change.borderStyle = uint8_t(i / 56 % 14);
        change.horizontal = uint8_t(i / 784);
        edits.sheets[0].formats.push_back(change);
    }
    return edits;
}

struct Refusal {
    const char *name;
    Bytes file;
    WorkbookEdits edits;
    std::string reason;
};

std::vector<Refusal> refusals() {
    Bytes plain = bytesOf(shared("calamine__any_sheets.xls"));
    Bytes formula = bytesOf(shared("edr__Test_Issue_BoolFormula.xls"));
    Bytes charts = bytesOf(shared("phpss__chartsheet.xls"));
    WorkbookEdits chartEdit = textAt(charts, {0, 0, 0, 0});
    {
        BiffStream biff(workbookStream(charts));
        for (const SheetEntry &sheet : biff.sheets())
            if (sheet.kind == 2)
                chartEdit.sheetNames = {sheet.name};
    }
    WorkbookEdits unnamed = textAt(plain, {0, 0, 0, 0});
    unnamed.sheetNames = {u"no such sheet"};
    Bytes cut(plain.begin(), plain.begin() + 3000);
    return {
        {"not_a_compound_file", Bytes(4096, 0x41), textAt(plain, {0, 0, 0, 0}),
         "the file is no compound file"},
        {"cut_short", cut, textAt(plain, {0, 0, 0, 0}),
         "the compound file's directory lies outside the file"},
        {"encrypted", encrypted(plain), textAt(plain, {0, 0, 0, 0}),
         "the workbook is encrypted (FILEPASS)"},
        {"biff5", biff5(plain), textAt(plain, {0, 0, 0, 0}),
         "the workbook is in BIFF5 or older (a Book stream)"},
        {"shared_formula", formula, textAt(formula, {0, 0, 1, 1}),
         "a fill over a shared formula, an array formula or a data table"},
        {"beyond_the_grid", plain, textAt(plain, {70000, 0, 70000, 0}),
         "an edit lies beyond BIFF8's 65,536 rows or 256 columns"},
        {"no_such_sheet", plain, unnamed, "no sheet of the file has the edited sheet's name"},
        {"chart_sheet", charts, chartEdit,
         "an edited sheet is no worksheet (a chart, macro or module sheet)"},
        {"too_many_formats", plain, tooManyFormats(plain),
         "more cell formats than the file has room for (4,050 XFs)"},
    };
}

TEST(XlsRecordSave, SaysWhatTheExportDrops) {
    auto drops = [](const char *name) {
        std::string all;
        for (const std::string &drop : whatTheExportDrops(bytesOf(shared(name))))
            all += drop + "; ";
        return all;
    };
    EXPECT_NE(drops("phpss__chartsheet.xls").find("chart sheets"), std::string::npos);
    EXPECT_NE(drops("phpss__30template.xls").find("notes' authors"), std::string::npos);
    EXPECT_NE(drops("phpss__30template.xls").find("drawings and pictures"), std::string::npos);
    EXPECT_NE(drops("tika__testEXCEL-charts.xls").find("charts"), std::string::npos);
    EXPECT_EQ(drops("xlrd__namesdemo.xls"), "");
    EXPECT_TRUE(whatTheExportDrops(Bytes(100, 0)).empty());
}

class Refusals : public testing::TestWithParam<size_t> {};

TEST_P(Refusals, SayWhy) {
    static const std::vector<Refusal> cases = refusals();
    const Refusal &refusal = cases[GetParam()];
    auto result = saveByRecords(refusal.file, refusal.edits);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << refusal.name;
    EXPECT_EQ(std::get<std::string>(result), refusal.reason) << refusal.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, testing::Range(size_t{0}, size_t{9}));

// A writer broken on purpose: each fault written into a good save is caught.
TEST(XlsRecordSave, CheckCatchesABrokenWriter) {
    Bytes opened = bytesOf(shared("calamine__any_sheets.xls"));
    WorkbookEdits edits = textAt(opened, {100, 0, 140, 3}, u"채움 가나다 1");
    auto result = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(result)) << std::get<std::string>(result);
    const Bytes &good = std::get<RecordSave>(result).file;
    ASSERT_EQ(checkRecordSave(opened, good, edits), std::nullopt);
    Bytes stream = workbookStream(good);
    BiffStream biff(stream);
    auto firstOf = [&](uint16_t type) {
        for (const Record &r : biff.records())
            if (r.type == type)
                return r.offset + 4u;
        return 0u;
    };
    auto lastOf = [&](uint16_t type) {
        uint32_t found = 0;
        for (const Record &r : biff.records())
            if (r.type == type)
                found = r.offset + 4u;
        return found;
    };
    struct Fault {
        const char *name;
        size_t at;
        uint8_t add;
    };
    std::vector<Fault> faults = {
        {"a BOUNDSHEET offset", firstOf(0x0085), 1},
        {"an INDEX offset", firstOf(0x020B) + 16, 2},
        {"a DBCELL offset", lastOf(0x00D7), 4},
        {"the SST count", firstOf(0x00FC) + 4, 1},
        {"an EXTSST offset", firstOf(0x00FF) + 2, 1},
        {"a new cell's string", lastOf(0x00FD) + 6, 1},
    };
    for (const Fault &fault : faults) {
        ASSERT_NE(fault.at, 4u) << fault.name;
        Bytes broken = stream;
        broken[fault.at] = uint8_t(broken[fault.at] + fault.add);
        EXPECT_NE(checkRecordSave(opened, withStream(good, broken), edits), std::nullopt)
            << fault.name;
    }
}

} // namespace

namespace {

void put16(Bytes &to, uint32_t value) {
    to.push_back(uint8_t(value));
    to.push_back(uint8_t(value >> 8));
}

void record(Bytes &to, uint16_t type, const Bytes &data) {
    put16(to, type);
    put16(to, uint32_t(data.size()));
    to.insert(to.end(), data.begin(), data.end());
}

// The smallest BIFF8 workbook: one font, the 16 XFs, one empty sheet.
Bytes tinyWorkbookStream(const Bytes &cells = {}) {
    Bytes s;
    Bytes bof = {0x00, 0x06, 0x05, 0x00, 0xBB, 0x0D, 0xCC, 0x07, 0, 0, 0, 0, 0x06, 0, 0, 0};
    record(s, 0x0809, bof);
    record(s, 0x0042, {0xB0, 0x04});
    record(s, 0x0031,
           {200, 0, 0, 0, 0xFF, 0x7F, 0x90, 0x01, 0, 0, 0, 0, 0, 0, 5, 0, 'A', 'r', 'i', 'a', 'l'});
    for (int i = 0; i < 16; ++i) {
        Bytes xf(20, 0);
        xf[4] = i < 15 ? 0xF5 : 0x01;
        xf[5] = i < 15 ? 0xFF : 0x00;
        xf[6] = 0x20;
        xf[18] = 0xC0;
        xf[19] = 0x20;
        record(s, 0x00E0, xf);
    }
    record(s, 0x0293, {0x00, 0x80, 0x00, 0xFF});
    size_t boundSheet = s.size() + 4;
    record(s, 0x0085, {0, 0, 0, 0, 0, 0, 6, 0, 'S', 'h', 'e', 'e', 't', '1'});
    record(s, 0x000A, {});
    uint32_t sheetAt = uint32_t(s.size());
    for (int k = 0; k < 4; ++k)
        s[boundSheet + size_t(k)] = uint8_t(sheetAt >> (8 * k));
    Bytes sheetBof = bof;
    sheetBof[2] = 0x10;
    record(s, 0x0809, sheetBof);
    record(s, 0x0055, {8, 0});
    record(s, 0x0200, Bytes(14, 0));
    s.insert(s.end(), cells.begin(), cells.end());
    record(s, 0x023E, {0xB6, 0x06, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    record(s, 0x000A, {});
    return s;
}

struct NamedStream {
    std::u16string name;
    Bytes bytes;
};

// A compound file whose streams all lie in the mini stream, the workbook
// stream first and the others after it in their order, packed tight: a
// stream that grows needs new mini sectors, and room for them.
Bytes miniStreamFile(const Bytes &workbook, const std::vector<NamedStream> &others,
                     uint16_t shift = 9) {
    const size_t sector = size_t{1} << shift;
    std::vector<NamedStream> streams{{u"Workbook", workbook}};
    streams.insert(streams.end(), others.begin(), others.end());
    std::vector<uint32_t> firstMini;
    size_t miniTotal = 0;
    for (const NamedStream &stream : streams) {
        firstMini.push_back(uint32_t(miniTotal));
        miniTotal += (stream.bytes.size() + 63) / 64;
    }
    size_t directorySectors = (streams.size() + 1 + sector / 128 - 1) / (sector / 128);
    size_t miniFatSectors = (miniTotal * 4 + sector - 1) / sector;
    size_t containerSectors = (miniTotal * 64 + sector - 1) / sector;
    const uint32_t miniFatAt = uint32_t(1 + directorySectors);
    const uint32_t containerAt = uint32_t(miniFatAt + miniFatSectors);
    Bytes file(sector * (1 + containerAt + containerSectors), 0);
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature, signature + 8, file.begin());
    auto set16 = [&](size_t at, uint32_t v) {
        file[at] = uint8_t(v);
        file[at + 1] = uint8_t(v >> 8);
    };
    auto set32 = [&](size_t at, uint32_t v) {
        set16(at, v);
        set16(at + 2, v >> 16);
    };
    auto at = [&](uint32_t s) { return sector * (s + size_t{1}); };
    set16(0x18, 0x3E);
    set16(0x1A, shift == 9 ? 3 : 4);
    set16(0x1C, 0xFFFE);
    set16(0x1E, shift);
    set32(0x28, shift == 9 ? 0 : uint32_t(directorySectors));
    set16(0x20, 6);
    set32(0x2C, 1);
    set32(0x30, 1);
    set32(0x38, 4096);
    set32(0x3C, miniFatAt);
    set32(0x40, uint32_t(miniFatSectors));
    set32(0x44, 0xFFFFFFFE);
    for (size_t i = 0; i < 109; ++i)
        set32(0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    for (size_t i = 0; i < sector / 4; ++i)
        set32(at(0) + 4 * i, 0xFFFFFFFF);
    auto chainOf = [&](uint32_t first, size_t count) {
        for (uint32_t s = first; s < first + count; ++s)
            set32(at(0) + 4 * s, s + 1 < first + count ? s + 1 : 0xFFFFFFFE);
    };
    set32(at(0), 0xFFFFFFFD);
    chainOf(1, directorySectors);
    chainOf(miniFatAt, miniFatSectors);
    chainOf(containerAt, containerSectors);
    // The tree: each entry's right sibling the next in the directory's order.
    std::vector<uint32_t> order(streams.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = uint32_t(i + 1);
    auto upper = [&](uint32_t id) {
        std::u16string name = streams[id - 1].name;
        for (char16_t &c : name)
            c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
        return std::make_pair(name.size(), name);
    };
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return upper(a) < upper(b); });
    std::vector<uint32_t> right(streams.size() + 1, 0xFFFFFFFF);
    for (size_t i = 0; i + 1 < order.size(); ++i)
        right[order[i]] = order[i + 1];
    auto entry = [&](uint32_t id, const std::u16string &name, uint8_t type, uint32_t child,
                     uint32_t start, size_t size) {
        size_t e = at(1 + id / uint32_t(sector / 128)) + 128 * (id % (sector / 128));
        for (size_t i = 0; i < name.size(); ++i)
            set16(e + 2 * i, name[i]);
        set16(e + 64, uint32_t(2 * name.size() + 2));
        file[e + 66] = type;
        file[e + 67] = 1;
        set32(e + 68, 0xFFFFFFFF);
        set32(e + 72, right[id]);
        set32(e + 76, child);
        file[e + 80] = uint8_t(0x40 + id); // a CLSID and times to keep
        file[e + 100] = uint8_t(0x70 + id);
        set32(e + 116, start);
        set32(e + 120, uint32_t(size));
    };
    entry(0, u"Root Entry", 5, order.front(), containerAt, miniTotal * 64);
    for (uint32_t id = 1; id <= streams.size(); ++id) {
        const NamedStream &stream = streams[id - 1];
        size_t sectors = (stream.bytes.size() + 63) / 64;
        entry(id, stream.name, 2, 0xFFFFFFFF, sectors ? firstMini[id - 1] : 0xFFFFFFFE,
              stream.bytes.size());
        for (size_t k = 0; k < sectors; ++k) {
            uint32_t s = uint32_t(firstMini[id - 1] + k);
            set32(at(miniFatAt) + 4 * s, k + 1 < sectors ? s + 1 : 0xFFFFFFFE);
        }
        std::copy(stream.bytes.begin(), stream.bytes.end(),
                  file.begin() + ptrdiff_t(at(containerAt) + 64 * firstMini[id - 1]));
    }
    for (size_t s = miniTotal; s < miniFatSectors * sector / 4; ++s)
        set32(at(miniFatAt) + 4 * s, 0xFFFFFFFF);
    return file;
}

Bytes tinyCompoundFile(const Bytes &workbook, const Bytes &other, uint16_t shift = 9) {
    return miniStreamFile(workbook, {{u"Other", other}}, shift);
}

Bytes patterned(size_t size, uint8_t step) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * step + 1);
    return bytes;
}

// Summary information and CompObj beside the workbook stream, as the office
// writes them.
std::vector<NamedStream> smallStreamsBeside() {
    return {{u"\x05SummaryInformation", patterned(172, 7)},
            {u"\x01"
             u"CompObj",
             patterned(73, 13)}};
}

Bytes madeSmall() {
    return miniStreamFile(tinyWorkbookStream(), smallStreamsBeside());
}
Bytes madeSmallVersion4() {
    return miniStreamFile(tinyWorkbookStream(), smallStreamsBeside(), 12);
}
// Streams beside it that fill the mini FAT's first sector but for a few.
Bytes madeNearlyFull() {
    std::vector<NamedStream> others = smallStreamsBeside();
    others.push_back({u"\x05"
                      u"DocumentSummaryInformation",
                      patterned(4000, 3)});
    others.push_back({u"Other", patterned(3200, 5)});
    return miniStreamFile(tinyWorkbookStream(), others);
}
Bytes testXls() {
    return bytesOf(TEST_XLS);
}

void fillBelow(SheetEdits &e, int below) {
    e.texts.push_back({{below, 0, below + 199, 2}, u"채움 가나다 1"});
}
std::vector<std::string> fillQueries(int s, int below) {
    return {"text " + std::to_string(s) + " " + cellName(below, 0),
            "text " + std::to_string(s) + " " + cellName(below + 199, 2)};
}
// Rows 10 to 39 of ten columns: out of the mini stream, and back in when
// emptied.
void fillTen(SheetEdits &e, int) {
    e.texts.push_back({{10, 0, 39, 9}, u"채움 가나다 1"});
}
void emptyTen(SheetEdits &e, int) {
    e.texts.push_back({{10, 0, 39, 9}, u""});
}
std::vector<std::string> tenQueries(int s, int) {
    return {"text " + std::to_string(s) + " A11", "text " + std::to_string(s) + " J40"};
}
Bytes madeGrownOut() {
    Bytes opened = madeSmall();
    WorkbookEdits edits;
    edits.sheetNames = {u"Sheet1"};
    fillTen(edits.sheets[0], 0);
    auto saved = saveByRecords(opened, edits);
    return std::holds_alternative<RecordSave>(saved) ? std::get<RecordSave>(saved).file : Bytes{};
}

struct MiniCase {
    const char *name;
    Bytes (*opened)();
    EditKind edit;
    const char *moves;      // where the workbook stream lay, and lies
    bool miniFatGrows;      // a mini FAT sector added for it
    bool readByXlrd = true; // xlrd takes a version 4 file's header for 512 bytes
};

void PrintTo(const MiniCase &kase, std::ostream *out) {
    *out << kase.name;
}

class MiniStream : public testing::TestWithParam<MiniCase> {};

// Where the workbook stream lies after the save, the streams beside it read
// by olefile byte for byte in their own sectors, and the edits by xlrd.
TEST_P(MiniStream, TheWorkbookStreamIsRewrittenWhereItsSizePutsIt) {
    const MiniCase &kase = GetParam();
    Bytes opened = kase.opened();
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(checkRecordSave(opened, opened, {}), std::nullopt);
    TempFolder folder;
    const fs::path before = folder.path() / "before.xls", after = folder.path() / "after.xls";
    write(before, opened);
    Target target = firstWorksheet(opened);
    // Below what the sheet uses, and below the cells the mixed edits write over.
    int used = kase.readByXlrd ? usedRows(before, target.xlrdIndex) : 0;
    ASSERT_GE(used, 0);
    int below = std::max(used + 1, 4);
    WorkbookEdits edits;
    edits.sheetNames = {target.name};
    kase.edit.make(edits.sheets[0], below);
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    write(after, written);
    EXPECT_EQ(run("/usr/bin/python3 " + shellQuoted(OLE_STREAMS) + " " +
                  shellQuoted(before.string()) + " " + shellQuoted(after.string()) + " 2>&1"),
              std::string("workbook ") + kase.moves + "\nothers same\n");
    auto miniFatSectors = [](const Bytes &file) {
        return uint32_t(file[0x40] | file[0x41] << 8 | file[0x42] << 16 | file[0x43] << 24);
    };
    EXPECT_EQ(miniFatSectors(written) > miniFatSectors(opened), kase.miniFatGrows);
    if (std::string(kase.moves) == "regular to mini") {
        // The sectors the old stream leaves free keep nothing of it.
        const CompoundFile openedFile(opened);
        const Bytes old = openedFile.streamBytes(openedFile.workbook());
        ASSERT_GE(old.size(), 1024u);
        const Bytes block(old.begin() + 512, old.begin() + 1024);
        EXPECT_EQ(std::search(written.begin(), written.end(), block.begin(), block.end()),
                  written.end());
    }

    // A writer that touched a stream beside it is caught.
    CompoundFile compound(opened);
    for (const CompoundFile::Entry &entry : compound.entries()) {
        if (entry.type != 2 || entry.offset == compound.workbook().offset || entry.size < 16)
            continue;
        Bytes head = compound.streamBytes(entry);
        head.resize(16);
        auto found = std::search(written.begin(), written.end(), head.begin(), head.end());
        ASSERT_NE(found, written.end());
        Bytes touched = written;
        touched[size_t(found - written.begin())] ^= 0xFF;
        EXPECT_EQ(checkRecordSave(opened, touched, edits),
                  "a stream beside the workbook stream changed");
        break;
    }
    if (!kase.readByXlrd)
        return;
    std::vector<Area> areas;
    for (const auto &t : edits.sheets[0].texts)
        areas.push_back(t.area);
    for (const auto &f : edits.sheets[0].formats)
        areas.push_back(f.area);
    EXPECT_EQ(compared(before, after, target.xlrdIndex, areas, edits.sheets[0]), "same\n");
    std::string expected;
    for (const std::string &line : kase.edit.expected)
        expected += line + "\n";
    EXPECT_EQ(readBack(after, kase.edit.queries(target.xlrdIndex, below)), expected);
}

// A mini stream whose root entry claims more than its sectors hold, or less
// than its streams use: new mini sectors would land on something.
TEST(XlsRecordSave, AMiniStreamOfTheWrongSizeIsRefused) {
    const Bytes good = madeSmall();
    CompoundFile compound(good);
    const size_t at = compound.entries().front().offset + 120;
    const uint32_t workbookSectors = uint32_t((compound.workbook().size + 63) / 64);
    struct Case {
        uint32_t size;
        const char *reason;
    };
    for (const Case &kase :
         {Case{0x7FFFFFC0, "the mini stream is larger than its sectors"},
          Case{64 * (workbookSectors + 1), "a stream lies past the end of the mini stream"}}) {
        Bytes file = good;
        for (size_t k = 0; k < 4; ++k)
            file[at + k] = uint8_t(kase.size >> (8 * k));
        WorkbookEdits edits = textAt(file, {0, 0, 0, 0});
        auto result = saveByRecords(file, edits);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << kase.reason;
        EXPECT_EQ(std::get<std::string>(result), kase.reason);
    }
}

const EditKind kOneText{"one text", textBelow, textBelowQueries, {kKorean, kKorean}};
const EditKind kFill{"fill", fillBelow, fillQueries, {kKorean, kKorean}};

INSTANTIATE_TEST_SUITE_P(
    Cases, MiniStream,
    testing::Values(MiniCase{"Test_xls_one_text", testXls, kOneText, "mini to mini", false},
                    MiniCase{"Test_xls_all_mixed",
                             testXls,
                             {"mixed",
                              mixed,
                              mixedQueries,
                              {kKorean, kKorean, kLines, kLines, "2 2 2 2", "2 1", kColour,
                               "5000 0", "3000 1", "600 0", "255 1"}},
                             "mini to mini",
                             false},
                    MiniCase{"made_stays_in_it", madeSmall, kOneText, "mini to mini", false},
                    MiniCase{"made_grows_out_of_it", madeSmall, kFill, "mini to regular", false},
                    MiniCase{"made_grows_its_mini_fat", madeNearlyFull, kOneText, "mini to mini",
                             true},
                    MiniCase{"made_with_4096_byte_sectors", madeSmallVersion4, kOneText,
                             "mini to mini", false, false},
                    MiniCase{"made_version_4_grows_out", madeSmallVersion4, kFill,
                             "mini to regular", false, false},
                    MiniCase{"shrinks_back_into_it",
                             madeGrownOut,
                             {"emptied", emptyTen, tenQueries, {"empty ", "empty "}},
                             "regular to mini",
                             false}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace

namespace {

uint32_t rk(uint32_t integer) {
    return integer << 2 | 2;
}

// Row 0: a MULRK of 1..5 in A..E; row 1: a formula whose text result "ab"
// is in the STRING after it, then a MULBLANK over B..D.
Bytes cellsOfManyKinds() {
    Bytes cells, row0(16, 0), row1(16, 0);
    row0[4] = 5;
    row0[6] = 255;
    row0[13] = 1;
    row0[14] = 15;
    row1 = row0;
    row1[0] = 1;
    record(cells, 0x0208, row0);
    record(cells, 0x0208, row1);
    Bytes mulrk = {0, 0, 0, 0};
    for (uint32_t n = 1; n <= 5; ++n) {
        put16(mulrk, 15);
        put16(mulrk, rk(n));
        put16(mulrk, rk(n) >> 16);
    }
    put16(mulrk, 4);
    record(cells, 0x00BD, mulrk);
    Bytes formula = {1,    0, 0, 0, 15, 0, 0, 0, 0, 0,    0, 0, 0xFF,
                     0xFF, 0, 0, 0, 0,  0, 0, 3, 0, 0x1E, 5, 0};
    record(cells, 0x0006, formula);
    record(cells, 0x0207, {2, 0, 0, 'a', 'b'});
    record(cells, 0x00BE, {1, 0, 1, 0, 15, 0, 15, 0, 15, 0, 3, 0});
    return cells;
}

TEST(XlsRecordSave, EditsSplitManyCellRecordsAndTakeAFormulasResultAlong) {
    Bytes opened = tinyCompoundFile(tinyWorkbookStream(cellsOfManyKinds()), Bytes(10, 1));
    WorkbookEdits edits;
    edits.sheetNames = {u"Sheet1"};
    SheetEdits &sheet = edits.sheets[0];
    sheet.texts.push_back({{0, 2, 0, 2}, u"middle"}); // C1, inside the MULRK
    sheet.texts.push_back({{1, 0, 1, 0}, u"over the formula"});
    sheet.texts.push_back({{300, 0, 599, 0}, u"enough to leave the mini stream"});
    FormatChange border;
    border.area = {1, 2, 1, 2}; // C2, inside the MULBLANK
    border.borderStyle = 5;
    sheet.formats.push_back(border);
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    EXPECT_EQ(readBack(folder.path() / "after.xls",
                       {"text 0 A1", "text 0 B1", "text 0 C1", "text 0 D1", "text 0 E1",
                        "text 0 A2", "border 0 B2", "border 0 C2", "border 0 D2"}),
              "number 1.0\nnumber 2.0\ntext middle\nnumber 4.0\nnumber 5.0\ntext over the formula\n"
              "0 0 0 0\n5 5 5 5\n0 0 0 0\n");
    // The STRING of the formula went with it: a reader would take it for A2's.
    Bytes stream = workbookStream(written);
    BiffStream biff(stream);
    for (const Record &r : biff.records())
        EXPECT_NE(r.type, 0x0207);
}

TEST(XlsRecordSave, AFillOverAFormulaThatAnchorsAnArrayIsRefused) {
    Bytes cells = cellsOfManyKinds();
    // The formula anchors an array over A2:A3 (ARRAY right after it).
    Bytes array = {1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x1E, 5, 0};
    Bytes formula = {1,    0, 0, 0, 15, 0, 0, 0, 0, 0,    0, 0, 0xF0,
                     0x3F, 0, 0, 0, 0,  0, 0, 3, 0, 0x1E, 5, 0};
    Bytes withArray;
    record(withArray, 0x0006, formula);
    record(withArray, 0x0221, array);
    Bytes opened = tinyCompoundFile(tinyWorkbookStream(withArray), Bytes(10, 1));
    WorkbookEdits edits;
    edits.sheetNames = {u"Sheet1"};
    edits.sheets[0].texts.push_back({{2, 0, 2, 0}, u"x"});
    auto result = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result),
              "a fill over a shared formula, an array formula or a data table");
}

} // namespace

namespace {

// Its BOUNDSHEET points just past its sheet's BOF (xlrd reads no such file;
// the office does): the save keeps that as it found it.
TEST(XlsRecordSave, KeepsABoundSheetThatPointsPastItsBof) {
    Bytes opened = bytesOf(shared("edr__Test_git_issue624.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 1, 1}, u"채움 가나다 1");
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    EXPECT_EQ(recordsLost(opened, written), "");
    Bytes stream = workbookStream(written);
    BiffStream biff(stream);
    ASSERT_EQ(biff.sheets().size(), 1u);
    EXPECT_EQ(biff.sheets()[0].pastBof, 20u);
}

} // namespace

namespace {

// Many new strings, long and short, 8- and 16-bit: the SST goes on over
// CONTINUE records, a string split between two starts again with its
// option byte, and EXTSST indexes them all.
TEST(XlsRecordSave, ManyNewStringsSpanContinueRecords) {
    Bytes opened = bytesOf(shared("xlrd__namesdemo.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 0, 0}, u"x");
    auto &texts = edits.sheets[0].texts;
    texts.clear();
    std::vector<std::u16string> made;
    for (int i = 0; i < 3000; ++i) {
        std::u16string text =
            (i % 3 == 0 ? u"채움 가나다 " : u"plain text ") + std::u16string(size_t(i % 97), u'z');
        for (char c : std::to_string(i))
            text.push_back(char16_t(c));
        made.push_back(text);
        texts.push_back({{1000 + i / 10, i % 10, 1000 + i / 10, i % 10}, text});
    }
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    std::string script = "import sys, xlrd\n"
                         "s = xlrd.open_workbook(sys.argv[1], formatting_info=True)"
                         ".sheet_by_index(int(sys.argv[2]))\n"
                         "for i in range(3000): print(s.cell_value(1000 + i // 10, i % 10))\n";
    std::string expected;
    for (const std::u16string &text : made) {
        for (char16_t c : text) {
            if (c < 0x80) {
                expected.push_back(char(c));
            } else { // the three bytes of UTF-8 for these characters
                expected.push_back(char(0xE0 | c >> 12));
                expected.push_back(char(0x80 | (c >> 6 & 0x3F)));
                expected.push_back(char(0x80 | (c & 0x3F)));
            }
        }
        expected += "\n";
    }
    EXPECT_EQ(run("/usr/bin/python3 -c " + shellQuoted(script) + " " +
                  shellQuoted((folder.path() / "after.xls").string()) + " " +
                  std::to_string(firstWorksheet(opened).xlrdIndex)),
              expected);
    EXPECT_EQ(compared(shared("xlrd__namesdemo.xls"), folder.path() / "after.xls",
                       firstWorksheet(opened).xlrdIndex, {{1000, 0, 1299, 9}}, edits.sheets[0]),
              "same\n");
}

// The whole grid of one sheet, 16,777,216 cells of one text: written and
// read back whole in seconds.
TEST(XlsRecordSave, FillsTheWholeGrid) {
    Bytes opened = bytesOf(shared("calamine__any_sheets.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 65535, 255}, u"채움 가나다 1");
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    EXPECT_EQ(checkRecordSave(opened, std::get<RecordSave>(saved).file, edits), std::nullopt);
}

} // namespace

namespace {

// Merges as the office's live document shows them after the same calls on
// phpss__chartsheet.xls (B1:M1, B2:E2, F2:I2 and J2:M2 merged): an unmerge
// ends each merge whose first cell it holds; a merge meeting another merges
// nothing.
struct MergeCase {
    const char *name;
    std::vector<MergeChange> changes;
    const char *merged; // xlrd's merged_cells of rows 1 to 3, sorted
};

void PrintTo(const MergeCase &merge, std::ostream *out) {
    *out << merge.name;
}

class MergesAsTheOffice : public testing::TestWithParam<MergeCase> {};

TEST_P(MergesAsTheOffice, Read) {
    const MergeCase &merge = GetParam();
    Bytes opened = bytesOf(shared("phpss__chartsheet.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 0, 0});
    edits.sheets[0].texts.clear();
    edits.sheets[0].merges = merge.changes;
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    std::string script = "import sys, xlrd\n"
                         "s = xlrd.open_workbook(sys.argv[1], formatting_info=True)"
                         ".sheet_by_index(int(sys.argv[2]))\n"
                         "print(sorted(m for m in s.merged_cells if m[0] < 3))\n";
    EXPECT_EQ(run("/usr/bin/python3 -c " + shellQuoted(script) + " " +
                  shellQuoted((folder.path() / "after.xls").string()) + " " +
                  std::to_string(firstWorksheet(opened).xlrdIndex)),
              std::string(merge.merged) + "\n");
}

const MergeCase kMergeCases[] = {
    {"unmerge_from_the_first_cell",
     {{{0, 1, 0, 2}, false}},
     "[(1, 2, 1, 5), (1, 2, 5, 9), (1, 2, 9, 13)]"},
    {"unmerge_beside_the_first_cell",
     {{{0, 2, 0, 3}, false}},
     "[(0, 1, 1, 13), (1, 2, 1, 5), (1, 2, 5, 9), (1, 2, 9, 13)]"},
    {"unmerge_from_before_the_first_cell",
     {{{1, 0, 1, 2}, false}},
     "[(0, 1, 1, 13), (1, 2, 5, 9), (1, 2, 9, 13)]"},
    {"merge_over_part_of_a_merge",
     {{{1, 12, 1, 13}, true}},
     "[(0, 1, 1, 13), (1, 2, 1, 5), (1, 2, 5, 9), (1, 2, 9, 13)]"},
    {"merge_around_a_merge",
     {{{0, 0, 0, 13}, true}},
     "[(0, 1, 1, 13), (1, 2, 1, 5), (1, 2, 5, 9), (1, 2, 9, 13)]"},
    {"merge_over_the_last_merge",
     {{{2, 0, 2, 1}, true}, {{2, 0, 2, 2}, true}},
     "[(0, 1, 1, 13), (1, 2, 1, 5), (1, 2, 5, 9), (1, 2, 9, 13), (2, 3, 0, 2)]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MergesAsTheOffice, testing::ValuesIn(kMergeCases),
                         [](const testing::TestParamInfo<MergeCase> &of) {
                             return std::string(of.param.name);
                         });

// A text over a linked cell drops the link and its tooltip, as the office
// does; the file's other links stay.
TEST(XlsRecordSave, AFillDropsTheHyperlinksOfItsCells) {
    Bytes opened = bytesOf(shared("edr__Test_git_issue321.xls"));
    WorkbookEdits edits = textAt(opened, {65, 8, 65, 8}, u"채움 가나다 1");
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    std::string script = "import sys, xlrd\n"
                         "def links(f):\n"
                         "    s = xlrd.open_workbook(f, formatting_info=True).sheet_by_index(0)\n"
                         "    return sorted((h.frowx, h.fcolx, h.url_or_path) for h in "
                         "s.hyperlink_list)\n"
                         "new, old = links(sys.argv[1]), links(sys.argv[2])\n"
                         "print(len(old) > 1, new == [h for h in old if h[:2] != (65, 8)])\n";
    EXPECT_EQ(run("/usr/bin/python3 -c " + shellQuoted(script) + " " +
                  shellQuoted((folder.path() / "after.xls").string()) + " " +
                  shellQuoted(shared("edr__Test_git_issue321.xls").string())),
              "True True\n");
    // The check sees a link left behind: the file as it was, read as if the
    // cell's own text had been written.
    WorkbookEdits same = textAt(opened, {65, 8, 65, 8}, u"manuel.sauceda@bch.hn");
    EXPECT_EQ(checkRecordSave(opened, opened, same), "an edited cell keeps its hyperlink");
}

// The SST's counts agree with the cells of the file however often a cell is
// written: the total with its LABELSST records, the strings with those in use
// (calamine__any_sheets.xls: one string, one cell).
struct StringCase {
    const char *name;
    std::vector<TextFill> texts;
    const char *counts; // cstTotal, cstUnique, LABELSST records
};

void PrintTo(const StringCase &strings, std::ostream *out) {
    *out << strings.name;
}

class SstCounts : public testing::TestWithParam<StringCase> {};

TEST_P(SstCounts, AgreeWithTheCells) {
    const StringCase &strings = GetParam();
    Bytes opened = bytesOf(shared("calamine__any_sheets.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 0, 0});
    edits.sheets[0].texts = strings.texts;
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    Bytes stream = workbookStream(written);
    BiffStream biff(stream);
    uint32_t total = 0, unique = 0, labels = 0;
    for (const Record &r : biff.records()) {
        if (r.type == 0x00FC) {
            total = read32(biff.data(r));
            unique = read32(biff.data(r) + 4);
        }
        labels += r.type == 0x00FD;
    }
    EXPECT_EQ(std::to_string(total) + " " + std::to_string(unique) + " " + std::to_string(labels),
              strings.counts);
}

const StringCase kStringCases[] = {
    {"two_texts_into_one_cell", {{{300, 0, 300, 0}, u"a"}, {{300, 0, 300, 0}, u"b"}}, "2 2 2"},
    {"the_same_text_twice", {{{300, 0, 300, 0}, u"a"}, {{300, 0, 300, 0}, u"a"}}, "2 2 2"},
    {"a_text_then_empty", {{{300, 0, 300, 0}, u"a"}, {{300, 0, 300, 0}, u""}}, "1 1 1"},
    {"part_of_a_fill_written_again",
     {{{300, 0, 301, 3}, u"채움 가나다 1"}, {{300, 1, 301, 1}, u"b"}, {{301, 1, 301, 1}, u"c"}},
     "9 4 9"},
    {"over_a_number", {{{0, 0, 0, 0}, u"a"}, {{0, 0, 0, 0}, u"b"}}, "2 2 2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SstCounts, testing::ValuesIn(kStringCases),
                         [](const testing::TestParamInfo<StringCase> &of) {
                             return std::string(of.param.name);
                         });

// A colour the palette lacks takes a free entry wherever the file's records
// say which are free: SHEETEXT, CF, CF12 and DXF name theirs; only a chart,
// whose colours are not read, leaves the nearest. Then colours tried one
// after another on one cell keep only the last: one XF, one entry.
TEST(XlsRecordSave, AColourTakesAFreePaletteEntry) {
    std::string nearest;
    for (const fs::path &file : sharedWorkbooks()) {
        Bytes opened = bytesOf(file);
        WorkbookEdits edits;
        try {
            edits = textAt(opened, {0, 0, 0, 0});
        } catch (const std::exception &) {
            continue; // not one the writer reads
        }
        edits.sheets[0].texts.clear();
        FormatChange colour;
        colour.area = {3000, 0, 3000, 0};
        colour.background = Rgb{0x0A, 0xC8, 0x1E};
        edits.sheets[0].formats = {colour};
        auto saved = saveByRecords(opened, edits);
        if (std::holds_alternative<std::string>(saved))
            continue;
        if (!std::get<RecordSave>(saved).notes.empty())
            nearest += file.filename().string() + " ";
    }
    // Each of these holds a chart.
    EXPECT_EQ(nearest, "calamine__any_sheets.xls edr__Test_git_issue321.xls phpss__chartsheet.xls "
                       "tika__testEXCEL-charts.xls ");
}

TEST(XlsRecordSave, OnlyTheLastColourOfACellTakesAnXfAndAnEntry) {
    Bytes opened = bytesOf(shared("calamine__issues.xls"));
    WorkbookEdits edits = textAt(opened, {300, 0, 300, 0}, u"채움 가나다 1");
    for (int step = 1; step <= 60; ++step) {
        FormatChange colour;
        colour.area = {300, 0, 300, 0};
        colour.background = Rgb{uint8_t(step * 4), uint8_t(250 - step * 4), 7};
        edits.sheets[0].formats.push_back(colour);
    }
    FormatChange border; // the cell's other change keeps its place
    border.area = {300, 0, 300, 0};
    border.borderStyle = 2;
    border.borderColour = 8;
    edits.sheets[0].formats.insert(edits.sheets[0].formats.begin() + 10, border);
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const RecordSave &save = std::get<RecordSave>(saved);
    EXPECT_EQ(save.notes, std::vector<std::string>{});
    EXPECT_EQ(checkRecordSave(opened, save.file, edits), std::nullopt);
    auto formats = [](const Bytes &file) {
        Bytes stream = workbookStream(file);
        BiffStream biff(stream);
        size_t xfs = 0;
        std::vector<uint8_t> palette;
        for (const Record &r : biff.records()) {
            xfs += r.type == 0x00E0;
            if (r.type == 0x0092)
                palette.assign(biff.data(r), biff.data(r) + r.length);
        }
        return std::pair(xfs, palette);
    };
    auto [xfsBefore, paletteBefore] = formats(opened);
    auto [xfsAfter, paletteAfter] = formats(save.file);
    EXPECT_EQ(xfsAfter, xfsBefore + 1);
    // Of the colours tried, the palette holds the last only.
    std::string tried;
    for (size_t at = 2; at + 4 <= paletteAfter.size(); at += 4)
        for (int step = 1; step <= 60; ++step)
            if (paletteAfter[at] == step * 4 && paletteAfter[at + 1] == 250 - step * 4 &&
                paletteAfter[at + 2] == 7)
                tried += std::to_string(step) + " ";
    EXPECT_EQ(tried, "60 ");
}

// The wrap a line break brings belongs to the text: a cell that holds one
// line, or nothing, after two lines keeps the format it had.
TEST(XlsRecordSave, WrapGoesWithTheTextThatBroughtIt) {
    const Bytes opened = bytesOf(shared("calamine__issues.xls"));
    auto xfsOf = [](const Bytes &file) {
        const Bytes stream = workbookStream(file);
        const BiffStream biff(stream);
        return std::count_if(biff.records().begin(), biff.records().end(),
                             [](const Record &r) { return r.type == 0x00E0; });
    };
    for (const std::u16string after : {u"", u"one line"}) {
        WorkbookEdits edits = textAt(opened, {300, 0, 310, 3}, u"첫째 줄 1\n둘째 줄");
        edits.sheets[0].texts.push_back({{300, 0, 310, 3}, after});
        auto saved = saveByRecords(opened, edits);
        ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
        const Bytes &file = std::get<RecordSave>(saved).file;
        EXPECT_EQ(checkRecordSave(opened, file, edits), std::nullopt);
        EXPECT_EQ(xfsOf(file), xfsOf(opened)) << "after \"" << after.size() << "\" characters";
    }
}

// A fill over the whole of each shared formula takes its cells, SHRFMLA and
// all; over part of one the save is refused (Refusals).
TEST(XlsRecordSave, AFillOverAWholeSharedFormulaReplacesIt) {
    Bytes opened = bytesOf(shared("edr__Test_Issue_11573_BlankValues.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 60, 10}, u"채움 가나다 1");
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    auto count = [](const Bytes &file, uint16_t type) {
        Bytes stream = workbookStream(file);
        BiffStream biff(stream);
        size_t found = 0;
        for (const Record &r : biff.records())
            found += r.type == type;
        return found;
    };
    EXPECT_GT(count(opened, 0x04BC), 0u);
    EXPECT_EQ(count(written, 0x04BC), 0u);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    std::string script = "import sys, xlrd\n"
                         "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(int(sys.argv[2]))\n"
                         "print(all(s.cell_value(r, c) == u\"\\ucc44\\uc6c0 \\uac00\\ub098\\ub2e4 "
                         "1\" for r in range(61) "
                         "for c in range(11)))\n";
    EXPECT_EQ(run("/usr/bin/python3 -c " + shellQuoted(script) + " " +
                  shellQuoted((folder.path() / "after.xls").string()) + " " +
                  std::to_string(firstWorksheet(opened).xlrdIndex)),
              "True\n");
}

// The live results of a sheet's formulas as the file caches them: the
// office's after an open that changed nothing.
std::map<std::pair<int32_t, int32_t>, FormulaResult> cachedResults(const Bytes &file) {
    Bytes stream = workbookStream(file);
    BiffStream biff(stream);
    const auto &records = biff.records();
    const Substream &sheet = biff.substreams()[1];
    std::map<std::pair<int32_t, int32_t>, FormulaResult> results;
    for (size_t i = sheet.first; i <= sheet.last; ++i) {
        if (records[i].type != 0x0006)
            continue;
        const uint8_t *d = biff.data(records[i]);
        std::pair<int32_t, int32_t> cell{read16(d), read16(d + 2)};
        if (read16(d + 12) != 0xFFFF) {
            double number = 0;
            std::memcpy(&number, d + 6, 8);
            results[cell].value = number;
        } else if (d[6] == 1) {
            results[cell].value = double(d[8]);
        } else if (d[6] == 3) {
            results[cell].value = std::u16string();
        } else if (d[6] == 0) {
            size_t k = i + 1;
            while (records[k].type != 0x0207)
                ++k;
            results[cell].value = *stringRecordText(biff.data(records[k]), records[k].length);
        }
    }
    return results;
}

// A formula whose result the live document shows changed gets that result
// in the file (phpss__formulas.xls: A1 FALSE, A3 an error, E4 "abcdef", F4
// 32); one showing an error where the file holds a value is refused.
struct ResultCase {
    const char *name;
    std::pair<int32_t, int32_t> cell;
    std::optional<FormulaResult> live; // none: an error
    const char *reads;                 // xlrd's (ctype, value), or the refusal
};

void PrintTo(const ResultCase &result, std::ostream *out) {
    *out << result.name;
}

class FormulaResults : public testing::TestWithParam<ResultCase> {};

TEST_P(FormulaResults, ReadAsTheLiveDocument) {
    const ResultCase &result = GetParam();
    Bytes opened = bytesOf(shared("phpss__formulas.xls"));
    WorkbookEdits edits = textAt(opened, {300, 0, 300, 0}, u"채움 가나다 1");
    SheetEdits &sheet = edits.sheets[0];
    sheet.formulaResultsRead = true;
    sheet.formulaResults = cachedResults(opened);
    if (result.live)
        sheet.formulaResults[result.cell] = *result.live;
    else
        sheet.formulaResults.erase(result.cell);
    if (result.live) {
        // As the workbook hands them in: only the result the edits changed.
        WorkbookEdits changed = edits;
        changed.sheets[0].formulaResultsRead = false;
        changed.sheets[0].formulaResults = {{result.cell, *result.live}};
        auto alone = saveByRecords(opened, changed);
        ASSERT_TRUE(std::holds_alternative<RecordSave>(alone));
        auto whole = saveByRecords(opened, edits);
        ASSERT_TRUE(std::holds_alternative<RecordSave>(whole));
        EXPECT_EQ(std::get<RecordSave>(alone).file, std::get<RecordSave>(whole).file);
        EXPECT_EQ(checkRecordSave(opened, std::get<RecordSave>(alone).file, changed), std::nullopt);
    }
    auto saved = saveByRecords(opened, edits);
    if (std::holds_alternative<std::string>(saved)) {
        EXPECT_EQ(std::get<std::string>(saved), result.reads);
        return;
    }
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    std::string script = "import sys, xlrd\n"
                         "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                         "c = s.cell(int(sys.argv[2]), int(sys.argv[3]))\n"
                         "print((c.ctype, c.value))\n";
    EXPECT_EQ(run("/usr/bin/python3 -c " + shellQuoted(script) + " " +
                  shellQuoted((folder.path() / "after.xls").string()) + " " +
                  std::to_string(result.cell.first) + " " + std::to_string(result.cell.second)),
              std::string(result.reads) + "\n");
    // The check sees a stale result: the file as it was against the new one.
    if (result.live) {
        EXPECT_EQ(checkRecordSave(opened, opened, edits),
                  "a formula's result reads otherwise than the live document shows");
    }
}

const ResultCase kResultCases[] = {
    {"text_changed", {3, 4}, FormulaResult{u"xyz 채움"}, "(1, 'xyz 채움')"},
    {"number_changed", {3, 5}, FormulaResult{7.25}, "(2, 7.25)"},
    {"number_to_text", {3, 5}, FormulaResult{u"abc"}, "(1, 'abc')"},
    {"text_to_number", {3, 4}, FormulaResult{3.0}, "(2, 3.0)"},
    {"text_to_empty", {3, 4}, FormulaResult{u""}, "(1, '')"},
    {"truth_flipped", {0, 0}, FormulaResult{1.0}, "(4, 1)"},
    {"truth_to_number", {0, 0}, FormulaResult{5.0}, "(2, 5.0)"},
    {"error_to_number", {2, 0}, FormulaResult{1.5}, "(2, 1.5)"},
    {"value_to_error",
     {3, 5},
     std::nullopt,
     "a formula shows a result its record cannot hold exactly"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormulaResults, testing::ValuesIn(kResultCases),
                         [](const testing::TestParamInfo<ResultCase> &of) {
                             return std::string(of.param.name);
                         });

// More merges than one MERGEDCELLS record holds, and one taken away.
TEST(XlsRecordSave, MergesGoOverSeveralRecords) {
    Bytes opened = bytesOf(shared("phpss__30template.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 0, 0}, u"x");
    SheetEdits &sheet = edits.sheets[0];
    sheet.texts.clear();
    for (int i = 0; i < 1100; ++i)
        sheet.merges.push_back({{2000 + i, 0, 2000 + i, 1}, true});
    sheet.merges.push_back({{2000, 0, 2000, 1}, false});
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    int index = firstWorksheet(opened).xlrdIndex;
    // The new ones but the one taken away, and the file's own still there.
    std::string script = "import sys, xlrd\n"
                         "def merges(f): return xlrd.open_workbook(f, formatting_info=True)"
                         ".sheet_by_index(int(sys.argv[3])).merged_cells\n"
                         "m, old = merges(sys.argv[1]), merges(sys.argv[2])\n"
                         "print(len([a for a in m if a[0] >= 2000]), (2000, 2001, 0, 2) in m, "
                         "(2001, 2002, 0, 2) in m, len(old) > 0 and all(a in m for a in old))\n";
    EXPECT_EQ(run("/usr/bin/python3 -c " + shellQuoted(script) + " " +
                  shellQuoted((folder.path() / "after.xls").string()) + " " +
                  shellQuoted(shared("phpss__30template.xls").string()) + " " +
                  std::to_string(index)),
              "1099 False True True\n");
    Bytes stream = workbookStream(written);
    BiffStream biff(stream);
    size_t records = 0;
    for (const Record &r : biff.records())
        records += r.type == 0x00E5;
    EXPECT_EQ(records, 2u);
}

} // namespace

namespace {

// A stream grown past what the header's 109 FAT sectors cover: the file
// gets a DIFAT sector, and xlrd follows it.
TEST(XlsRecordSave, AGrownStreamGetsFatAndDifatSectors) {
    Bytes opened = bytesOf(shared("calamine__any_sheets.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 2099, 255}, u"채움 가나다 1");
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    auto field = [&](size_t at) {
        return uint32_t(written[at] | written[at + 1] << 8 | written[at + 2] << 16);
    };
    EXPECT_GT(field(0x2C), 109u); // FAT sectors
    EXPECT_EQ(field(0x48), 1u);   // DIFAT sectors
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    EXPECT_EQ(readBack(folder.path() / "after.xls", {"text 0 IV2100", "text 0 A1"}),
              "text 채움 가나다 1\ntext 채움 가나다 1\n");
}

} // namespace

namespace {

// Two streams over the same sectors: writing one would change the other.
TEST(XlsRecordSave, SectorsInTwoStreamsAreRefused) {
    Bytes opened = tinyCompoundFile(tinyWorkbookStream(), Bytes(100, 7));
    // The other stream's two mini sectors: the workbook stream's last two.
    uint32_t shared = uint32_t((tinyWorkbookStream().size() + 63) / 64 - 2);
    size_t otherStart = 2 * 512 + 2 * 128 + 116;
    for (size_t k = 0; k < 4; ++k)
        opened[otherStart + k] = uint8_t(shared >> (8 * k));
    WorkbookEdits edits;
    edits.sheetNames = {u"Sheet1"};
    edits.sheets[0].texts.push_back({{0, 0, 199, 2}, u"x"});
    auto result = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "the compound file's mini stream chains overlap");
}

} // namespace

namespace {

// A new XF keeps its old XF's XFEXT (full colours, themes) but for what the
// change replaced: a new fill drops the old one's fill colours (this file's
// first row has cells whose XFEXT holds one).
TEST(XlsRecordSave, NewFormatsKeepTheirXfExtButWhatChanged) {
    Bytes opened = bytesOf(shared("phpss__30template.xls"));
    WorkbookEdits edits = textAt(opened, {0, 0, 0, 0}, u"x");
    SheetEdits &sheet = edits.sheets[0];
    sheet.texts.clear();
    FormatChange change;
    change.area = {0, 0, 3, 3};
    change.background = Rgb{0x12, 0x34, 0x56};
    sheet.formats.push_back(change);
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    auto xfExts = [](const Bytes &file) {
        Bytes stream = workbookStream(file);
        BiffStream biff(stream);
        std::map<uint16_t, std::set<uint16_t>> types; // XF index -> its properties
        size_t xfs = 0;
        for (const Record &r : biff.records()) {
            const uint8_t *d = biff.data(r);
            xfs += r.type == 0x00E0;
            if (r.type != 0x087D)
                continue;
            auto &of = types[uint16_t(d[14] | d[15] << 8)];
            for (size_t at = 20; at + 4 <= r.length; at += size_t(d[at + 2] | d[at + 3] << 8))
                of.insert(uint16_t(d[at] | d[at + 1] << 8));
        }
        return std::pair(xfs, types);
    };
    auto [oldCount, before] = xfExts(opened);
    auto [newCount, after] = xfExts(written);
    ASSERT_GT(newCount, oldCount);
    size_t carried = 0;
    for (const auto &[xf, properties] : after) {
        if (xf < oldCount) {
            EXPECT_EQ(properties, before[xf]);
            continue;
        }
        ++carried;
        EXPECT_LT(xf, newCount);
        EXPECT_EQ(properties.count(4), 0u) << "the old fill colour came along";
    }
    EXPECT_GT(carried, 0u);
}

} // namespace

namespace {

// A width inside a COLINFO over several columns splits it; the rest of the
// range keeps its width.
TEST(XlsRecordSave, AWidthSplitsAColumnRange) {
    fs::path file = shared("phpss__30template.xls"); // COLINFO over D:E
    Bytes opened = bytesOf(file);
    WorkbookEdits edits = textAt(opened, {0, 0, 0, 0}, u"x");
    edits.sheets[0].texts.clear();
    edits.sheets[0].columnWidths[3] = 6000;
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    int index = firstWorksheet(opened).xlrdIndex;
    std::string s = std::to_string(index);
    EXPECT_EQ(readBack(folder.path() / "after.xls", {"width " + s + " 3"}), "6000 0\n");
    EXPECT_EQ(readBack(folder.path() / "after.xls", {"width " + s + " 4"}),
              readBack(file, {"width " + s + " 4"}));
    EXPECT_EQ(compared(file, folder.path() / "after.xls", index, {}, edits.sheets[0]), "same\n");
}

} // namespace

namespace {

// What the file itself breaks is refused before anything is written, with
// what does not hold: a DBCELL that points nowhere, a MULBLANK whose last
// column disagrees with its length.
TEST(XlsRecordSave, AFileThatBreaksItsOwnRecordsIsRefused) {
    Bytes plain = bytesOf(shared("calamine__issues.xls"));
    Bytes stream = workbookStream(plain);
    {
        BiffStream biff(stream);
        for (const Record &r : biff.records())
            if (r.type == 0x00D7 && r.length >= 6) {
                stream[r.offset + 8] = uint8_t(stream[r.offset + 8] + 3); // a row's first cell
                break;
            }
    }
    Bytes brokenDbCell = withStream(plain, stream);
    auto result = saveByRecords(brokenDbCell, textAt(brokenDbCell, {0, 0, 0, 0}));
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result),
              "the file's own offsets do not hold: a DBCELL does not point at a row's first cell");

    Bytes cells;
    record(cells, 0x00BE, {0, 0, 1, 0, 15, 0, 15, 0, 15, 0, 9, 0}); // B1:D1, but says J
    Bytes badMulBlank = tinyCompoundFile(tinyWorkbookStream(cells), Bytes(10, 1));
    WorkbookEdits edits;
    edits.sheetNames = {u"Sheet1"};
    edits.sheets[0].texts.push_back({{300, 0, 599, 0}, u"x"});
    result = saveByRecords(badMulBlank, edits);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "a MULRK or MULBLANK record is malformed");
}

} // namespace

namespace {

// A row's cells written over the columns they use alone: records at the
// grid's first and last columns, MULRK and MULBLANK runs cut at either end,
// rows emptied, rows of formats alone, and a row built again at another
// width in the same place of a later block of rows.
Bytes rowRecordOf(uint16_t row, uint16_t first, uint16_t last) {
    Bytes data(16, 0);
    data[0] = uint8_t(row);
    data[1] = uint8_t(row >> 8);
    data[2] = uint8_t(first);
    data[3] = uint8_t(first >> 8);
    data[4] = uint8_t(last);
    data[5] = uint8_t(last >> 8);
    data[6] = 255;
    data[13] = 1;
    data[14] = 15;
    return data;
}
Bytes numberAt(uint16_t row, uint16_t column, uint32_t value) {
    Bytes data;
    put16(data, row);
    put16(data, column);
    put16(data, 15);
    put16(data, rk(value));
    put16(data, rk(value) >> 16);
    return data;
}
// Numbers 1, 2, ... from `first` on, in one MULRK.
Bytes mulRk(uint16_t row, uint16_t first, uint16_t count) {
    Bytes data;
    put16(data, row);
    put16(data, first);
    for (uint32_t n = 1; n <= count; ++n) {
        put16(data, 15);
        put16(data, rk(n));
        put16(data, rk(n) >> 16);
    }
    put16(data, uint32_t(first + count - 1));
    return data;
}
Bytes mulBlank(uint16_t row, uint16_t first, uint16_t count) {
    Bytes data;
    put16(data, row);
    put16(data, first);
    for (uint16_t k = 0; k < count; ++k)
        put16(data, 15);
    put16(data, uint32_t(first + count - 1));
    return data;
}

Bytes edgeCells() { // A1 and IV1
    Bytes cells;
    record(cells, 0x0208, rowRecordOf(0, 0, 256));
    record(cells, 0x027E, numberAt(0, 0, 1));
    record(cells, 0x027E, numberAt(0, 255, 2));
    return cells;
}
Bytes runAtTheEnd() { // IR1:IV1, 1 to 5
    Bytes cells;
    record(cells, 0x0208, rowRecordOf(0, 251, 256));
    record(cells, 0x00BD, mulRk(0, 251, 5));
    return cells;
}
Bytes runAtTheStart() { // A1:E1, 1 to 5; B2:D2 blank
    Bytes cells;
    record(cells, 0x0208, rowRecordOf(0, 0, 5));
    record(cells, 0x0208, rowRecordOf(1, 1, 4));
    record(cells, 0x00BD, mulRk(0, 0, 5));
    record(cells, 0x00BE, mulBlank(1, 1, 3));
    return cells;
}
Bytes noCells() {
    return {};
}

FormatChange borderOver(Area area) {
    FormatChange change;
    change.area = area;
    change.borderStyle = 2;
    return change;
}

struct WindowCase {
    const char *name;
    Bytes (*cells)();
    std::vector<TextFill> texts;
    std::vector<FormatChange> formats;
    std::vector<std::string> queries;
    std::string expected;
};
void PrintTo(const WindowCase &window, std::ostream *out) {
    *out << window.name;
}

// Each ROW's first and last column (one past) as its row's cell records
// have them (no cells: both the same), or what disagrees.
std::string rowSpansDisagree(const Bytes &file) {
    Bytes stream = workbookStream(file);
    BiffStream biff(stream);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> said, used;
    for (const Record &r : biff.records()) {
        const uint8_t *d = stream.data() + r.offset + 4;
        auto at = [&](size_t k) { return uint32_t(d[k] | d[k + 1] << 8); };
        if (r.type == 0x0208)
            said[at(0)] = {at(2), at(4)};
        else if (isCellRecord(r.type)) {
            bool many = r.type == 0x00BD || r.type == 0x00BE;
            auto &span = used.try_emplace(at(0), 256u, 0u).first->second;
            span.first = std::min(span.first, at(2));
            span.second = std::max(span.second, (many ? at(r.length - 2) : at(2)) + 1);
        }
    }
    std::string faults;
    for (const auto &[row, span] : said) {
        auto found = used.find(row);
        bool agree = found == used.end() ? span.first == span.second : span == found->second;
        if (!agree)
            faults += "row " + std::to_string(row) + ": ROW says " + std::to_string(span.first) +
                      ".." + std::to_string(span.second) + ", cells " +
                      (found == used.end() ? std::string("none")
                                           : std::to_string(found->second.first) + ".." +
                                                 std::to_string(found->second.second)) +
                      "; ";
    }
    return faults;
}

const WindowCase kWindowCases[] = {
    {"TextBetweenTheFirstAndLastColumns",
     edgeCells,
     {{{0, 12, 0, 12}, u"x"}},
     {},
     {"cells 0 A1 IV1"},
     "number 1.0 x1 | empty  x11 | text x x1 | empty  x242 | number 2.0 x1\n"},
    {"TextInTheLastColumnOnly",
     edgeCells,
     {{{0, 255, 0, 255}, u"x"}},
     {},
     {"cells 0 A1 IV1"},
     "number 1.0 x1 | empty  x254 | text x x1\n"},
    {"EmptiedFirstColumn",
     edgeCells,
     {{{0, 0, 0, 0}, u""}},
     {},
     {"cells 0 A1 IV1"},
     "empty  x255 | number 2.0 x1\n"},
    {"RunAtTheEndCutInTheMiddle",
     runAtTheEnd,
     {{{0, 253, 0, 253}, u"x"}},
     {},
     {"cells 0 IR1 IV1"},
     "number 1.0 x1 | number 2.0 x1 | text x x1 | number 4.0 x1 | number 5.0 x1\n"},
    {"RunAtTheEndEmptiedAtItsEnd",
     runAtTheEnd,
     {{{0, 254, 0, 255}, u""}},
     {},
     {"cells 0 IR1 IV1"},
     "number 1.0 x1 | number 2.0 x1 | number 3.0 x1 | empty  x2\n"},
    {"RunAtTheStartEmptiedAtItsStart",
     runAtTheStart,
     {{{0, 0, 1, 1}, u""}},
     {},
     {"cells 0 A1 E1", "cells 0 A2 E2"},
     "empty  x2 | number 3.0 x1 | number 4.0 x1 | number 5.0 x1\nempty  x5\n"},
    {"RunsEmptiedWhole",
     runAtTheStart,
     {{{0, 0, 1, 255}, u""}},
     {},
     {"cells 0 A1 IV2"},
     "empty  x512\n"},
    {"BorderInsideABlankRunAndInTheLastColumn",
     runAtTheStart,
     {},
     {borderOver({1, 2, 1, 2}), borderOver({1, 255, 1, 255})},
     {"border 0 B2", "border 0 C2", "border 0 D2", "border 0 IV2", "border 0 IU2"},
     "0 0 0 0\n2 2 2 2\n0 0 0 0\n2 2 2 2\n0 0 0 0\n"},
    {"BorderOverTheLastOfARun",
     runAtTheEnd,
     {},
     {borderOver({0, 255, 0, 255})},
     {"cells 0 IR1 IV1", "border 0 IU1", "border 0 IV1"},
     "number 1.0 x1 | number 2.0 x1 | number 3.0 x1 | number 4.0 x1 | number 5.0 x1\n"
     "0 0 0 0\n2 2 2 2\n"},
    {"FormatsAloneAtBothEnds",
     noCells,
     {},
     {borderOver({0, 0, 0, 0}), borderOver({0, 255, 0, 255})},
     {"border 0 A1", "border 0 B1", "border 0 IV1"},
     "2 2 2 2\n0 0 0 0\n2 2 2 2\n"},
    // Rows 0 and 32 are each the first of their block of 32: the second is
    // built where the first was.
    {"WideRowThenNarrowRowInItsPlace",
     noCells,
     {{{0, 0, 0, 255}, u"wide"}, {{32, 1, 32, 1}, u"narrow"}},
     {},
     {"cells 0 A33 IV33"},
     "empty  x1 | text narrow x1 | empty  x254\n"},
    {"NarrowRowThenWideRowInItsPlace",
     noCells,
     {{{0, 1, 0, 1}, u"narrow"}, {{32, 0, 32, 255}, u"wide"}},
     {},
     {"cells 0 A1 IV1", "cells 0 A33 IV33"},
     "empty  x1 | text narrow x1 | empty  x254\ntext wide x256\n"},
};

class RowWindows : public testing::TestWithParam<WindowCase> {};

TEST_P(RowWindows, CellsAndRowSpansReadAsEdited) {
    const WindowCase &window = GetParam();
    Bytes opened = tinyCompoundFile(tinyWorkbookStream(window.cells()), Bytes(10, 1));
    WorkbookEdits edits;
    edits.sheetNames = {u"Sheet1"};
    edits.sheets[0].texts = window.texts;
    edits.sheets[0].formats = window.formats;
    auto saved = saveByRecords(opened, edits);
    ASSERT_TRUE(std::holds_alternative<RecordSave>(saved)) << std::get<std::string>(saved);
    const Bytes &written = std::get<RecordSave>(saved).file;
    EXPECT_EQ(checkRecordSave(opened, written, edits), std::nullopt);
    EXPECT_EQ(rowSpansDisagree(written), "");
    TempFolder folder;
    write(folder.path() / "after.xls", written);
    EXPECT_EQ(readBack(folder.path() / "after.xls", window.queries), window.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowWindows, testing::ValuesIn(kWindowCases),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
