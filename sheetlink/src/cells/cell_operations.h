// The cell operations on one worksheet; arguments already checked for form,
// and the change started (RangeCursor::startChange, in changeRange).
#pragma once

#include <cstdint>
#include <string>

#include <com/sun/star/sheet/XSpreadsheet.hpp>

#include "cells/cell_reference.h"
#include "cells/range_cursor.h"

namespace sheetlink {

// The longest text a cell can hold in a workbook file.
constexpr sal_Int32 kMaxCellText = 32767;

void fillWithText(RangeCursor &, const CellRange &, const rtl::OUString &);
rtl::OUString displayedText(RangeCursor &, const CellAddress &);
void setColumnWidthAndRowHeight(RangeCursor &, const CellRange &, int32_t widthTwips,
                                int32_t heightTwips);
// weight: 0 none, 1 hairline, 2 thin, 3 medium, 4 thick
void setAllBorders(RangeCursor &, const CellRange &, int32_t weight);
enum class Axis { Horizontal, Vertical };
// value: 1 centre, 2 left or top, 3 right or bottom
void setAlignment(RangeCursor &, const CellRange &, Axis, int32_t value);
void setBackground(RangeCursor &, const CellRange &, int32_t red, int32_t green, int32_t blue);
void setMerged(RangeCursor &, const CellRange &, bool merge);

} // namespace sheetlink
