// Ends an office that has stopped working in the middle of a call, so that
// no call into the library blocks for ever on a hung office, while one that
// works, however long, is left to finish.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace sheetlink {

// What a call may take of the office.
enum class CallLimit {
    // A call that changes cells: ended once the office has made no progress
    // for SHEETLINK_CALL_TIMEOUT seconds, or when it has run ten times that
    // and the time its work may take on a slow machine (a busy loop).
    Cells,
    // Loading and saving a workbook: the same, but a busy office only after
    // four times as long.
    Workbook,
    // Starting the office keeps a time limit of its own.
    Unwatched,
};

class CallWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // While it lives, the office (its process group, none when 0) is killed
    // once the call it watches has gone past its limit.
    class Watch {
    public:
        Watch(pid_t office, CallLimit limit);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
    };

    // While it lives, the call works on its own, asking the office nothing
    // (writing a workbook's records, say): that time is no stall of the
    // office's, and is added to the time the call may take.
    class OwnWork {
    public:
        OwnWork();
        ~OwnWork();
        OwnWork(const OwnWork &) = delete;
        OwnWork &operator=(const OwnWork &) = delete;
    };

    // How long the office may go without progress (no CPU time used, no
    // byte read or written) before it is taken for hung:
    // SHEETLINK_CALL_TIMEOUT seconds, 30 by default.
    static Clock::duration stallLimit();

    // The call being watched is about to change `cells` cells to a text of
    // `characters` characters, write a workbook of `cells` cells, or read a
    // file of `bytes` bytes: the time it may keep a busy office grows by
    // what that may take on a slow, loaded machine. Nothing while no call
    // is watched.
    static void allowForCells(int64_t cells, int64_t characters = 0);
    // What `characters` in each of `cells` add to allowForCells(cells).
    static void allowForText(int64_t cells, int64_t characters);
    static void allowForSaving(int64_t cells);
    static void allowForReading(uintmax_t bytes);

    // When the call being watched will have been ended at the latest, or
    // nothing while no call is watched.
    static std::optional<Clock::time_point> watchedCallEnd();
};

} // namespace sheetlink
