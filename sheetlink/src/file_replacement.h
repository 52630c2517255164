// Putting a finished new version of a file in place, whole or not at all, so
// that the file stays the same file to everyone who knows it: its other hard
// links, owner, group and mode stay as they are.
#pragma once

#include <sys/stat.h>

#include <string>

#include "reaper.h"

namespace sheetlink {

// `staged` holds the complete new content, in a folder of ours on the same
// file system as `target`; `held` is an open descriptor of `target`.
//
// Renames `staged` over `target` where the new file can be given all that
// `held` shows (one link only, and an owner, group and mode this process may
// set). Elsewhere writes the new content into the file itself, having kept
// its old content in `backup` first, and puts the old content back should
// the write fail; `reaper` makes that write again should we die during it.
//
// Either way `backup` holds the old content afterwards, where it could be
// had: a copy, or the old file itself under another name.
//
// Returns the descriptor to hold from now on: the renamed file's, already
// locked, or `held`. Throws std::system_error when `target` was left with
// its old content (or, should even that fail, says so).
int replaceKeepingIdentity(const std::string &staged, const std::string &target, int held,
                           const std::string &backup, Reaper &reaper);

// Gives `path` the owner, group and mode of `like`, as far as this process
// may; for new files that stand in for another.
void takeOwnerAndMode(const std::string &path, const struct stat &like);

} // namespace sheetlink
