#include "office/call_watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace sheetlink {
namespace {

using Clock = CallWatchdog::Clock;
using Seconds = std::chrono::duration<double>;
using Microseconds = std::chrono::duration<double, std::micro>;

// A busy office is ended after this many times the stall limit, so that one
// caught in a loop does not hold a call for ever.
constexpr int kBusyTimes = 10;
constexpr int kWorkbookTimes = 4;

// A few times the slowest the office was seen to take on two cores loaded
// with busy loops: 75 µs a cell and 40 µs more for each character, for a
// text whose row heights it measures cell by cell; 6.5 µs a cell for
// writing a .xls, 30 µs more for each character of a text of several
// lines; 1 µs a byte for reading one (and up to a millisecond for a file of
// long texts of several lines, which it measures as it reads them).
constexpr Microseconds kPerChangedCell{1000};
constexpr Microseconds kPerCharacterOfAChangedCell{200};
constexpr Microseconds kPerSavedCell{50};
constexpr Microseconds kPerCharacterOfASavedCell{100};
constexpr Microseconds kPerReadByte{20};

// An idle office still wakes now and then, for a tick of CPU time every few
// seconds. Progress is more: 2 % of a core, or any byte read or written.
constexpr double kLeastShareOfACore = 0.02;
constexpr int kLeastTicks = 2;

struct Progress {
    unsigned long long cpuTicks = 0; // of all its threads, and of children it reaped
    unsigned long long bytes = 0;    // read and written, through any file or pipe
};

std::optional<Progress> progressOf(pid_t office) {
    const std::string folder = "/proc/" + std::to_string(office) + "/";
    std::ifstream stat(folder + "stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold spaces and parentheses itself.
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt; // gone: its call fails by itself
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) // state, ppid ... cmajflt
        fields >> skipped;
    unsigned long long user = 0, system = 0, childrenUser = 0, childrenSystem = 0;
    if (!(fields >> user >> system >> childrenUser >> childrenSystem))
        return std::nullopt;
    Progress progress{user + system + childrenUser + childrenSystem, 0};
    std::ifstream io(folder + "io");
    std::string name;
    for (unsigned long long value = 0; io >> name >> value;)
        if (name == "rchar:" || name == "wchar:")
            progress.bytes += value;
    return progress;
}

bool madeProgress(const Progress &from, const Progress &to, Clock::duration over) {
    static const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    if (to.bytes != from.bytes)
        return true;
    const double ticks = double(to.cpuTicks - from.cpuTicks);
    return ticks >= std::max(double(kLeastTicks),
                             kLeastShareOfACore * ticksPerSecond * Seconds(over).count());
}

Clock::duration scaled(Clock::duration base, double times) {
    return std::chrono::duration_cast<Clock::duration>(base * times);
}

// One watch at a time: calls are serialised. While calls come, the
// watchdog looks at the clock every tick instead of being woken for each
// call, which would cost every call two switches between threads; it
// looks at the office's progress only every few ticks.
struct Watchdog {
    static constexpr auto kTick = std::chrono::milliseconds(50);
    static constexpr auto kMostBetweenSamples = std::chrono::milliseconds(250);
    static constexpr int kIdleTicks = 40;

    std::mutex mutex;
    std::condition_variable changed;
    pid_t office = 0;
    Clock::time_point busyUntil; // the latest it may end
    Clock::duration stall{};
    std::optional<Progress> reference; // the last progress seen
    int64_t longestText = 0;           // of those written into cells
    Clock::time_point referenceAt, sampledAt;
    int ownWork = 0; // OwnWork under way in the watched call
    Clock::time_point ownWorkSince;
    bool asleep = true;

    Watchdog() {
        std::thread([this] { loop(); }).detach();
    }

    [[noreturn]] void loop() {
        std::unique_lock lock(mutex);
        for (int idle = 0;;) {
            if (office <= 0 && idle >= kIdleTicks) {
                asleep = true;
                changed.wait(lock, [this] { return office > 0; });
                asleep = false;
            }
            changed.wait_for(lock, kTick);
            idle = office > 0 ? 0 : idle + 1;
            if (office > 0)
                check(Clock::now());
        }
    }

