// The system calls a save makes on the workbook's files and its staging
// folder, as one table of entries that are the real calls, so that a test
// can make any one of them fail as a full disk or a share that went away
// would, and see what the save leaves. Nothing but tests changes an entry;
// one that does keeps the real one and calls it for what it does not fail.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace sheetlink {

struct SystemCalls {
    // openDescriptor and openDescriptorAt: off the standard streams.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*openat)(int folder, const char *name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *into, size_t size);
    ssize_t (*pread)(int fd, void *into, size_t size, off_t at);
    ssize_t (*write)(int fd, const void *from, size_t size);
    ssize_t (*pwrite)(int fd, const void *from, size_t size, off_t at);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*link)(const char *from, const char *to);
    int (*symlink)(const char *target, const char *path);
    int (*unlink)(const char *path);
    int (*unlinkat)(int folder, const char *name, int flags);
    int (*mkdir)(const char *path, mode_t mode);
    int (*rmdir)(const char *path);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*chmod)(const char *path, mode_t mode);
    ssize_t (*flistxattr)(int fd, char *names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char *name, void *value, size_t size);
    int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char *name);
    // fcntl with a lock: F_OFD_SETLK and the like.
    int (*fcntl)(int fd, int command, struct flock *lock);
    int (*flock)(int fd, int operation);
};

extern const SystemCalls realSystemCalls;
// What the save calls; the real ones but in a test.
extern SystemCalls systemCalls;

} // namespace sheetlink
