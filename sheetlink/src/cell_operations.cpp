#include "cell_operations.h"

#include <algorithm>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/table/BorderLine2.hpp>
#include <com/sun/star/table/BorderLineStyle.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/CellVertJustify2.hpp>
#include <com/sun/star/table/TableBorder2.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XMergeable.hpp>

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// One call moves at most this many cells, so a huge range never needs one
// huge message.
constexpr int64_t kCellsPerTransfer = 1 << 20;

// Below this many cells the office's row-height upkeep costs less than
// switching it off and on.
constexpr int64_t kCellsWorthHoldingRowHeights = 4096;

sal_Int32 hundredthsOfMillimetre(int32_t twips) {
    return sal_Int32((int64_t(twips) * 127 + 36) / 72);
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
        cursor.moveTo({{range.first.column, top}, {range.last.column, bottom}});
        cursor.data()->setDataArray(block);
    }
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

void fillWithText(const DocumentRef &document, RangeCursor &cursor, const CellRange &range,
                  const OUString &text) {
    if (range.cellCount() < kCellsWorthHoldingRowHeights) {
        transferText(cursor, range, text);
        return;
    }
    // Left on, the office re-measures row heights after every cell.
    uno::Reference<beans::XPropertySet> settings(document, uno::UNO_QUERY_THROW);
    const OUString adjust("IsAdjustHeightEnabled");
    bool wasAdjusting = true;
    settings->getPropertyValue(adjust) >>= wasAdjusting;
    if (wasAdjusting)
        settings->setPropertyValue(adjust, uno::Any(false));
    try {
        transferText(cursor, range, text);
    } catch (...) {
        if (wasAdjusting)
            settings->setPropertyValue(adjust, uno::Any(true));
        throw;
    }
    if (wasAdjusting)
        settings->setPropertyValue(adjust, uno::Any(true));
}

OUString displayedText(RangeCursor &cursor, const CellAddress &cell) {
    cursor.moveTo({cell, cell});
    // A text shows as it is; anything else as the office formats it.
    OUString text;
    if (cursor.data()->getDataArray()[0][0] >>= text)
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
    cursor.moveTo(range);
    cursor.properties()->setPropertyValue("TableBorder2", uno::Any(border));
}

void setAlignment(RangeCursor &cursor, const CellRange &range, Axis axis, int32_t value) {
    cursor.moveTo(range);
    if (axis == Axis::Horizontal) {
        static const table::CellHoriJustify horizontal[] = {
            table::CellHoriJustify_STANDARD, table::CellHoriJustify_CENTER,
            table::CellHoriJustify_LEFT, table::CellHoriJustify_RIGHT};
        cursor.properties()->setPropertyValue("HoriJustify", uno::Any(horizontal[value]));
    } else {
        static const sal_Int32 vertical[] = {
            table::CellVertJustify2::STANDARD, table::CellVertJustify2::CENTER,
            table::CellVertJustify2::TOP, table::CellVertJustify2::BOTTOM};
        cursor.properties()->setPropertyValue("VertJustify", uno::Any(vertical[value]));
    }
}

void setBackground(RangeCursor &cursor, const CellRange &range, int32_t red, int32_t green,
                   int32_t blue) {
    cursor.moveTo(range);
    // An opaque colour makes the background opaque as well.
    cursor.properties()->setPropertyValue("CellBackColor",
                                          uno::Any(sal_Int32((red << 16) | (green << 8) | blue)));
}

void setMerged(RangeCursor &cursor, const CellRange &range, bool merge) {
    cursor.moveTo(range);
    cursor.mergeable()->merge(merge);
}

} // namespace sheetlink
