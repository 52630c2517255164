// The office's upkeep of row heights, which every change of cells may
// start: holding it over a change, and what in a format may break lines.
#pragma once

#include <com/sun/star/beans/XPropertySet.hpp>

#include "cells/cell_reference.h"
#include "cells/range_cursor.h"

namespace sheetlink {

// Holds the office's upkeep of row heights while it lives, for a change
// that leaves every row as high as it should be. The office counts holds,
// so they nest.
class RowHeightsHeld {
public:
    RowHeightsHeld(RangeCursor &cursor, bool hold);
    ~RowHeightsHeld();
    RowHeightsHeld(const RowHeightsHeld &) = delete;
    RowHeightsHeld &operator=(const RowHeightsHeld &) = delete;

private:
    css::uno::Reference<css::beans::XPropertySet> settings_;
};

// Whether any cell of the range may be justified as a block, which wraps.
bool mayBeJustifiedAsBlock(RangeCursor &, const CellRange &);

} // namespace sheetlink
