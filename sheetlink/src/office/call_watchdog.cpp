#include "office/call_watchdog.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sheetlink {
namespace {

using Clock = std::chrono::steady_clock;
using Microseconds = std::chrono::duration<double, std::micro>;

// A few times the slowest the office was seen to take: 100 µs a cell for
// text whose row heights must be measured cell by cell (line breaks, mixed
// scripts), 4 µs a cell for writing a .xls, 0.03 µs a byte for reading one.
constexpr Microseconds kPerChangedCell{100};
constexpr Microseconds kPerSavedCell{20};
constexpr Microseconds kPerReadByte{0.5};
constexpr int kWorkbookTimes = 4;

// One watch at a time: calls are serialised. While calls come, the
// watchdog looks at the clock every tick instead of being woken for each
// call, which would cost every call two switches between threads.
struct Watchdog {
    static constexpr auto kTick = std::chrono::milliseconds(50);
    static constexpr int kIdleTicks = 40;

    std::mutex mutex;
    std::condition_variable changed;
    pid_t group = 0;
    Clock::time_point deadline;
    bool asleep = true;

    Watchdog() {
        std::thread([this] { loop(); }).detach();
    }

    [[noreturn]] void loop() {
        std::unique_lock lock(mutex);
        for (int idle = 0;;) {
            if (group <= 0 && idle >= kIdleTicks) {
                asleep = true;
                changed.wait(lock, [this] { return group > 0; });
                asleep = false;
            }
            changed.wait_for(lock, kTick);
            idle = group > 0 ? 0 : idle + 1;
            if (group > 0 && Clock::now() >= deadline) {
                ::kill(-group, SIGKILL); // the blocked call then fails: its bridge is gone
                group = 0;
            }
        }
    }

    void extend(Microseconds more) {
        std::lock_guard lock(mutex);
        if (group > 0)
            deadline += std::chrono::duration_cast<Clock::duration>(more);
    }
};

Watchdog &watchdog() {
    static auto *instance = new Watchdog; // never destroyed: its thread outlives exit
    return *instance;
}

} // namespace

Clock::duration CallWatchdog::baseLimit(CallLimit limit) {
    const char *text = std::getenv("SHEETLINK_CALL_TIMEOUT");
    const double seconds = text ? std::atof(text) : 0;
    const std::chrono::duration<double> base(seconds > 0 ? seconds : 30);
    return std::chrono::duration_cast<Clock::duration>(
        limit == CallLimit::Workbook ? base * kWorkbookTimes : base);
}

CallWatchdog::Watch::Watch(pid_t processGroup, CallLimit limit) {
    if (processGroup <= 0 || limit == CallLimit::Unwatched)
        return; // nothing to watch
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.group = processGroup;
    dog.deadline = Clock::now() + baseLimit(limit);
    if (dog.asleep)
        dog.changed.notify_one();
}

CallWatchdog::Watch::~Watch() {
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.group = 0;
}

void CallWatchdog::allowForCells(int64_t cells) {
    watchdog().extend(kPerChangedCell * double(cells));
}

void CallWatchdog::allowForSaving(int64_t cells) {
    watchdog().extend(kPerSavedCell * double(cells));
}

void CallWatchdog::allowForReading(uintmax_t bytes) {
    watchdog().extend(kPerReadByte * double(bytes));
}

} // namespace sheetlink
