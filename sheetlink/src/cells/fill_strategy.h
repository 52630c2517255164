// How a fill keeps row heights right at the least cost: the office
// measures a text cell by cell, slowly for one that mixes scripts or breaks
// lines, so a text that every cell of a range gets is measured once where
// that pays.
#pragma once

#include <rtl/ustring.hxx>

#include "cells/cell_reference.h"
#include "cells/range_cursor.h"

namespace sheetlink {

// Every cell of the range gets the text; row heights stay in the office's
// care, and it leaves alone those sized by hand.
void fill(RangeCursor &, const CellRange &, const rtl::OUString &);

// Unmerges the range; when its cells all hold the one text, as after a
// fill, the rows are measured as a fill's are.
void unmergeMeasuringOnce(RangeCursor &, const CellRange &);

} // namespace sheetlink
