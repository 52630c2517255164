/*
 * Switches the office's automatic row heights off for as long as a holding object lives, and tells
 * whether a range may contain block-justified cells.
 */
#include "cells/row_heights.h"

#include <com/sun/star/table/CellHoriJustify.hpp>

using namespace css;

namespace sheetlink {

RowHeightsHeld::RowHeightsHeld(RangeCursor &cursor, bool hold)
    : settings_(hold ? cursor.documentSettings() : nullptr) {
    if (settings_.is())
        settings_->setPropertyValue("IsAdjustHeightEnabled", uno::Any(false));
}

// An exception leaving a destructor would end the program, so it stops here.
RowHeightsHeld::~RowHeightsHeld() {
    try {
        if (settings_.is())
            settings_->setPropertyValue("IsAdjustHeightEnabled", uno::Any(true));
    } catch (const uno::Exception &) {
        // the office is gone, and its document with it
    }
}

bool mayBeJustifiedAsBlock(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    // Cells that differ have no single value to read, so the answer is the cautious yes.
    if (cursor.cursorStates()->getPropertyState("HoriJustify") ==
        beans::PropertyState_AMBIGUOUS_VALUE)
        return true;
    table::CellHoriJustify now = table::CellHoriJustify_STANDARD;
    cursor.cursorProperties()->getPropertyValue("HoriJustify") >>= now;
    return now == table::CellHoriJustify_BLOCK;
}

} // namespace sheetlink
