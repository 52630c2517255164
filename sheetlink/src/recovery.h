// Where edits go when they cannot go into their own workbook: a conflict
// copy beside it, or a recovery copy in the user's private folder.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace sheetlink {

// $XDG_DATA_HOME/sheetlink/<name>, else ~/.local/share/sheetlink/<name>,
// made when missing and kept private to the user (mode 0700). Throws
// std::system_error when it cannot be had.
std::string privateDataFolder(const std::string &name);
std::string recoveryFolder(); // the one named "recovery"

// Moves `staged` into `folder` as "<stem> (<word> YYYY-MM-DD HHMMSS)<ext>"
// of `fileName`, in local time, never over an existing file (a number is
// added to the time then); the stem is shortened, in whole characters, where
// the name would be too long for the folder. Returns the new file name. Throws
// std::system_error when `staged` could not be moved.
std::string moveToTimeStampedName(const std::string &staged, const std::string &folder,
                                  const std::string &fileName, const std::string &word);

// The same for a file that `place` makes at the path it is given, failing
// with errno EEXIST where a file has that name already; for the time `when`.
std::string placeUnderTimeStampedName(const std::string &folder, const std::string &fileName,
                                      const std::string &word, std::time_t when,
                                      const std::function<bool(const std::string &path)> &place);

} // namespace sheetlink
