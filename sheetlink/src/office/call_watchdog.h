// Ends an office whose call does not come back in time, so that no call
// into the library blocks for ever on a hung office.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace sheetlink {

// How long a call may wait on the office before the office is taken for hung.
enum class CallLimit {
    // SHEETLINK_CALL_TIMEOUT seconds, 30 by default, and more for each cell
    // the call changes.
    Cells,
    // Four times that for loading and saving a workbook, and more for a
    // larger workbook.
    Workbook,
    // Starting the office keeps a time limit of its own.
    Unwatched,
};

class CallWatchdog {
public:
    // While it lives, the process group (none when 0) is killed once the
    // limit has passed.
    class Watch {
    public:
        Watch(pid_t processGroup, CallLimit limit);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
    };

    // What a call of that kind is given before it grows with its work.
    static std::chrono::steady_clock::duration baseLimit(CallLimit limit);

    // The call being watched is about to change `cells` cells, write a
    // workbook of `cells` cells, or read a file of `bytes` bytes: its limit
    // grows by what that may take on a slow machine, so that large work is
    // never taken for a hang. Nothing while no call is watched.
    static void allowForCells(int64_t cells);
    static void allowForSaving(int64_t cells);
    static void allowForReading(uintmax_t bytes);
};

} // namespace sheetlink
