// Each row's and column's state as the live document shows it (a row's
// height, hidden, sized by hand; a column's width and hidden), read for the
// lines a save writes.
#pragma once

#include <functional>

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include "workbook/call_edits.h"

namespace sheetlink {

// Into `edits.rows`, every row of `spans` on `sheet` of `document`, whose
// rows are `rows`. Where `throughTheView` says so, asked first, many rows
// are read from a copy the view makes, which leaves the view's scroll
// position and cell cursor elsewhere: only for a save after which the
// document closes.
void readRowStates(xls::SheetEdits &edits,
                   const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document,
                   const css::uno::Reference<css::sheet::XSpreadsheet> &sheet,
                   const css::uno::Reference<css::container::XIndexAccess> &rows,
                   const CallEdits::Spans &spans, const std::function<bool()> &throughTheView);

// Into `edits.columnWidths` and `edits.columnsHidden`, every column of
// `spans` on `sheet`, its width as COLINFO has it for the workbook's
// widest digit.
void readColumnStates(xls::SheetEdits &edits,
                      const css::uno::Reference<css::sheet::XSpreadsheet> &sheet,
                      const CallEdits::Spans &spans, int32_t digitWidthTwips);

} // namespace sheetlink