    void check(Clock::time_point now) {
        if (ownWork > 0)
            return;
        if (now >= busyUntil)
            return end();
        if (now - sampledAt < std::clamp<Clock::duration>(stall / 4, kTick, kMostBetweenSamples))
            return;
        sampledAt = now;
        const auto sample = progressOf(office);
        if (!sample)
            return;
        if (!reference || madeProgress(*reference, *sample, now - referenceAt)) {
            reference = sample;
            referenceAt = now;
        } else if (now - referenceAt >= stall) {
            end();
        }
    }

    void end() {
        ::kill(-office, SIGKILL); // the blocked call then fails: its bridge is gone
        office = 0;
    }

    void allow(Microseconds more) {
        std::lock_guard lock(mutex);
        if (office > 0)
            busyUntil += std::chrono::duration_cast<Clock::duration>(more);
    }
};

Watchdog &watchdog() {
    static auto *instance = new Watchdog; // never destroyed: its thread outlives exit
    return *instance;
}

} // namespace

Clock::duration CallWatchdog::stallLimit() {
    const char *text = std::getenv("SHEETLINK_CALL_TIMEOUT");
    const double seconds = text ? std::atof(text) : 0;
    return std::chrono::duration_cast<Clock::duration>(Seconds(seconds > 0 ? seconds : 30));
}

CallWatchdog::Watch::Watch(pid_t office, CallLimit limit) {
    if (office <= 0 || limit == CallLimit::Unwatched)
        return; // nothing to watch
    auto &dog = watchdog();
    const auto stall = stallLimit();
    const auto now = Clock::now();
    std::lock_guard lock(dog.mutex);
    dog.office = office;
    dog.stall = stall;
    dog.busyUntil =
        now + scaled(stall, kBusyTimes * (limit == CallLimit::Workbook ? kWorkbookTimes : 1));
    dog.reference.reset();
    dog.ownWork = 0;
    dog.sampledAt = now - stall; // the first tick takes the first sample
    if (dog.asleep)
        dog.changed.notify_one();
}

CallWatchdog::Watch::~Watch() {
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.office = 0;
}

CallWatchdog::OwnWork::OwnWork() {
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    if (dog.office > 0 && dog.ownWork++ == 0)
        dog.ownWorkSince = Clock::now();
}

CallWatchdog::OwnWork::~OwnWork() {
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    if (dog.office <= 0 || dog.ownWork == 0 || --dog.ownWork > 0)
        return;
    // Watched afresh from here, as long as before it.
    const auto now = Clock::now();
    dog.busyUntil += now - dog.ownWorkSince;
    dog.reference.reset();
    dog.sampledAt = now - dog.stall;
}

void CallWatchdog::allowForCells(int64_t cells, int64_t characters) {
    auto &dog = watchdog();
    {
        std::lock_guard lock(dog.mutex);
        dog.longestText = std::max(dog.longestText, characters);
    }
    dog.allow((kPerChangedCell + kPerCharacterOfAChangedCell * double(characters)) * double(cells));
}

void CallWatchdog::allowForText(int64_t cells, int64_t characters) {
    auto &dog = watchdog();
    {
        std::lock_guard lock(dog.mutex);
        dog.longestText = std::max(dog.longestText, characters);
    }
    dog.allow(kPerCharacterOfAChangedCell * double(characters) * double(cells));
}

void CallWatchdog::allowForSaving(int64_t cells) {
    auto &dog = watchdog();
    int64_t longestText = 0;
    {
        std::lock_guard lock(dog.mutex);
        longestText = dog.longestText;
    }
    // Any of the cells may hold the longest text written.
    dog.allow((kPerSavedCell + kPerCharacterOfASavedCell * double(longestText)) * double(cells));
}

void CallWatchdog::allowForReading(uintmax_t bytes) {
    watchdog().allow(kPerReadByte * double(bytes));
}

std::optional<Clock::time_point> CallWatchdog::watchedCallEnd() {
    auto &dog = watchdog();
    std::lock_guard lock(dog.mutex);
    if (dog.office <= 0)
        return std::nullopt;
    return dog.busyUntil;
}

} // namespace sheetlink
