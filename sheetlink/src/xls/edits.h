// What the library's calls did to a workbook, in BIFF8 terms: what the save
// by records (record_save.h) writes into the workbook's own records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sheetlink::xls {

using Bytes = std::vector<uint8_t>;

// Zero-based, first and last inclusive.
struct Area {
    int32_t firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
};

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
};

// A change of cell format over an area, put over each cell's own XF.
struct FormatChange {
    Area area;
    std::optional<uint8_t> borderStyle;  // all four sides, BIFF8 line style
    std::optional<uint8_t> borderColour; // palette index of those lines
    std::optional<uint8_t> horizontal;   // BIFF8 alc
    std::optional<uint8_t> vertical;     // BIFF8 alcV
    std::optional<Rgb> background;       // a solid fill of this colour
};

struct TextFill {
    Area area;
    std::u16string text; // every cell of the area gets it, as a string cell
};

struct MergeChange {
    Area area;
    // As the office does it: a merge over a cell of another merge merges
    // nothing; false: every merge whose first cell lies in the area goes.
    bool merge = true;
};

struct RowState {
    uint16_t heightTwips = 0;
    bool hidden = false;
    bool customHeight = false;
};

// A formula cell's result as the live document shows it: a number (truth
// values as 0 or 1) or a text.
struct FormulaResult {
    std::variant<double, std::u16string> value;
};

// What the calls did to one sheet (its index among the workbook's sheets,
// BOUNDSHEET order), in call order where order matters.
struct SheetEdits {
    std::vector<TextFill> texts;
    std::vector<FormatChange> formats;
    std::vector<MergeChange> merges;
    std::map<int32_t, uint16_t> columnWidths; // COLINFO width, 1/256 of a digit
    std::map<int32_t, bool> columnsHidden;    // of columnWidths: hidden (width kept for later)
    std::map<int32_t, RowState> rows;         // every row whose state a call may have changed
    // Formula cells, by (row, column), with their live results: a cached
    // result that differs is rewritten (or the save refused); any other
    // formula keeps its own. Where formulaResultsRead, every formula cell of
    // the sheet is here but those that show an error: a cached result other
    // than an error is then stale (refuse).
    std::map<std::pair<int32_t, int32_t>, FormulaResult> formulaResults;
    bool formulaResultsRead = false;
};

struct WorkbookEdits {
    std::map<int32_t, SheetEdits> sheets;
    // The office's sheets in its order, by name: a key of `sheets` indexes
    // this, and names the BOUNDSHEET to edit (none of that name: refuse).
    std::vector<std::u16string> sheetNames;
};

} // namespace sheetlink::xls
