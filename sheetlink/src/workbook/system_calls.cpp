/*
 * Binds each table entry to its real call; systemCalls starts as a copy of the same values.
 */
#include "workbook/system_calls.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

#include "failure/standard_streams.h"

namespace sheetlink {
namespace {

// fcntl is variadic, so its own address does not fit the table's three-argument entry.
int lockByFcntl(int fd, int command, struct flock *lock) {
    return ::fcntl(fd, command, lock);
}

// Filled by position: link and symlink share a type, so swapping them would still compile.
constexpr SystemCalls kReal = {
    openDescriptor, openDescriptorAt, ::read,      ::pread,        ::write,     ::pwrite,
    ::ftruncate,    ::fsync,          ::rename,    ::link,         ::symlink,   ::unlink,
    ::unlinkat,     ::mkdir,          ::rmdir,     ::fchown,       ::fchmod,    ::chmod,
    ::flistxattr,   ::fgetxattr,      ::fsetxattr, ::fremovexattr, lockByFcntl, ::flock};

} // namespace

const SystemCalls realSystemCalls = kReal;
SystemCalls systemCalls = kReal;

} // namespace sheetlink
