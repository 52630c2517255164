#include "diagnostics.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace sheetlink {
namespace {

// A pipe whose reader has gone raises SIGPIPE, which ends the program unless
// it handles the signal; a log line must never do that. The signal is held
// back on this thread and, when the write raised it, taken away again.
void writeWithoutPipeSignal(int fd, const std::string &line) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE);
    if (::write(fd, line.data(), line.size()) < 0 && errno == EPIPE && !pendingBefore) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void report(const char *target, std::string_view function, std::string_view reason) {
    if (!target || !*target)
        return;
    std::string line = "sheetlink: ";
    line += function;
    line += ": ";
    // The office's messages may span lines; each failure stays one line.
    for (const char c : reason)
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    line += '\n';

    const bool toStderr = std::string_view(target) == "stderr";
    // Opened for each line, so it follows a rotated log and no descriptor is
    // kept in the host process. Never waited on: a FIFO that nobody reads,
    // or that is full, loses the line instead of holding up the call.
    const int fd =
        toStderr ? STDERR_FILENO
                 : ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    // One write, so lines from several processes never interleave.
    writeWithoutPipeSignal(fd, line);
    if (!toStderr)
        ::close(fd);
}

} // namespace

void reportFailure(std::string_view function, std::string_view reason) {
    report(std::getenv("SHEETLINK_LOG"), function, reason);
}

void reportAlways(std::string_view function, std::string_view reason) {
    const char *log = std::getenv("SHEETLINK_LOG");
    report(log && *log ? log : "stderr", function, reason);
}

} // namespace sheetlink
