#include "failure/diagnostics.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "failure/standard_streams.h"

namespace sheetlink {
namespace {

// A pipe whose reader has gone raises SIGPIPE, which ends the program unless
// it handles the signal; a log line must never do that. The signal is held
// back on this thread and, when the write raised it, taken away again.
// True when the whole line was written.
bool writeWithoutPipeSignal(int fd, const std::string &line) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE);
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int error = errno;
    if (written < 0 && error == EPIPE && !pendingBefore) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written == ssize_t(line.size());
}

// The folder `folder` (from the root where it begins with "/", else from
// the working folder), opened one name at a time, never through a symbolic
// link: one planted for a folder on the way, in a folder that others may
// write, would put the log where whoever planted it chose. AT_FDCWD for the
// working folder itself; -1 when it cannot be used, and `refusal` says why
// where a link is the reason.
int openLogFolder(const std::string &folder, std::string &refusal) {
    int at = folder.empty() || folder[0] != '/'
                 ? AT_FDCWD
                 : openDescriptor("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t begin = 0; at != -1 && begin < folder.size();) {
        size_t end = folder.find('/', begin);
        if (end == std::string::npos)
            end = folder.size();
        const std::string name = folder.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty() || name == ".")
            continue;
        const int next =
            openDescriptorAt(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        struct stat entry {};
        if (next < 0 && ::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode))
            refusal = "a folder on its path is a symbolic link";
        if (at != AT_FDCWD)
            ::close(at);
        at = next;
        errno = error;
    }
    return at;
}

// The log file, opened to append to; -1, and `refusal` says why, when it
// must not be written. Never through a symbolic link, which would write
// where whoever planted it chose (or create a file there), and never a file
// that another user owns or may write, or that has other names: they could
// read our lines, which name files and folders, or forge them.
int openLogFile(const std::string &path, std::string &refusal) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folder =
        openLogFolder(slash == std::string::npos ? "" : path.substr(0, slash + 1), refusal);
    if (folder == -1)
        return -1;
    const int fd = openDescriptorAt(
        folder, name.empty() ? "." : name.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
    const int error = errno;
    if (folder != AT_FDCWD)
        ::close(folder);
    if (fd < 0) {
        if (error == ELOOP)
            refusal = "it is a symbolic link";
        errno = error;
        return -1;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0)
        refusal = "it cannot be examined";
    else if (file.st_uid != ::geteuid())
        refusal = "another user owns it";
    else if (file.st_mode & (S_IWGRP | S_IWOTH))
        refusal = "others may write it";
    else if (S_ISREG(file.st_mode) && file.st_nlink != 1)
        refusal = "it has other names (hard links)";
    if (refusal.empty())
        return fd;
    ::close(fd);
    return -1;
}

// Where the line must not be lost (`always`), a log that cannot take it
// gives it to standard error, saying why.
void report(const char *target, std::string_view function, std::string_view reason, bool always) {
    if (!target || !*target)
        return;
    std::string line = "sheetlink: ";
    line += function;
    line += ": ";
    // The office's messages may span lines; each failure stays one line.
    for (const char c : reason)
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    line += '\n';
    const auto notUsed = [&line](const std::string &why) {
        line.insert(line.size() - 1, " (SHEETLINK_LOG is not used: " + why + ")");
    };

    // Opened for each line, so it follows a rotated log and no descriptor is
    // kept in the host process. Never waited on: a FIFO that nobody reads,
    // or that is full, loses the line instead of holding up the call.
    if (std::string_view(target) != "stderr") {
        std::string refusal;
        const int fd = openLogFile(target, refusal);
        if (fd >= 0) {
            // One write, so lines from several processes never interleave.
            const bool written = writeWithoutPipeSignal(fd, line);
            const int error = errno;
            ::close(fd);
            if (written || !always)
                return;
            notUsed(std::string("it cannot take the line (") + std::strerror(error) + ")");
        } else if (!refusal.empty()) {
            notUsed(refusal); // told where the process itself says things, with why
        } else if (always) {
            notUsed(std::string("it cannot be opened (") + std::strerror(errno) + ")");
        } else {
            return;
        }
    }
    if (standardErrorIsTheProgramsOwn())
        writeWithoutPipeSignal(STDERR_FILENO, line);
}

} // namespace

void reportFailure(std::string_view function, std::string_view reason) {
    report(std::getenv("SHEETLINK_LOG"), function, reason, false);
}

void reportAlways(std::string_view function, std::string_view reason) {
    const char *log = std::getenv("SHEETLINK_LOG");
    report(log && *log ? log : "stderr", function, reason, true);
}

} // namespace sheetlink
