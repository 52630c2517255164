// Where the office's pipe layer puts the socket of a named pipe. Kept in a
// header so that the tests name the same file the library does.
#pragma once

#include <unistd.h>

#include <string>

namespace sheetlink {

// With an empty name: what the path of every pipe of this user begins with.
inline std::string pipeSocketPath(const std::string &pipeName) {
    return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName;
}

} // namespace sheetlink
