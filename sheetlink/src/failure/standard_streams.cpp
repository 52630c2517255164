#include "failure/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sheetlink {
namespace {

// Device and inode of standard error at ExcelInit; both 0 while none is
// remembered (no file has inode 0).
std::atomic<dev_t> rememberedDevice{0};
std::atomic<ino_t> rememberedInode{0};

} // namespace

// Async-signal-safe: a forked child calls it before it runs its program.
int offStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int flags = ::fcntl(fd, F_GETFD);
    const int moved =
        ::fcntl(fd, (flags >= 0 && (flags & FD_CLOEXEC)) ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

int openDescriptor(const char *path, int flags, mode_t mode) {
    return offStandardStreams(::open(path, flags, mode));
}

int openDescriptorAt(int folder, const char *name, int flags, mode_t mode) {
    return offStandardStreams(::openat(folder, name, flags, mode));
}

int makePipe(int ends[2], int flags) {
    if (::pipe2(ends, flags) != 0)
        return -1;
    ends[0] = offStandardStreams(ends[0]);
    ends[1] = offStandardStreams(ends[1]);
    if (ends[0] >= 0 && ends[1] >= 0)
        return 0;
    for (const int end : {ends[0], ends[1]})
        if (end >= 0)
            ::close(end);
    return -1;
}

void rememberStandardError() {
    // A later ExcelInit with the office running keeps what the first saw:
    // what has number 2 by then may be a descriptor the runtime opened.
    if (rememberedInode != 0)
        return;
    struct stat now {};
    const bool open = ::fstat(STDERR_FILENO, &now) == 0;
    // Closed at ExcelInit: nothing that lands there later is the program's.
    rememberedDevice = open ? now.st_dev : dev_t(~dev_t(0));
    rememberedInode = open ? now.st_ino : ino_t(~ino_t(0));
}

void forgetStandardError() {
    rememberedDevice = 0;
    rememberedInode = 0;
}

bool standardErrorIsTheProgramsOwn() {
    struct stat now {};
    if (::fstat(STDERR_FILENO, &now) != 0)
        return false;
    const ino_t inode = rememberedInode;
    return inode == 0 || (now.st_dev == rememberedDevice && now.st_ino == inode);
}

} // namespace sheetlink
