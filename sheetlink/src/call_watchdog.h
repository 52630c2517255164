// Ends an office whose call does not come back in time, so that no call
// into the library blocks for ever on a hung office.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace sheetlink {

class CallWatchdog {
public:
    // While it lives, the process group (none when 0) is killed once
    // `limit` has passed.
    class Watch {
    public:
        Watch(pid_t processGroup, std::chrono::milliseconds limit);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
    };

    // How long an ordinary call may take: SHEETLINK_CALL_TIMEOUT seconds, 30 by default.
    static std::chrono::milliseconds callLimit();
};

} // namespace sheetlink
