#include "cells/cell_operations.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRange.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/BorderLine2.hpp>
#include <com/sun/star/table/BorderLineStyle.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/CellVertJustify2.hpp>
#include <com/sun/star/table/TableBorder2.hpp>
#include <com/sun/star/text/XText.hpp>

#include "cells/fill_strategy.h"
#include "cells/row_heights.h"
#include "failure/refusal.h"
#include "office/call_watchdog.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// From this many cells on, the office's upkeep of row heights after a change
// may cost more than the two calls that hold it: a cell of text that mixes
// scripts costs it 50 to 130 µs.
constexpr int64_t kCellsWorthHoldingRowHeights = 16;

sal_Int32 hundredthsOfMillimetre(int32_t twips) {
    return sal_Int32((int64_t(twips) * 127 + 36) / 72);
}

bool worthHoldingRowHeights(const CellRange &range) {
    return range.cellCount() >= kCellsWorthHoldingRowHeights;
}

table::BorderLine2 borderLine(int32_t weight) {
    // Widths in 1/100 mm that the .xls writer records as hair, thin, medium
    // and thick lines.
    static const sal_uInt32 widths[] = {0, 2, 35, 70, 106};
    table::BorderLine2 line;
    line.LineStyle = table::BorderLineStyle::SOLID;
    line.LineWidth = widths[weight];
    line.OuterLineWidth = sal_Int16(widths[weight]);
    return line;
}

} // namespace

void fillWithText(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    CallWatchdog::allowForText(range.cellCount(), text.getLength());
    fill(cursor, range, text);
}

OUString displayedText(RangeCursor &cursor, const CellAddress &cell) {
    // A text shows as it is; anything else as the office formats it.
    OUString text;
    if (cursor.data({cell, cell})->getDataArray()[0][0] >>= text)
        return text;
    uno::Reference<text::XText> shown(cursor.sheet()->getCellByPosition(cell.column, cell.row),
                                      uno::UNO_QUERY_THROW);
    return shown->getString();
}

void setColumnWidthAndRowHeight(RangeCursor &cursor, const CellRange &range, int32_t widthTwips,
                                int32_t heightTwips) {
    cursor.sizeColumns(range, hundredthsOfMillimetre(widthTwips));
    cursor.sizeRows(range, hundredthsOfMillimetre(heightTwips));
}

void setAllBorders(RangeCursor &cursor, const CellRange &range, int32_t weight) {
    const table::BorderLine2 line = borderLine(weight);
    table::TableBorder2 border;
    border.TopLine = border.BottomLine = border.LeftLine = border.RightLine = line;
    border.HorizontalLine = border.VerticalLine = line;
    border.IsTopLineValid = border.IsBottomLineValid = true;
    border.IsLeftLineValid = border.IsRightLineValid = true;
    border.IsHorizontalLineValid = border.IsVerticalLineValid = true;
    cursor.properties(range)->setPropertyValue("TableBorder2", uno::Any(border));
}

void setAlignment(RangeCursor &cursor, const CellRange &range, Axis axis, int32_t value) {
    // Only text justified as a block wraps: leaving that is the one change
    // of alignment that can alter a row's height.
    const RowHeightsHeld held(
        cursor, worthHoldingRowHeights(range) &&
                    (axis == Axis::Vertical || !mayBeJustifiedAsBlock(cursor, range)));
    if (axis == Axis::Horizontal) {
        static const table::CellHoriJustify horizontal[] = {
            table::CellHoriJustify_STANDARD, table::CellHoriJustify_CENTER,
            table::CellHoriJustify_LEFT, table::CellHoriJustify_RIGHT};
        cursor.properties(range)->setPropertyValue("HoriJustify", uno::Any(horizontal[value]));
    } else {
        static const sal_Int32 vertical[] = {
            table::CellVertJustify2::STANDARD, table::CellVertJustify2::CENTER,
            table::CellVertJustify2::TOP, table::CellVertJustify2::BOTTOM};
        cursor.properties(range)->setPropertyValue("VertJustify", uno::Any(vertical[value]));
    }
}

void setBackground(RangeCursor &cursor, const CellRange &range, int32_t red, int32_t green,
                   int32_t blue) {
    const RowHeightsHeld held(cursor, worthHoldingRowHeights(range)); // a colour has no height
    // An opaque colour makes the background opaque as well.
    cursor.properties(range)->setPropertyValue(
        "CellBackColor", uno::Any(sal_Int32((red << 16) | (green << 8) | blue)));
}

// Whether the office now shows `range` as one merged cell.
bool mergedAsOne(RangeCursor &cursor, const CellRange &range) {
    const uno::Reference<sheet::XSheetCellRange> first(
        cursor.sheet()->getCellRangeByPosition(range.first.column, range.first.row,
                                               range.first.column, range.first.row),
        uno::UNO_QUERY_THROW);
    const uno::Reference<sheet::XSheetCellCursor> area = cursor.sheet()->createCursorByRange(first);
    area->collapseToMergedArea();
    const table::CellRangeAddress at =
        uno::Reference<sheet::XCellRangeAddressable>(area, uno::UNO_QUERY_THROW)->getRangeAddress();
    return at.StartColumn == range.first.column && at.StartRow == range.first.row &&
           at.EndColumn == range.last.column && at.EndRow == range.last.row;
}

void setMerged(RangeCursor &cursor, const CellRange &range, bool merge) {
    if (merge) {
        cursor.mergeable(range)->merge(true);
        // Over any cell of another merge the office merges nothing, and says
        // nothing of it.
        if (range.cellCount() > 1 && !mergedAsOne(cursor, range))
            throw Refusal("the range meets cells merged already, and the office merges nothing "
                          "there");
    } else
        unmergeMeasuringOnce(cursor, range);
}

} // namespace sheetlink