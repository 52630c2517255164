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

// The log file, opened to append to; -1, and `refusal` says why, when it
// must not be written. Never through a symbolic link, which would write
// where whoever planted it chose (or create a file there), and never a file
// that another user owns or may write, or that has other names: they could
// read our lines, which name files and folders, or forge them.
int openLogFile(const char *path, std::string &refusal) {
    const int fd = openDescriptor(
        path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            refusal = "it is a symbolic link";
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
