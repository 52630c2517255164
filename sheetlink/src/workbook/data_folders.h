// The library's data folders (the recovery folder, the notes of saves under
// way) and the time-stamped names that a conflict copy, a recovery copy and
// a kept original take. The copies themselves are made by the save
// (workbook/save.h).
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace sheetlink {

// $XDG_DATA_HOME/sheetlink/<name>, else ~/.local/share/sheetlink/<name>.
// Throws std::system_error when there is no home folder.
std::string dataFolder(const std::string &name);
// The same, made when missing and kept private to the user (mode 0700).
// Throws std::system_error when it cannot be had.
std::string privateDataFolder(const std::string &name);
// The data folder's "recovery".
std::string recoveryFolder();
// A new folder of this user's alone (mode 0700) in $TMPDIR, else /tmp: for a
// recovery copy where the recovery folder cannot be used.
std::string privateTemporaryFolder();

// Moves `staged` into `folder` as "<stem> (<word> YYYY-MM-DD HHMMSS)<ext>"
// of `fileName`, in local time, never over an existing file (a number is
// added to the time then). Where the name would be too long for the folder
// or for a path, the stem is shortened, in whole characters, and where that
// is not enough the extension too. Returns the new file name. Throws
// std::system_error when `staged` could not be moved.
std::string moveToTimeStampedName(const std::string &staged, const std::string &folder,
                                  const std::string &fileName, const std::string &word);

// The same for a file that `place` makes at the path it is given, failing
// with errno EEXIST where a file has that name already; for the time `when`.
std::string placeUnderTimeStampedName(const std::string &folder, const std::string &fileName,
                                      const std::string &word, std::time_t when,
                                      const std::function<bool(const std::string &path)> &place);

} // namespace sheetlink
