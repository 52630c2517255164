// A workbook as it was before the library first wrote over it: the office's
// export may drop what the file held (macros, chart sheets, conditional
// formats ...), and this is how to get it back. Step 6 of a save:
// workbook/save.h.
#pragma once

#include <ctime>
#include <string>

namespace sheetlink {

// How many are kept of each workbook (its folder and name), and for how
// long after it was kept; the oldest go first.
constexpr int kOriginalsKept = 5;
constexpr std::time_t kOriginalsKeptFor = 30 * 24 * 60 * 60;

// Keeps the old content of the workbook at `workbookPath` (absolute), opened
// at `openedAt`, in $XDG_DATA_HOME/sheetlink/originals (else
// ~/.local/share/...) as "<name> (opened YYYY-MM-DD HHMMSS).<ext>", mode
// 0600, recording when it was kept and for which workbook: another name for
// `previous` where it is on the same file system, else a copy of it, or of
// what `old` (a descriptor, or -1) holds when there is no `previous`. Never
// throws: a workbook that cannot be kept is only logged, and false returned.
bool keepOriginal(const std::string &workbookPath, std::time_t openedAt,
                  const std::string &previous, int old) noexcept;

} // namespace sheetlink
