#include "cells/range_cursor.h"

#include <algorithm>

#include "office/call_watchdog.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

constexpr size_t kMostKeptRanges = 8;
constexpr size_t kMostRecentTargets = 8;
constexpr size_t kMostKeptLineSets = 32;

bool overlaps(std::pair<int32_t, int32_t> a, std::pair<int32_t, int32_t> b) {
    return a.first <= b.second && b.first <= a.second;
}

bool contains(std::pair<int32_t, int32_t> outer, std::pair<int32_t, int32_t> inner) {
    return outer.first <= inner.first && inner.second <= outer.second;
}

} // namespace

RangeCursor::RangeCursor(const uno::Reference<sheet::XSpreadsheetDocument> &document,
                         const uno::Reference<sheet::XSpreadsheet> &sheet, SheetLimits limits,
                         bool othersMayEdit)
    : documentSettings_(document, uno::UNO_QUERY_THROW), sheet_(sheet), limits_(limits),
      othersMayEdit_(othersMayEdit) {
    cursor_ = sheet->createCursor();
    cursor_->collapseToSize(1, 1);
    properties_.set(cursor_, uno::UNO_QUERY_THROW);
    states_.set(cursor_, uno::UNO_QUERY_THROW);
    data_.set(cursor_, uno::UNO_QUERY_THROW);
    mergeable_.set(cursor_, uno::UNO_QUERY_THROW);
    series_.set(cursor_, uno::UNO_QUERY_THROW);
    formats_.set(cursor_, uno::UNO_QUERY_THROW);
    query_.set(cursor_, uno::UNO_QUERY_THROW);
    operation_.set(cursor_, uno::UNO_QUERY_THROW);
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

bool RangeCursor::stillNames(Kept &kept) {
    // A range object follows the cells it names when rows or columns are
    // inserted or removed before it.
    if (!kept.addressable.is())
        kept.addressable.set(kept.object, uno::UNO_QUERY_THROW);
    const auto address = kept.addressable->getRangeAddress();
    return CellRange{{address.StartColumn, address.StartRow},
                     {address.EndColumn, address.EndRow}} == kept.range;
}

RangeCursor::Kept *RangeCursor::kept(const CellRange &target) {
    const auto found =
        std::find_if(kept_.begin(), kept_.end(), [&](const Kept &k) { return k.range == target; });
    if (found != kept_.end()) {
        if (othersMayEdit_ && !stillNames(*found)) {
            kept_.erase(found);
            return nullptr;
        }
        std::rotate(kept_.begin(), found, found + 1);
        return &kept_.front();
    }
    if (!othersMayEdit_ && at_ == target)
        return nullptr; // the cursor is there already
    const auto seen = std::find(recent_.begin(), recent_.end(), target);
    if (seen == recent_.end()) {
        recent_.push_front(target);
        if (recent_.size() > kMostRecentTargets)
            recent_.pop_back();
        return nullptr;
    }
    recent_.erase(seen);
    kept_.push_front({target,
                      sheet_->getCellRangeByPosition(target.first.column, target.first.row,
                                                     target.last.column, target.last.row),
                      {},
                      {},
                      {},
                      {},
                      {}});
    if (kept_.size() > kMostKeptRanges)
        kept_.pop_back();
    return &kept_.front();
}

template <typename Interface>
const uno::Reference<Interface> &
RangeCursor::interfaceOf(const CellRange &target, uno::Reference<Interface> Kept::*member,
                         const uno::Reference<Interface> &ofCursor) {
    if (Kept *found = kept(target)) {
        auto &interface = found->*member;
        if (!interface.is())
            interface.set(found->object, uno::UNO_QUERY_THROW);
        return interface;
    }
    moveTo(target);
    return ofCursor;
}

const uno::Reference<beans::XPropertySet> &RangeCursor::properties(const CellRange &range) {
    return interfaceOf(range, &Kept::properties, properties_);
}

const uno::Reference<sheet::XCellRangeData> &RangeCursor::data(const CellRange &range) {
    return interfaceOf(range, &Kept::data, data_);
}

const uno::Reference<util::XMergeable> &RangeCursor::mergeable(const CellRange &range) {
    return interfaceOf(range, &Kept::mergeable, mergeable_);
}

const uno::Reference<sheet::XCellSeries> &RangeCursor::series(const CellRange &range) {
    return interfaceOf(range, &Kept::series, series_);
}

int32_t RangeCursor::lastColumnInUse() {
    if (lastColumnInUse_ < 0) {
        const int32_t last =
            uno::Reference<sheet::XCellRangeAddressable>(sheet_, uno::UNO_QUERY_THROW)
                ->getRangeAddress()
                .EndColumn;
        lastColumnInUse_ = othersMayEdit_ ? last : std::min(last, limits_.columns);
    }
    return lastColumnInUse_;
}

uno::Reference<beans::XPropertySet> RangeCursor::row(int32_t index) {
    return uno::Reference<beans::XPropertySet>(rows()->getByIndex(index), uno::UNO_QUERY_THROW);
}

const uno::Reference<container::XIndexAccess> &RangeCursor::rows() {
    if (!sheetRows_.is())
        sheetRows_.set(
            uno::Reference<table::XColumnRowRange>(sheet_, uno::UNO_QUERY_THROW)->getRows(),
            uno::UNO_QUERY_THROW);
    return sheetRows_;
}

RangeCursor::Lines &RangeCursor::lines(LineSets &sets, Span span, const CellRange &range,
                                       bool columns) {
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
    if (sets.size() >= kMostKeptLineSets)
        sets.clear();
    return sets.emplace(span, fetched).first->second;
}

void RangeCursor::size(LineSets &sets, Span span, Lines &lines, const char *sizeName,
                       sal_Int32 hundredthsOfMillimetre) {
    const bool visible = hundredthsOfMillimetre > 0;
    // The office ignores a stored size of 0; hiding is what 0 means.
    if (visible)
        lines.set->setPropertyValue(OUString::createFromAscii(sizeName),
                                    uno::Any(hundredthsOfMillimetre));
    if (lines.visible == visible && !othersMayEdit_)
        return;
    lines.set->setPropertyValue("IsVisible", uno::Any(visible));
    // Spans that share lines with this one: those inside it are now all
    // shown or all hidden; the others know no more unless they knew the same.
    for (auto &[other, known] : sets)
        if (contains(span, other))
            known.visible = visible;
        else if (overlaps(span, other) && known.visible != visible)
            known.visible.reset();
    lines.visible = visible;
}

void RangeCursor::startChange(const CellRange &range, std::optional<uint64_t> changesElsewhere) {
    CallWatchdog::allowForCells(range.cellCount());
    // A change by someone else may leave rows the office has not measured.
    if (!changesElsewhere ||
        changesElsewhere != std::exchange(changesElsewhereSeen_, changesElsewhere))
        measuredRows_.reset();
    measuredBeforeChange_ = std::exchange(measuredRows_, std::nullopt);
}

void RangeCursor::changeRefused() {
    if (measuredBeforeChange_)
        measuredRows_ = std::exchange(measuredBeforeChange_, std::nullopt);
}

void RangeCursor::sizeColumns(const CellRange &range, sal_Int32 hundredthsOfMillimetre) {
    const Span span{range.first.column, range.last.column};
    size(columnSets_, span, lines(columnSets_, span, range, true), "Width", hundredthsOfMillimetre);
}

void RangeCursor::sizeRows(const CellRange &range, sal_Int32 hundredthsOfMillimetre) {
    const Span span{range.first.row, range.last.row};
    size(rowSets_, span, lines(rowSets_, span, range, false), "Height", hundredthsOfMillimetre);
}

} // namespace sheetlink
