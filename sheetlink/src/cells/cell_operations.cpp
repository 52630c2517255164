#include "cells/cell_operations.h"

#include <algorithm>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/FillDateMode.hpp>
#include <com/sun/star/sheet/FillDirection.hpp>
#include <com/sun/star/sheet/FillMode.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/BorderLine2.hpp>
#include <com/sun/star/table/BorderLineStyle.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/CellVertJustify2.hpp>
#include <com/sun/star/table/TableBorder2.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include "office/call_watchdog.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// One call moves at most this many cells, so a huge range never needs one
// huge message.
constexpr int64_t kCellsPerTransfer = 1 << 20;

// From this many cells on, copying the first cell costs less than sending
// every cell's text.
constexpr int64_t kCellsWorthCopying = 1024;

// From this many cells on, the office's upkeep of row heights after a change
// costs more than the two calls that hold it.
constexpr int64_t kCellsWorthHoldingRowHeights = 1024;

sal_Int32 hundredthsOfMillimetre(int32_t twips) {
    return sal_Int32((int64_t(twips) * 127 + 36) / 72);
}

// Holds the office's upkeep of row heights while it lives, for a change
// that cannot alter any row's height. The office counts holds, so they nest.
class RowHeightsHeld {
public:
    RowHeightsHeld(RangeCursor &cursor, bool hold)
        : settings_(hold ? cursor.documentSettings() : nullptr) {
        if (settings_.is())
            settings_->setPropertyValue("IsAdjustHeightEnabled", uno::Any(false));
    }
    ~RowHeightsHeld() {
        try {
            if (settings_.is())
                settings_->setPropertyValue("IsAdjustHeightEnabled", uno::Any(true));
        } catch (const uno::Exception &) {
            // the office is gone, and its document with it
        }
    }
    RowHeightsHeld(const RowHeightsHeld &) = delete;
    RowHeightsHeld &operator=(const RowHeightsHeld &) = delete;

private:
    uno::Reference<beans::XPropertySet> settings_;
};

bool worthHoldingRowHeights(const CellRange &range) {
    return range.cellCount() >= kCellsWorthHoldingRowHeights;
}

void transferText(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    const sal_Int32 columns = range.last.column - range.first.column + 1;
    const int32_t rowsPerTransfer = int32_t(std::max<int64_t>(1, kCellsPerTransfer / columns));

    // Every row shares one sequence, and every element the one string.
    uno::Sequence<uno::Any> row(columns);
    std::fill(row.getArray(), row.getArray() + columns, uno::Any(text));

    for (int32_t top = range.first.row; top <= range.last.row; top += rowsPerTransfer) {
        const int32_t bottom = std::min(range.last.row, top + rowsPerTransfer - 1);
        uno::Sequence<uno::Sequence<uno::Any>> block(bottom - top + 1);
        std::fill(block.getArray(), block.getArray() + block.getLength(), row);
        const CellRange part{{range.first.column, top}, {range.last.column, bottom}};
        if (part == range) {
            cursor.data(range)->setDataArray(block);
        } else {
            cursor.moveTo(part);
            cursor.cursorData()->setDataArray(block);
        }
    }
}

// Copying the first cell over the range also copies its format and leaves
// the notes in the range, where a fill sets the text alone and clears the
// notes: the two agree only where every cell has the one format and none a
// note.
bool copyingFills(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    return cursor.formats()->getUniqueCellFormatRanges()->getCount() == 1 &&
           cursor.query()->queryContentCells(sheet::CellFlags::ANNOTATION)->getCount() == 0;
}

// The office copies a cell's text as it is: no series, no number read into it.
void copyFirstCell(RangeCursor &cursor, const CellRange &range, const OUString &text) {
    const CellAddress first = range.first;
    cursor.moveTo({first, first});
    const uno::Any value(text);
    const uno::Sequence<uno::Any> only(&value, 1);
    cursor.cursorData()->setDataArray(uno::Sequence<uno::Sequence<uno::Any>>(&only, 1));
    // Along the first row, then down: the office measures the rows' heights
    // after each copy, so the second pass is the only one over every row.
    if (range.last.column > first.column) {
        cursor.moveTo({first, {range.last.column, first.row}});
        cursor.series()->fillSeries(sheet::FillDirection_TO_RIGHT, sheet::FillMode_SIMPLE,
                                    sheet::FillDateMode_FILL_DATE_DAY, 0, 0);
    }
    if (range.last.row > first.row) {
        cursor.moveTo(range);
        cursor.series()->fillSeries(sheet::FillDirection_TO_BOTTOM, sheet::FillMode_SIMPLE,
                                    sheet::FillDateMode_FILL_DATE_DAY, 0, 0);
    }
}

bool mayBeJustifiedAsBlock(RangeCursor &cursor, const CellRange &range) {
    cursor.moveTo(range);
    if (cursor.cursorStates()->getPropertyState("HoriJustify") ==
        beans::PropertyState_AMBIGUOUS_VALUE)
        return true;
    table::CellHoriJustify now = table::CellHoriJustify_STANDARD;
    cursor.cursorProperties()->getPropertyValue("HoriJustify") >>= now;
    return now == table::CellHoriJustify_BLOCK;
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

void fillWithText(const DocumentRef &, RangeCursor &cursor, const CellRange &range,
                  const OUString &text) {
    CallWatchdog::allowForCells(range.cellCount());
    // Row heights stay in the office's care: it measures them once, after
    // the last call, and leaves alone those sized by hand.
    if (range.cellCount() >= kCellsWorthCopying && copyingFills(cursor, range))
        copyFirstCell(cursor, range, text);
    else
        transferText(cursor, range, text);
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
    CallWatchdog::allowForCells(range.cellCount());
    cursor.sizeColumns(range, hundredthsOfMillimetre(widthTwips));
    cursor.sizeRows(range, hundredthsOfMillimetre(heightTwips));
}

void setAllBorders(RangeCursor &cursor, const CellRange &range, int32_t weight) {
    CallWatchdog::allowForCells(range.cellCount());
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
    CallWatchdog::allowForCells(range.cellCount());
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
    CallWatchdog::allowForCells(range.cellCount());
    const RowHeightsHeld held(cursor, worthHoldingRowHeights(range)); // a colour has no height
    // An opaque colour makes the background opaque as well.
    cursor.properties(range)->setPropertyValue(
        "CellBackColor", uno::Any(sal_Int32((red << 16) | (green << 8) | blue)));
}

void setMerged(RangeCursor &cursor, const CellRange &range, bool merge) {
    CallWatchdog::allowForCells(range.cellCount());
    cursor.mergeable(range)->merge(merge);
}

} // namespace sheetlink
