#include "workbook/line_states.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/datatransfer/XTransferable.hpp>
#include <com/sun/star/datatransfer/XTransferableSupplier.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include "cells/cell_reference.h"
#include "workbook/copied_rows.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

using Lines = uno::Reference<container::XIndexAccess>;

// The office keeps sizes in twips and shows them in 1/100 mm, finer than a
// twip, so the twips come back exactly.
int32_t twipsOf(sal_Int32 hundredthsOfMillimetre) {
    return int32_t(std::lround(double(hundredthsOfMillimetre) * 72.0 / 127.0));
}

// A COLINFO width as the office's export computes it from a column's twips
// and the workbook's widest digit.
uint16_t colinfoWidth(int32_t twips, int32_t digitWidthTwips) {
    const double width = (double(twips) + 0.5) * 256.0 / double(digitWidthTwips) + 0.5;
    return uint16_t(std::min(65535.0, std::max(0.0, std::floor(width))));
}

Lines columnsOf(const uno::Reference<sheet::XSpreadsheet> &sheet) {
    return Lines(
        uno::Reference<table::XColumnRowRange>(sheet, uno::UNO_QUERY_THROW)->getColumns().get());
}

// One question for the values of a line. The names are not kept in
// statics: the library's exit handler still reads lines after static
// objects made later than it are gone.
uno::Sequence<uno::Any> valuesOf(const Lines &lines, int32_t index,
                                 std::initializer_list<const char *> asked) {
    uno::Sequence<OUString> names(sal_Int32(asked.size()));
    auto name = names.getArray();
    for (const char *each : asked)
        *name++ = OUString::createFromAscii(each);
    uno::Reference<beans::XMultiPropertySet> line(lines->getByIndex(index), uno::UNO_QUERY_THROW);
    return line->getPropertyValues(names);
}

xls::RowState rowState(const Lines &rows, int32_t row) {
    const auto values = valuesOf(rows, row, {"Height", "IsVisible", "OptimalHeight"});
    sal_Int32 height = 0;
    bool visible = true, optimal = true;
    values[0] >>= height;
    values[1] >>= visible;
    values[2] >>= optimal;
    return {uint16_t(twipsOf(height)), !visible, !optimal};
}

// Each row is a question and its answer; asked from several threads at once,
// the office answers the next while the last answer is on its way (where no
// thread can be started, they are asked in turn). Nothing
// answers for many rows exactly: a rows collection of several answers for
// its first, a range's Size sums only the shown rows' heights, and whether a
// row is sized by hand is asked of its own row object, the costly part.
constexpr size_t kRowsForEachThread = 1;
constexpr size_t kMostAskingThreads = 16;

std::vector<xls::RowState> askEach(const Lines &rows, const std::vector<int32_t> &wanted) {
    std::vector<xls::RowState> states(wanted.size());
    const auto ask = [&](size_t from, size_t step) {
        for (size_t i = from; i < wanted.size(); i += step)
            states[i] = rowState(rows, wanted[i]);
    };
    const size_t threads = std::min(kMostAskingThreads, wanted.size() / kRowsForEachThread);
    if (threads < 2) {
        ask(0, 1);
        return states;
    }
    std::vector<std::future<void>> askers;
    for (size_t t = 0; t < threads; ++t)
        askers.push_back(std::async(std::launch::async | std::launch::deferred, ask, t, threads));
    for (auto &asker : askers)
        asker.get(); // the first failure, after all have ended
    return states;
}

void readEach(xls::SheetEdits &edits, const Lines &rows, int32_t first, int32_t last) {
    std::vector<int32_t> wanted;
    for (int32_t row = first; row <= last; ++row)
        wanted.push_back(row);
    const auto states = askEach(rows, wanted);
    for (size_t i = 0; i < wanted.size(); ++i)
        edits.rows[wanted[i]] = states[i];
}

// Below this many rows, asking each costs less than a copy.
constexpr int32_t kRowsWorthACopy = 512;

