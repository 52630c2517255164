// The save by records: a BIFF8 workbook (.xls) written as it was opened, with
// the library's calls put into its own records, so that nothing else in the
// file changes. No UNO here: bytes in, bytes out.
//
// Calling sequence (the workbook layer, at each save of a workbook opened for
// editing and changed only through the library's calls):
//
//  1. At open, the file's bytes are kept (the compound file as read).
//  2. Each call that changes the workbook adds its effect to WorkbookEdits,
//     in BIFF8 terms (the workbook layer maps the office's values onto them).
//  3. At save, the rows the calls touched are read back from the live
//     document (height, hidden, custom height), then saveByRecords writes
//     the new file, or says why it cannot; checkRecordSave reads it back.
//  4. Where either says no, the office's export saves instead, and the log
//     says why and what the export drops (whatTheExportDrops).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "xls/edits.h"

namespace sheetlink::xls {

struct RecordSave {
    Bytes file;                     // the whole compound file
    std::vector<std::string> notes; // for the log: a colour taken as the nearest, say
};

// The new file, or why it cannot be written exactly by records.
std::variant<RecordSave, std::string> saveByRecords(const Bytes &opened,
                                                    const WorkbookEdits &edits);

// Reads `written` back whole: every record parses, offsets and counts agree,
// the streams outside the workbook stream are those of `opened`, and the
// edits read as `edits` says. Nothing when it holds; else what does not.
std::optional<std::string> checkRecordSave(const Bytes &opened, const Bytes &written,
                                           const WorkbookEdits &edits);

// What the office's export would drop of this file, in words from the
// records found ("a VBA project", "chart sheets", "notes' authors" ...).
std::vector<std::string> whatTheExportDrops(const Bytes &opened);

} // namespace sheetlink::xls
