#include "call_watchdog.h"

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sheetlink {
namespace {

using Clock = std::chrono::steady_clock;

// One watch at a time: calls are serialised.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t group = 0;
    Clock::time_point deadline;

    Watchdog() {
        std::thread([this] { loop(); }).detach();
    }

    [[noreturn]] void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (group <= 0) {
                changed.wait(lock);
            } else if (changed.wait_until(lock, deadline) == std::cv_status::timeout && group > 0 &&
                       Clock::now() >= deadline) {
                ::kill(-group, SIGKILL); // the blocked call then fails: its bridge is gone
                group = 0;
            }
        }
    }
};

Watchdog &watchdog() {
    static auto *instance = new Watchdog; // never destroyed: its thread outlives exit
    return *instance;
}

} // namespace

CallWatchdog::Watch::Watch(pid_t processGroup, std::chrono::milliseconds limit) {
    if (processGroup <= 0)
        return; // nothing to watch
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.group = processGroup;
    dog.deadline = Clock::now() + limit;
    dog.changed.notify_one();
}

CallWatchdog::Watch::~Watch() {
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.group = 0;
    dog.changed.notify_one();
}

std::chrono::milliseconds CallWatchdog::callLimit() {
    const char *text = std::getenv("SHEETLINK_CALL_TIMEOUT");
    const double seconds = text ? std::atof(text) : 0;
    return std::chrono::milliseconds(seconds > 0 ? long(seconds * 1000) : 30000);
}

} // namespace sheetlink
