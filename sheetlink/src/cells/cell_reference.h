// A1 cell references, parsed without the office so that no text reaches it
// to be interpreted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sheetlink {

struct CellAddress {
    int32_t column = 0; // 0 = A
    int32_t row = 0;    // 0 = row 1
    bool operator==(const CellAddress &) const = default;
};

struct CellRange {
    CellAddress first; // top left
    CellAddress last;  // bottom right
    int64_t cellCount() const {
        return int64_t(last.column - first.column + 1) * (last.row - first.row + 1);
    }
    bool operator==(const CellRange &) const = default;
};

// The largest sheet a workbook can hold, in columns and rows.
struct SheetLimits {
    int32_t columns = 0;
    int32_t rows = 0;
};

// "B7", "$b$7", "b$7": letters, then digits, each optionally behind one '$'.
// Nothing else is accepted. The cell must lie inside `limits`.
std::optional<CellAddress> parseCellReference(std::string_view text, SheetLimits limits);

// The rectangle with `start` and `end` as corners, in either order.
std::optional<CellRange> parseCellRange(std::string_view start, std::string_view end,
                                        SheetLimits limits);

// A first-last span of rows or of columns.
using LineSpan = std::pair<int32_t, int32_t>;

// The spans from `from` to `to` that none of `covered` covers.
std::vector<LineSpan> uncovered(int32_t from, int32_t to, std::vector<LineSpan> covered);

} // namespace sheetlink
