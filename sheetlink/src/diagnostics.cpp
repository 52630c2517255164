#include "diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sheetlink {

void reportFailure(std::string_view function, std::string_view reason) {
    const char *target = std::getenv("SHEETLINK_LOG");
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
    // kept in the host process.
    const int fd =
        toStderr ? STDERR_FILENO : ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write, so lines from several processes never interleave.
    (void)!::write(fd, line.data(), line.size());
    if (!toStderr)
        ::close(fd);
}

} // namespace sheetlink
