// Which office program to run, and whether it shows windows.
#pragma once

#include <optional>
#include <string>

namespace sheetlink {

// SHEETLINK_OFFICE, then soffice on PATH, then the office's own folder;
// always the real program beside the launcher. Nothing when none exists.
std::optional<std::string> findOfficeProgram();

// SHEETLINK_HEADLESS=1, or no display to show a window on.
bool wantHeadless();

} // namespace sheetlink
