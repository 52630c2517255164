// The unit of column widths in characters: the width of the widest digit of
// a workbook's default font.
#pragma once

#include <cstdint>

#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

namespace sheetlink {

// Measured through the office's own font metrics, in twips.
int32_t widestDigitTwips(const css::uno::Reference<css::uno::XComponentContext> &office,
                         const css::uno::Reference<css::sheet::XSpreadsheetDocument> &);

} // namespace sheetlink
