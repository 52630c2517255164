// What the office's file formats (its filters) can hold, and whether it can
// write them: known as a workbook opens, not when its edits are to be saved.
#pragma once

#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include "cells/cell_reference.h"

namespace sheetlink {

// Import filters that turn any text into a sheet; what they read is no
// spreadsheet.
bool isTextImport(const rtl::OUString &filter);

// The largest sheet a file of that filter holds, so that nothing is
// silently dropped when the workbook is written back.
SheetLimits formatLimits(const rtl::OUString &filter);

// Whether the office's filter configuration lets it write that format too.
bool officeCanWrite(const css::uno::Reference<css::uno::XComponentContext> &,
                    const rtl::OUString &filter);

} // namespace sheetlink
