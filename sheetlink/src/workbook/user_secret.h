// A secret of the user's own, kept in their private data folder: what marks
// a staging folder and its journal as this user's, where the file system
// shows every file as theirs (vfat, exfat, CIFS mounted with uid=, bindfs).
#pragma once

#include <string>

namespace sheetlink {

// $XDG_DATA_HOME/sheetlink/secret (else ~/.local/share/...), mode 0600, made
// once. Throws std::system_error when it cannot be had.
std::string userSecret();

} // namespace sheetlink
