#include "office/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "failure/standard_streams.h"

namespace sheetlink {
namespace {

// The kernel sends the parent-death signal when the *thread* that forked the
// child ends, so every child is forked from one thread that lives as long as
// the process does.
class ForkingThread {
public:
    static ForkingThread &instance() {
        static auto *thread = new ForkingThread; // never destroyed: it must outlive all users
        return *thread;
    }

    pid_t run(std::function<pid_t()> forkChild) {
        std::packaged_task<pid_t()> task(std::move(forkChild));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    ForkingThread() {
        std::thread([this] { loop(); }).detach();
    }

    [[noreturn]] void loop() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<pid_t()>> tasks_;
};

// Ours, with `entries` ("NAME=value") in place of those of the same name.
std::vector<char *> environmentWith(const std::vector<std::string> &entries) {
    std::vector<char *> env;
    for (const auto &entry : entries)
        env.push_back(const_cast<char *>(entry.c_str()));
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view ours(*entry);
        const auto sameName = [&](const std::string &given) {
            const size_t name = given.find('=') + 1;
            return ours.substr(0, name) == std::string_view(given).substr(0, name);
        };
        if (std::none_of(entries.begin(), entries.end(), sameName))
            env.push_back(*entry);
    }
    env.push_back(nullptr);
    return env;
}

} // namespace

pid_t spawnChild(const std::vector<std::string> &argv, const ChildOptions &options) {
    // Made before the fork: the child may only make async-signal-safe calls.
    std::vector<char *> args;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env = environmentWith(options.environment);
    const pid_t parent = ::getpid();

    const pid_t pid = ForkingThread::instance().run([&]() -> pid_t {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        if (options.diesWithUs) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) // we died before the signal was asked for
                ::_exit(127);
        }
        if (options.ownSession)
            ::setsid(); // no terminal's signals reach it
        else
            ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::umask(077); // what it makes is private from its first moment: the office's sockets
        const int devNull = openDescriptor("/dev/null", O_RDWR);
        ::dup2(options.input >= 0 ? options.input : devNull, 0); // dup2 clears close-on-exec
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    });
    if (pid > 0 && !options.ownSession)
        ::setpgid(pid, pid); // also from here, so a kill of the group never misses
    return pid;
}

} // namespace sheetlink
