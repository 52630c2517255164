// The workbook stream's own pointers: every INDEX and DBCELL offset, and the
// EXTSST's, pointing at what it says. Checked on the opened file before a
// save (a file that breaks them cannot be kept as it was) and on the file
// written.
#pragma once

#include "xls/biff_stream.h"
#include "xls/shared_strings.h"

namespace sheetlink::xls {

// Throws Unsupported with what does not hold.
void checkStreamOffsets(const BiffStream &biff, const SharedStrings &strings);

} // namespace sheetlink::xls
