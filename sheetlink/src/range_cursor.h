// One cell range per sheet that is moved onto each target, so that an
// operation costs one call to move it and one to act instead of a new range
// object and a question for each of its interfaces.
#pragma once

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/XCellCursor.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XMergeable.hpp>

#include <map>
#include <optional>
#include <utility>

#include "cell_reference.h"

namespace sheetlink {

class RangeCursor {
public:
    // `othersMayEdit`: someone else can change the sheet (a visible
    // office), so where the cursor stands is asked, never assumed.
    RangeCursor(const css::uno::Reference<css::sheet::XSpreadsheet> &sheet, SheetLimits limits,
                bool othersMayEdit);

    void moveTo(const CellRange &range);

    const css::uno::Reference<css::sheet::XSpreadsheet> &sheet() const { return sheet_; }
    const css::uno::Reference<css::beans::XPropertySet> &properties() const { return properties_; }
    const css::uno::Reference<css::sheet::XCellRangeData> &data() const { return data_; }
    const css::uno::Reference<css::util::XMergeable> &mergeable() const { return mergeable_; }
    // Sizes the columns (widths) or the rows (heights) that `range` spans;
    // a size of 0 hides them.
    void sizeColumns(const CellRange &range, sal_Int32 hundredthsOfMillimetre);
    void sizeRows(const CellRange &range, sal_Int32 hundredthsOfMillimetre);

private:
    using Span = std::pair<int32_t, int32_t>;
    struct Lines {
        css::uno::Reference<css::beans::XPropertySet> set;
        std::optional<bool> visible; // as last set here, if it was
    };
    using LineSets = std::map<Span, Lines>;
    void learnPosition();
    Lines &lines(LineSets &sets, Span span, const CellRange &range, bool columns);
    void size(LineSets &sets, Lines &lines, const char *sizeName, sal_Int32 hundredthsOfMillimetre);

    css::uno::Reference<css::sheet::XSpreadsheet> sheet_;
    css::uno::Reference<css::sheet::XSheetCellCursor> cursor_;
    css::uno::Reference<css::beans::XPropertySet> properties_;
    css::uno::Reference<css::sheet::XCellRangeData> data_;
    css::uno::Reference<css::util::XMergeable> mergeable_;
    css::uno::Reference<css::table::XColumnRowRange> lines_;
    css::uno::Reference<css::sheet::XCellRangeAddressable> addressable_;
    css::uno::Reference<css::table::XCellCursor> mover_;
    // Spans stay where they are while nobody else edits the sheet, so their
    // sets are kept for the next use; a few, to bound what the office holds.
    LineSets columnSets_, rowSets_;
    Lines uncached_;
    SheetLimits limits_;
    bool othersMayEdit_;
    CellRange at_;
};

} // namespace sheetlink
