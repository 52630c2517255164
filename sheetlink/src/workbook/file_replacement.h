// Putting a finished new version of a file in place, whole or not at all, so
// that the file stays the same file to everyone who knows it: its other hard
// links, owner, group and mode stay as they are. Step 5 of a save:
// workbook/save.h. Its system calls, and the staging folder's, go through
// systemCalls (system_calls.h), where a unit test fails each in turn.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "office/reaper.h"
#include "workbook/file_identity.h"
#include "workbook/staging_folder.h"

namespace sheetlink {

// `staging` holds the complete new content of `target`, which is beside it;
// `held` is an open descriptor of `target`, and `expected` what was last
// known of it.
//
// Renames the new content over `target` where the new file can be given all
// that `held` shows (one link only, and an owner, group, mode and extended
// attributes, an ACL among them, that this process may set). Elsewhere writes the new content into
// the file itself, having kept its old content in `staging` first, and puts the old content back
// should the write fail; `reaper` makes that write again should we die
// during it, and `staging` notes it for whoever finds the folder after that.
//
// Either way `staging` holds the old content as "previous" afterwards, where
// it could be had: a copy, or the old file itself under another name.
// `keepOld` is called once it does: before the first byte of a file written
// into changes, and right after a rename (the old file is whole in
// "previous" then); it says whether the old content is kept elsewhere.
//
// Returns the descriptor to hold from now on: the renamed file's, already
// locked, whose new name is on disk only once its folder is synced
// (syncFolderOf, by the caller once it holds the file), or `held`; nothing
// when `target` no longer matches `expected` at the last moment, someone
// else having changed it: it is left as it is. Throws std::system_error
// when `target` was left with its old content (or, should even that fail,
// says so; `staging` is kept then).
std::optional<int> replaceKeepingIdentity(StagingFolder &staging, const std::string &target,
                                          int held, const FileIdentity &expected, Reaper &reaper,
                                          const std::function<bool()> &keepOld);

// Gives `path` the owner, group, mode and extended attributes of the file
// `like` is open on, as far as this process may, and never more rights than
// that file gives; for new files that stand in for another.
void takeOwnerAndMode(const std::string &path, int like);

} // namespace sheetlink
