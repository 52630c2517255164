// The folder a save works in, beside the workbook: the office writes the
// new workbook there, and a write into the file itself keeps the old content
// there first. Its saver holds a lock on it while it lives. A folder whose
// saver died (with the watcher process, say, as when a container ends) is
// found again by the next open of that workbook, or through a note in the
// user's data folder by the next start, and settled then: a write into the
// file that was cut off is made again (or, failing that, undone), as a
// database rolls back a journal left behind, and the folder goes. Steps 2
// and 8 of a save, and what settles one cut off: workbook/save.h.
#pragma once

#include <cstddef>
#include <string>

#include "office/reaper.h"
#include "workbook/file_identity.h"

namespace sheetlink {

class StagingFolder {
public:
    // Makes it in `parent`, told to `reaper` before it exists and noted in
    // the user's data folder. Throws std::system_error when it cannot.
    StagingFolder(const std::string &parent, Reaper &reaper);
    // Removes it with all in it; where that fails, it stays noted and is
    // settled later.
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const std::string &path() const { return path_; }
    // Where the new content of `name` is made, and the old content kept.
    std::string newContent(const std::string &name) const { return path_ + "/" + name; }
    std::string oldContent() const { return path_ + "/" + kOldContent; }
    // Both versions are complete: `target`, named `name` beside the folder,
    // is about to be written into; `oldKept` where its old content is kept
    // elsewhere too (the originals folder). Notes which file it is, as it
    // is, and both versions by their digests: what tells the file's state
    // to whoever finds the folder. Throws std::system_error when that
    // cannot be noted.
    void noteWritingInto(const FileIdentity &target, const std::string &name, bool oldKept);
    // That write is done, or was undone.
    void noteWritingDone();
    // Left for later when it goes: it holds what the workbook still needs.
    void keep() { kept_ = true; }

    static constexpr const char *kOldContent = "previous";

private:
    PendingFile pending_;
    std::string path_;
    std::string note_; // in the user's data folder; empty when none could be made
    int fd_ = -1;      // the folder, locked while we live
    bool kept_ = false;
};

// The longest path a save of the workbook at `path` works with, in bytes.
size_t longestSavePath(const std::string &path);

// Settles the folders that savers which died left in `folder`: those of the
// workbook that `held` (open for writing and locked) is, or with -1 of any
// workbook that can be locked here, and those that never touched theirs.
void settleStrandedSaves(const std::string &folder, int held);
// Settles those the user's data folder notes, anywhere.
void settleNotedStrandedSaves();

} // namespace sheetlink
