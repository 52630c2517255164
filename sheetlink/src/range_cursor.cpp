#include "range_cursor.h"

#include <com/sun/star/sheet/XCellRangeAddressable.hpp>

#include <algorithm>

using namespace css;
using rtl::OUString;

namespace sheetlink {

RangeCursor::RangeCursor(const uno::Reference<sheet::XSpreadsheet> &sheet, SheetLimits limits,
                         bool othersMayEdit)
    : sheet_(sheet), limits_(limits), othersMayEdit_(othersMayEdit) {
    cursor_ = sheet->createCursor();
    cursor_->collapseToSize(1, 1);
    properties_.set(cursor_, uno::UNO_QUERY_THROW);
    data_.set(cursor_, uno::UNO_QUERY_THROW);
    mergeable_.set(cursor_, uno::UNO_QUERY_THROW);
    lines_.set(cursor_, uno::UNO_QUERY_THROW);
    addressable_.set(cursor_, uno::UNO_QUERY_THROW);
    mover_.set(cursor_, uno::UNO_QUERY_THROW);
    learnPosition();
}

void RangeCursor::learnPosition() {
    const auto address = addressable_->getRangeAddress();
    at_ = {{address.StartColumn, address.StartRow}, {address.EndColumn, address.EndRow}};
}

void RangeCursor::moveTo(const CellRange &target) {
    if (othersMayEdit_)
        learnPosition();
    const int32_t columns = target.last.column - target.first.column + 1;
    const int32_t rows = target.last.row - target.first.row + 1;
    int32_t nowColumns = at_.last.column - at_.first.column + 1;
    int32_t nowRows = at_.last.row - at_.first.row + 1;
    // The office refuses, silently, to move a cursor partly off the sheet:
    // shrink it first where its present size would not fit at the target.
    if (target.first.column + nowColumns > limits_.columns ||
        target.first.row + nowRows > limits_.rows) {
        nowColumns = std::min(nowColumns, columns);
        nowRows = std::min(nowRows, rows);
        cursor_->collapseToSize(nowColumns, nowRows);
    }
    if (!(target.first == at_.first))
        mover_->gotoOffset(target.first.column - at_.first.column,
                           target.first.row - at_.first.row);
    if (nowColumns != columns || nowRows != rows)
        cursor_->collapseToSize(columns, rows);
    at_ = target;
}

RangeCursor::Lines &RangeCursor::lines(LineSets &sets, Span span, const CellRange &range,
                                       bool columns) {
    constexpr size_t kMostKept = 64;
    if (!othersMayEdit_)
        if (auto found = sets.find(span); found != sets.end())
            return found->second;
    moveTo(range);
    Lines fetched{uno::Reference<beans::XPropertySet>(
                      columns ? uno::Reference<uno::XInterface>(lines_->getColumns())
                              : uno::Reference<uno::XInterface>(lines_->getRows()),
                      uno::UNO_QUERY_THROW),
                  std::nullopt};
    if (othersMayEdit_)
        return uncached_ = fetched;
    if (sets.size() >= kMostKept)
        sets.clear();
    return sets.emplace(span, fetched).first->second;
}

void RangeCursor::size(LineSets &sets, Lines &lines, const char *sizeName,
                       sal_Int32 hundredthsOfMillimetre) {
    const bool visible = hundredthsOfMillimetre > 0;
    // The office ignores a stored size of 0; hiding is what 0 means.
    if (visible)
        lines.set->setPropertyValue(OUString::createFromAscii(sizeName),
                                    uno::Any(hundredthsOfMillimetre));
    if (lines.visible != visible || othersMayEdit_) {
        lines.set->setPropertyValue("IsVisible", uno::Any(visible));
        // Other spans may share these lines: what they knew may no longer hold.
        for (auto &[span, other] : sets)
            other.visible.reset();
    }
    lines.visible = visible;
}

void RangeCursor::sizeColumns(const CellRange &range, sal_Int32 hundredthsOfMillimetre) {
    size(columnSets_, lines(columnSets_, {range.first.column, range.last.column}, range, true),
         "Width", hundredthsOfMillimetre);
}

void RangeCursor::sizeRows(const CellRange &range, sal_Int32 hundredthsOfMillimetre) {
    size(rowSets_, lines(rowSets_, {range.first.row, range.last.row}, range, false), "Height",
         hundredthsOfMillimetre);
}

} // namespace sheetlink