// The view's selection and active sheet, put back however the copy ends.
// Its scroll position and cell cursor stay where the copy left them.
class ViewKept {
public:
    ViewKept(const uno::Reference<frame::XController> &controller,
             const uno::Reference<view::XSelectionSupplier> &selection)
        : controller_(controller), selection_(selection), viewData_(controller->getViewData()),
          selected_(selection->getSelection()) {}
    ~ViewKept() {
        try {
            controller_->restoreViewData(viewData_);
            if (selected_.hasValue())
                selection_->select(selected_);
        } catch (const uno::Exception &) {
            // the view went meanwhile: nothing to put back
        }
    }
    ViewKept(const ViewKept &) = delete;
    ViewKept &operator=(const ViewKept &) = delete;

private:
    uno::Reference<frame::XController> controller_;
    uno::Reference<view::XSelectionSupplier> selection_;
    uno::Any viewData_, selected_;
};

bool sameArea(const table::CellRangeAddress &a, const table::CellRangeAddress &b) {
    return a.Sheet == b.Sheet && a.StartColumn == b.StartColumn && a.EndColumn == b.EndColumn &&
           a.StartRow == b.StartRow && a.EndRow == b.EndRow;
}

// The copy of `range` (at `area`) the view hands out, as a package. None
// where the view is no sheet's (a print preview, say), or selects elsewhere
// (on a hidden sheet it shows another).
std::optional<std::vector<uint8_t>> copyOf(const uno::Reference<frame::XController> &controller,
                                           const uno::Reference<table::XCellRange> &range,
                                           const table::CellRangeAddress &area) {
    const uno::Reference<view::XSelectionSupplier> selection(controller, uno::UNO_QUERY);
    const uno::Reference<datatransfer::XTransferableSupplier> supplier(controller, uno::UNO_QUERY);
    if (!selection.is() || !supplier.is())
        return std::nullopt;
    const ViewKept kept(controller, selection);
    if (!selection->select(uno::Any(range)))
        return std::nullopt;
    // A hidden sheet's range is selected, yet the view shows, and copies
    // from, a sheet beside it.
    const uno::Reference<sheet::XCellRangeAddressable> selected(selection->getSelection(),
                                                                uno::UNO_QUERY);
    const uno::Reference<sheet::XSpreadsheetView> view(controller, uno::UNO_QUERY);
    if (!selected.is() || !sameArea(selected->getRangeAddress(), area) || !view.is())
        return std::nullopt;
    const uno::Reference<sheet::XCellRangeAddressable> shown(view->getActiveSheet(),
                                                             uno::UNO_QUERY);
    if (!shown.is() || shown->getRangeAddress().Sheet != area.Sheet)
        return std::nullopt;
    const auto copy = supplier->getTransferable();
    if (!copy.is()) // the office copies no filtered range
        return std::nullopt;
    for (const auto &flavor : copy->getTransferDataFlavors())
        if (flavor.MimeType.startsWith("application/x-openoffice-embed-source-xml")) {
            uno::Sequence<sal_Int8> bytes;
            if (!(copy->getTransferData(flavor) >>= bytes))
                return std::nullopt;
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    return std::nullopt;
}

// The hidden rows of the range's column, from one question.
std::set<int32_t> hiddenRows(const uno::Reference<table::XCellRange> &column, int32_t first,
                             int32_t last) {
    uno::Reference<sheet::XCellRangesQuery> query(column, uno::UNO_QUERY_THROW);
    std::vector<LineSpan> shown;
    for (const auto &at : query->queryVisibleCells()->getRangeAddresses())
        shown.emplace_back(at.StartRow, at.EndRow);
    std::set<int32_t> hidden;
    for (const auto &[from, to] : uncovered(first, last, shown))
        for (int32_t row = from; row <= to; ++row)
            hidden.insert(row);
    return hidden;
}

// One copy of the span in a column the sheet does not use, so that it
// carries little but the rows. A row of each style, each hidden row and a row
// of the trailing ones left out of it are then asked on their own. False
// where the copy does not line up with the rows, which are then asked one by
// one.
bool readByCopy(xls::SheetEdits &edits, const uno::Reference<sheet::XSpreadsheetDocument> &document,
                const uno::Reference<sheet::XSpreadsheet> &sheet, const Lines &rows, int32_t first,
                int32_t last) {
    const auto controller =
        uno::Reference<frame::XModel>(document, uno::UNO_QUERY_THROW)->getCurrentController();
    if (!controller.is())
        return false;
    // The column after what the sheet uses, so that the copy holds nothing
    // but the rows (the office writes out every column up to the copy's);
    // the first where the sheet uses all.
    uno::Reference<sheet::XUsedAreaCursor> used(sheet->createCursor(), uno::UNO_QUERY_THROW);
    used->gotoEndOfUsedArea(false);
    table::CellRangeAddress area =
        uno::Reference<sheet::XCellRangeAddressable>(used, uno::UNO_QUERY_THROW)->getRangeAddress();
    const int32_t lastColumn =
        uno::Reference<sheet::XCellRangeAddressable>(sheet, uno::UNO_QUERY_THROW)
            ->getRangeAddress()
            .EndColumn;
    area.StartColumn = area.EndColumn = area.EndColumn < lastColumn ? area.EndColumn + 1 : 0;
    area.StartRow = first;
    area.EndRow = last;
    const auto range = sheet->getCellRangeByPosition(area.EndColumn, first, area.EndColumn, last);

    const auto hidden = hiddenRows(range, first, last);
    const auto package = copyOf(controller, range, area);
    if (!package)
        return false;
    // The copy keeps the rows' places: its table starts at the sheet's first row.
    const auto runs = rowsOfCopy(*package, int64_t(last) + 1);
    if (!runs)
        return false;

    // Which rows to ask: one a style, the hidden ones, one left out.
    struct Part {
        int32_t from, to; // rows of the span
        size_t asked;     // the row asked for their style
    };
    std::vector<Part> parts;
    std::vector<int32_t> asked;
    std::map<std::string, size_t> askedForStyle;
    int32_t row = 0;
    for (const auto &run : *runs) {
        const int32_t from = std::max(row, first), to = std::min(row + run.count - 1, last);
        row += run.count;
        if (from > to)
            continue;
        if (run.shown == CopiedRowRun::Shown::Filtered)
            return false;
        const bool collapsed = run.shown == CopiedRowRun::Shown::Collapsed;
        for (int32_t at = from; at <= to; ++at)
            if (hidden.count(at) != size_t(collapsed))
                return false; // not the rows it seems to be
        if (collapsed)
            continue;
        auto found = askedForStyle.find(run.style);
        if (found == askedForStyle.end()) {
            found = askedForStyle.emplace(run.style, asked.size()).first;
            asked.push_back(from);
        }
        parts.push_back({from, to, found->second});
    }
    const int32_t leftOut = std::max(row, first);
    if (leftOut <= last) {
        if (hidden.lower_bound(leftOut) != hidden.end())
            return false; // rows left out are shown
        parts.push_back({leftOut, last, asked.size()});
        asked.push_back(leftOut);
    }
    const size_t firstHidden = asked.size();
    asked.insert(asked.end(), hidden.begin(), hidden.end());
    const auto states = askEach(rows, asked);
    for (const auto &part : parts)
        for (int32_t at = part.from; at <= part.to; ++at)
            edits.rows[at] = states[part.asked];
    for (size_t i = firstHidden; i < asked.size(); ++i)
        edits.rows[asked[i]] = states[i];
    return true;
}

} // namespace

void readRowStates(xls::SheetEdits &edits,
                   const uno::Reference<sheet::XSpreadsheetDocument> &document,
                   const uno::Reference<sheet::XSpreadsheet> &sheet, const Lines &rows,
                   const CallEdits::Spans &spans, const std::function<bool()> &throughTheView) {
    for (const auto &[first, last] : spans)
        if (last - first + 1 < kRowsWorthACopy || !throughTheView() ||
            !readByCopy(edits, document, sheet, rows, first, last))
            readEach(edits, rows, first, last);
}

void readColumnStates(xls::SheetEdits &edits, const uno::Reference<sheet::XSpreadsheet> &sheet,
                      const CallEdits::Spans &spans, int32_t digitWidthTwips) {
    const Lines columns = columnsOf(sheet);
    for (const auto &[first, last] : spans)
        for (int32_t column = first; column <= last; ++column) {
            const auto values = valuesOf(columns, column, {"Width", "IsVisible"});
            sal_Int32 width = 0;
            bool visible = true;
            values[0] >>= width;
            values[1] >>= visible;
            edits.columnWidths[column] = colinfoWidth(twipsOf(width), digitWidthTwips);
            edits.columnsHidden[column] = !visible;
        }
}

} // namespace sheetlink
