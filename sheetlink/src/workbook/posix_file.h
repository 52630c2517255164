// The POSIX pieces the workbook's files share: errno as an exception, a
// descriptor that closes itself, and what a file stands in for another with
// (owner, group, extended attributes, mode), given in the one order that
// keeps them all: a change of owner clears the set-id bits, and an ACL sets
// the group's bits of the mode, so the mode comes last.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace sheetlink {

// errno, and what was being done, as a std::system_error.
[[noreturn]] void throwErrno(const std::string &what);

// An open descriptor (or -1), closed when this goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release();

private:
    int fd_;
};

// The status of `fd`; throws std::system_error.
struct stat statusOf(int fd);

// The owner and group of `like` on `to`, where they differ; false where this
// process may not give them.
bool giveOwner(const struct stat &like, int to);
// Exactly the extended attributes of `from` on `to` (an ACL, a user's own
// ones, a security label); false where this process may not.
bool carryAttributes(int from, int to);
// The mode of `like` on `to`, set-id bits included, as far as `mask` lets.
bool giveMode(const struct stat &like, int to, mode_t mask = 07777);

// Syncs the folder `path` is in, so that a name just given there is on
// disk; throws std::system_error.
void syncFolderOf(const std::string &path);

// Hands `use` all that `fd` holds from its start, a block at a time, and
// gives its length; throws std::system_error.
off_t readInBlocks(int fd, const std::function<void(const char *, size_t)> &use);

// Makes `to` hold exactly what `from` holds, and syncs it: written over what
// `to` holds from the start, and cut to its length only then. Throws
// std::system_error.
void copyContent(int from, int to);

// Locks a descriptor for writing, from its start to its end however long it grows, as a workbook
// is; false when the file is locked elsewhere or cannot be locked.
bool lockForWriting(int fd);

} // namespace sheetlink
