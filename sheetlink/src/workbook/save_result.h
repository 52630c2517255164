// The result of a save, as the session takes it; its steps are in save.h.
#pragma once

#include <optional>
#include <string>

namespace sheetlink {

// What a save that did not fail came to, from Workbook::saveIfModified to
// the session. A failure is thrown; the file then keeps its old content.
struct SaveResult {
    // Where the edits went instead of the file: "<name> (conflict ...)"
    // beside it, when someone else changed the file (step 4). Nothing when
    // the file holds them, or there was nothing to save.
    std::optional<std::string> conflictCopy;
};

} // namespace sheetlink
