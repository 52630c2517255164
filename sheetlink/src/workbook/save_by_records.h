// Step 3 of a save (workbook/save.h) where it can be by records: the rows
// and columns the calls touched and every formula's live result are read
// back from the live document, the new file is written into the workbook's
// own records and read back whole (xls/record_save.h). Where it cannot be,
// the reason, for the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>

#include "workbook/call_edits.h"
#include "xls/record_save.h"

namespace sheetlink {

// The document's sheets as the workbook holds them, and a sheet's rows by
// its index.
struct DocumentSheets {
    const css::uno::Reference<css::sheet::XSpreadsheets> &byName;
    const std::vector<css::uno::Reference<css::sheet::XSpreadsheet>> &byIndex;
    const std::function<css::uno::Reference<css::container::XIndexAccess>(int32_t)> &rowsOf;
};

// `digitWidthTwips` is asked only where a column is to be written.
// `throughTheView`, asked before the view is used: whether the document
// closes after this save, so that its rows may be read through its view
// (workbook/line_states.h).
std::variant<xls::RecordSave, std::string>
writeByRecords(CallEdits &edits,
               const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document,
               const DocumentSheets &sheets, const std::function<int32_t()> &digitWidthTwips,
               const std::function<bool()> &throughTheView);

// Every formula cell's live result, or that it shows an error, on `sheets`
// (the document's, by index).
LiveFormulas
readFormulaResults(const std::vector<css::uno::Reference<css::sheet::XSpreadsheet>> &sheets);

// The file's bytes from the start, read through `fd`; throws
// std::system_error.
xls::Bytes readWhole(int fd);
// `bytes` as the file `path` (made for this user alone), synced; throws
// std::system_error.
void writeSynced(const std::string &path, const xls::Bytes &bytes);

// The log's line for a save through the office's export: why, and what the
// export drops of the workbook as it was read (`opened`, empty when not known).
std::string exportReason(const std::string &why, const xls::Bytes &opened);

} // namespace sheetlink
