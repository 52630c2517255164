// What tells one version of a file from another: which file it is on disk,
// how long it is, when it was last written and when it last changed in any
// way. A program can set the time it was written back; nobody can set back
// the time it changed.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace sheetlink {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool isSameFileAs(const struct stat &status) const {
        return device == status.st_dev && inode == status.st_ino;
    }
    bool operator==(const FileIdentity &other) const;
};

FileIdentity identityOf(const struct stat &status);
// Nothing when the path names no file (any more).
std::optional<FileIdentity> identityOfPath(const std::string &path);
std::optional<FileIdentity> identityOfDescriptor(int fd);

} // namespace sheetlink
