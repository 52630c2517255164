// Starting the programs the library runs beside it: the office and its reaper.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sheetlink {

struct ChildOptions {
    int input = -1;          // becomes its standard input; /dev/null when -1
    bool diesWithUs = false; // killed when this process ends, however it ends
    bool ownSession = false; // a session of its own, else a process group of its own
    // "NAME=value" entries its environment gets, in place of ours of that name.
    std::vector<std::string> environment{};
};

// Runs argv[0] with `argv`, its output to /dev/null and no other descriptor
// of ours. Its pid, or -1.
pid_t spawnChild(const std::vector<std::string> &argv, const ChildOptions &options);

} // namespace sheetlink
