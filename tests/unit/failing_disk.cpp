#include "failing_disk.h"

#include <sys/types.h>

#include <cerrno>
#include <map>

#include "workbook/system_calls.h"

namespace failing_disk {
namespace {

struct Injection {
    int failAt = 0; // 1 for the first call; 0 for none
    How how = How::Once;
    int made = 0;
    std::vector<std::string> calls;
} injection;

// What the disk says when the call fails.
int errorOf(const std::string &call) {
    static const std::map<std::string, int> errors = {
        {"open", EACCES},    {"openat", EMFILE},    {"write", ENOSPC},   {"pwrite", ENOSPC},
        {"ftruncate", EIO},  {"fsync", EIO},        {"rename", EXDEV},   {"link", EMLINK},
        {"symlink", ENOSPC}, {"unlink", EBUSY},     {"unlinkat", EBUSY}, {"mkdir", EDQUOT},
        {"rmdir", EBUSY},    {"fchown", EPERM},     {"fchmod", EPERM},   {"chmod", EPERM},
        {"fcntl", EAGAIN},   {"flock", EWOULDBLOCK}};
    const auto error = errors.find(call);
    return error != errors.end() ? error->second : EIO;
}

// Counts the call; whether it is the one picked, or one after it.
bool isPicked(const char *call) {
    injection.calls.push_back(call);
    const int at = ++injection.made;
    return injection.failAt > 0 &&
           (at == injection.failAt || (injection.how == How::FromThenOn && at > injection.failAt));
}

template <typename Real, typename... Args>
auto callOrFail(const char *call, Real real, Args... args) {
    if (isPicked(call) && injection.how != How::Short) {
        errno = injection.how == How::FromThenOn ? EIO : errorOf(call);
        return decltype(real(args...))(-1);
    }
    return real(args...);
}

// A write cut short writes the first half of what it is given.
template <typename Real, typename... At>
ssize_t writeOrFail(const char *call, Real real, int fd, const void *from, size_t size, At... at) {
    if (injection.how == How::Short) {
        const bool picked = isPicked(call);
        return real(fd, from, picked ? (size + 1) / 2 : size, at...);
    }
    return callOrFail(call, real, fd, from, size, at...);
}

#define FAILING(call)                                                                              \
    calls.call = [](auto... args) {                                                                \
        return callOrFail(#call, sheetlink::realSystemCalls.call, args...);                        \
    }

} // namespace

void failCalls(int failAt, How how) {
    injection = {failAt, how, 0, {}};
    sheetlink::SystemCalls calls = sheetlink::realSystemCalls;
    FAILING(open);
    FAILING(openat);
    FAILING(read);
    FAILING(pread);
    calls.write = [](int fd, const void *from, size_t size) {
        return writeOrFail("write", sheetlink::realSystemCalls.write, fd, from, size);
    };
    calls.pwrite = [](int fd, const void *from, size_t size, off_t at) {
        return writeOrFail("pwrite", sheetlink::realSystemCalls.pwrite, fd, from, size, at);
    };
    FAILING(ftruncate);
    FAILING(fsync);
    FAILING(rename);
    FAILING(link);
    FAILING(symlink);
    FAILING(unlink);
    FAILING(unlinkat);
    FAILING(mkdir);
    FAILING(rmdir);
    FAILING(fchown);
    FAILING(fchmod);
    FAILING(chmod);
    FAILING(flistxattr);
    FAILING(fgetxattr);
    FAILING(fsetxattr);
    FAILING(fremovexattr);
    FAILING(fcntl);
    FAILING(flock);
    sheetlink::systemCalls = calls;
}

void heal() {
    sheetlink::systemCalls = sheetlink::realSystemCalls;
}

const std::vector<std::string> &callsMade() {
    return injection.calls;
}

int errorOfPicked() {
    return injection.how == How::FromThenOn
               ? EIO
               : errorOf(injection.calls.at(size_t(injection.failAt - 1)));
}

} // namespace failing_disk
