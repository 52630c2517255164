// Which formula cells read what the calls wrote. The office's own question
// for a cell's precedents names a cell of another sheet as one of the
// cell's own sheet and passes over INDIRECT and OFFSET, so each formula's
// references are read from its tokens, a name's from the name's. A formula
// whose references come from values (INDIRECT, OFFSET) may read anything.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <vector>

#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include "xls/edits.h"

namespace sheetlink {

struct SheetCell {
    int32_t sheet = 0, row = 0, column = 0;
    auto operator<=>(const SheetCell &) const = default;
};

// Of `candidates`, formula cells of `document` (its `sheets` by index), those
// that read a cell a text of `edits` went into, directly or through another
// of them.
std::set<SheetCell>
formulasReadingEdits(const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document,
                     const std::vector<css::uno::Reference<css::sheet::XSpreadsheet>> &sheets,
                     const std::vector<SheetCell> &candidates, const xls::WorkbookEdits &edits);

} // namespace sheetlink
