// The way onto one sheet's cells. One cell range per sheet is moved onto
// each new target, so that an operation costs one call to move it and one to
// act instead of a new range object and a question for each of its
// interfaces; a target used again gets a range object of its own, kept for
// the next time, so that it costs the act alone.
#pragma once

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XCellSeries.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetOperation.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/table/XCellCursor.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XMergeable.hpp>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "cells/cell_reference.h"

namespace sheetlink {

class RangeCursor {
public:
    // `othersMayEdit`: someone else can change the sheet (a visible
    // office), so where the cursor stands and what a kept range names are
    // asked, never assumed.
    RangeCursor(const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document,
                const css::uno::Reference<css::sheet::XSpreadsheet> &sheet, SheetLimits limits,
                bool othersMayEdit);

    // An interface of `range`: of its kept range object, or of the cursor
    // moved onto it.
    const css::uno::Reference<css::beans::XPropertySet> &properties(const CellRange &range);
    const css::uno::Reference<css::sheet::XCellRangeData> &data(const CellRange &range);
    const css::uno::Reference<css::util::XMergeable> &mergeable(const CellRange &range);
    const css::uno::Reference<css::sheet::XCellSeries> &series(const CellRange &range);

    // The cursor itself, for work on large ranges, where a call more or
    // less does not count.
    void moveTo(const CellRange &range);
    const css::uno::Reference<css::sheet::XCellRangeData> &cursorData() const { return data_; }
    const css::uno::Reference<css::beans::XPropertySet> &cursorProperties() const {
        return properties_;
    }
    const css::uno::Reference<css::beans::XPropertyState> &cursorStates() const { return states_; }
    const css::uno::Reference<css::sheet::XUniqueCellFormatRangesSupplier> &formats() const {
        return formats_;
    }
    const css::uno::Reference<css::sheet::XCellRangesQuery> &query() const { return query_; }
    const css::uno::Reference<css::sheet::XSheetOperation> &operation() const { return operation_; }

    const css::uno::Reference<css::sheet::XSpreadsheet> &sheet() const { return sheet_; }
    const css::uno::Reference<css::beans::XPropertySet> &documentSettings() const {
        return documentSettings_;
    }

    // The last column of the sheet that may hold anything: the office's
    // own last, or, while nobody else edits the sheet, the first beyond
    // what the workbook's format holds, which stands for all those after it.
    int32_t lastColumnInUse();
    // One row of the sheet, for its height and flags.
    css::uno::Reference<css::beans::XPropertySet> row(int32_t index);
    // The sheet's rows, asked once.
    const css::uno::Reference<css::container::XIndexAccess> &rows();

    // What a fill that measured its text once left: every row of `range`
    // not sized by hand at `height`, the height the office gives one of
    // them, `row`, for any text that makes that row so high, as does any
    // short line of the `scripts` (none where the format makes a text's
    // length count). After a fill the office measured row by row (beside
    // content) there is no such row: every row is as high as the office
    // makes it for a short line of the `scripts`. Kept only while nobody
    // else edits the sheet, as far as a watch of the document can tell; any
    // other change forgets it.
    struct MeasuredRows {
        CellRange range;
        int32_t row;
        css::uno::Reference<css::beans::XPropertySet> rowProperties;
        sal_Int32 height;
        std::set<sal_Unicode> scripts;
    };
    std::optional<MeasuredRows> &measuredRows() { return measuredRows_; }

    // Every change of a range starts here, so that none can forget it: the
    // watchdog allows for its cells, and the rows measured last are set
    // aside, since the change may alter any row; a fill of the same range
    // takes them up. A change refused before it acted puts them back.
    // `changesElsewhere`: how many changes others have made to the document
    // so far, where the document is watched; the rows measured are
    // forgotten where they made any since, or where nothing watches.
    void startChange(const CellRange &range, std::optional<uint64_t> changesElsewhere);
    void changeRefused();
    std::optional<MeasuredRows> takeMeasuredBeforeChange() {
        return std::exchange(measuredBeforeChange_, std::nullopt);
    }
    bool othersMayEdit() const { return othersMayEdit_; }

    // Sizes the columns (widths) or the rows (heights) that `range` spans;
    // a size of 0 hides them.
    void sizeColumns(const CellRange &range, sal_Int32 hundredthsOfMillimetre);
    void sizeRows(const CellRange &range, sal_Int32 hundredthsOfMillimetre);

private:
    // A range object of a target used before, with the interfaces asked so far.
    struct Kept {
        CellRange range;
        css::uno::Reference<css::table::XCellRange> object;
        css::uno::Reference<css::beans::XPropertySet> properties;
        css::uno::Reference<css::sheet::XCellRangeData> data;
        css::uno::Reference<css::util::XMergeable> mergeable;
        css::uno::Reference<css::sheet::XCellSeries> series;
        css::uno::Reference<css::sheet::XCellRangeAddressable> addressable;
    };
    Kept *kept(const CellRange &target);
    bool stillNames(Kept &kept);
    template <typename Interface>
    const css::uno::Reference<Interface> &
    interfaceOf(const CellRange &target, css::uno::Reference<Interface> Kept::*member,
                const css::uno::Reference<Interface> &ofCursor);

    using Span = std::pair<int32_t, int32_t>;
    struct Lines {
        css::uno::Reference<css::beans::XPropertySet> set;
        std::optional<bool> visible; // as last set here, if it was
    };
    using LineSets = std::map<Span, Lines>;
    void learnPosition();
    Lines &lines(LineSets &sets, Span span, const CellRange &range, bool columns);
    void size(LineSets &sets, Span span, Lines &lines, const char *sizeName,
              sal_Int32 hundredthsOfMillimetre);

    css::uno::Reference<css::beans::XPropertySet> documentSettings_;
    css::uno::Reference<css::sheet::XSpreadsheet> sheet_;
    css::uno::Reference<css::sheet::XSheetCellCursor> cursor_;
    css::uno::Reference<css::beans::XPropertySet> properties_;
    css::uno::Reference<css::beans::XPropertyState> states_;
    css::uno::Reference<css::sheet::XCellRangeData> data_;
    css::uno::Reference<css::util::XMergeable> mergeable_;
    css::uno::Reference<css::sheet::XCellSeries> series_;
    css::uno::Reference<css::sheet::XUniqueCellFormatRangesSupplier> formats_;
    css::uno::Reference<css::sheet::XCellRangesQuery> query_;
    css::uno::Reference<css::sheet::XSheetOperation> operation_;
    css::uno::Reference<css::table::XColumnRowRange> lines_;
    css::uno::Reference<css::sheet::XCellRangeAddressable> addressable_;
    css::uno::Reference<css::table::XCellCursor> mover_;
    // Every live range object costs the office a little on every change, so
    // only a few are kept: the most recent first.
    std::deque<Kept> kept_;
    std::deque<CellRange> recent_; // targets the cursor went to
    // Spans stay where they are while nobody else edits the sheet, so their
    // sets are kept for the next use; a few, to bound what the office holds.
    LineSets columnSets_, rowSets_;
    Lines uncached_;
    css::uno::Reference<css::container::XIndexAccess> sheetRows_;
    int32_t lastColumnInUse_ = -1;
    std::optional<MeasuredRows> measuredRows_, measuredBeforeChange_;
    std::optional<uint64_t> changesElsewhereSeen_;
    SheetLimits limits_;
    bool othersMayEdit_;
    CellRange at_;
};

} // namespace sheetlink
