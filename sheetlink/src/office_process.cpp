#include "office_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "file_url.h"
#include "random_name.h"

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

// The kernel sends the parent-death signal when the *thread* that forked the
// child ends, so every office is forked from one thread that lives as long as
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

bool isExecutable(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The launcher script and its helper fork the real program and return; we
// need the real program itself as our child.
std::optional<std::string> realProgramFor(const fs::path &named) {
    std::error_code error;
    const fs::path resolved = fs::canonical(named, error);
    if (error)
        return std::nullopt;
    const fs::path real =
        resolved.filename() == "soffice.bin" ? resolved : resolved.parent_path() / "soffice.bin";
    if (!isExecutable(real))
        return std::nullopt;
    return real.string();
}

std::optional<fs::path> findOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && isExecutable(fs::path(dir) / name))
            return fs::path(dir) / name;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

std::string temporaryBase() {
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *dir = std::getenv(name);
        if (dir && *dir && ::access(dir, W_OK | X_OK) == 0)
            return dir;
    }
    return "/tmp";
}

// Where the office's pipe layer puts the socket of a named pipe.
std::string pipeSocketPath(const std::string &pipeName) {
    return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName;
}

// Settings the private profile starts with. No lock files: a killed office
// would leave one that keeps the next from opening the workbook for editing,
// and the workbook is written back by replacing it whole anyway. Macros
// never run, links are never updated and formulas are not recalculated on
// load (which would fetch what they name), whatever a workbook asks for.
constexpr char kProfileSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseDocumentOOoLockFile" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseDocumentSystemFileLocking" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="UseLocking" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>1</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>1</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

bool writeProfileSettings(const std::string &profileDir) {
    std::error_code error;
    const fs::path user = fs::path(profileDir) / "user";
    fs::create_directories(user, error);
    fs::permissions(user, fs::perms::owner_all, error); // like all the office adds to it
    if (error)
        return false;
    FILE *file = std::fopen((user / "registrymodifications.xcu").c_str(), "wx");
    if (!file)
        return false;
    const bool written = std::fputs(kProfileSettings, file) >= 0;
    return std::fclose(file) == 0 && written;
}

// A profile that an office has already set up, kept in the user's cache:
// an office on a copy of it starts at once, where a new profile makes it
// exit once and be started again. One per office build and settings.
fs::path profileTemplateFor(const std::string &program) {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    fs::path base;
    if (cache && *cache == '/')
        base = cache;
    else if (home && *home == '/')
        base = fs::path(home) / ".cache";
    else
        return {};
    std::error_code error;
    const auto built = fs::last_write_time(program, error).time_since_epoch().count();
    const size_t key = std::hash<std::string>{}(program + std::to_string(built) + kProfileSettings);
    return base / "sheetlink" / ("profile-" + std::to_string(key));
}

bool copyTree(const fs::path &from, const fs::path &to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

// Waits for the library's process to end, however it ends (its pipe then
// closes), lets the office go down with it and removes what the office and
// an unfinished save leave behind. Paths come as arguments, never as code.
constexpr char kReaperScript[] = R"(
trap '' INT HUP TERM
office= pending= files=
while IFS= read -r line; do
  case $line in
    pid\ *) office=${line#pid } ;;
    file\ *) files="$files
${line#file }" ;;
    +*) pending=${line#+} ;;
    -) pending= ;;
  esac
done
# Until the office is gone or a zombie; it no longer writes either way.
tries=0
while [ -n "$office" ] && [ $tries -lt 250 ]; do
  state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$office/stat" 2>/dev/null)
  case $state in ''|Z) break ;; esac
  sleep 0.02; tries=$((tries + 1))
done
[ -n "$pending" ] && rm -rf -- "$pending"
rm -rf -- "$1"
rm -f -- "$2"
printf '%s\n' "$files" | while IFS= read -r file; do [ -n "$file" ] && rm -f -- "$file"; done
)";

} // namespace

std::optional<std::string> findOfficeProgram() {
    if (const char *named = std::getenv("SHEETLINK_OFFICE"); named && *named)
        return realProgramFor(named);
    if (auto onPath = findOnPath("soffice"))
        if (auto real = realProgramFor(*onPath))
            return real;
    return realProgramFor("/usr/lib/libreoffice/program/soffice.bin");
}

bool wantHeadless() {
    const char *headless = std::getenv("SHEETLINK_HEADLESS");
    if (headless && std::string_view(headless) == "1")
        return true;
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
}

std::unique_ptr<OfficeProcess> OfficeProcess::start(const OfficeOptions &options) {
    std::unique_ptr<OfficeProcess> process(new OfficeProcess);
    process->options_ = options;
    std::string profileTemplate = temporaryBase() + "/sheetlink-XXXXXX";
    if (!::mkdtemp(profileTemplate.data())) // mode 0700: the profile is the user's alone
        return nullptr;
    process->profileDir_ = profileTemplate;
    process->template_ = profileTemplateFor(options.program);
    std::error_code error;
    const bool seeded = !process->template_.empty() &&
                        fs::is_directory(process->template_, error) &&
                        copyTree(process->template_, process->profileDir_);
    if (!seeded && !writeProfileSettings(process->profileDir_))
        return nullptr;
    process->pipeName_ = "sheetlink-" + randomHex(16);
    if (!process->startReaper())
        return nullptr;
    if (!process->spawn())
        return nullptr;
    return process;
}

bool OfficeProcess::startReaper() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> args{"/bin/sh",          "-c",        kReaperScript,
                                  "sheetlink-reaper", profileDir_, pipeSocketPath(pipeName_)};
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int readEnd = ends[0];
    reaper_ = ForkingThread::instance().run([&]() -> pid_t {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        ::setsid();         // no terminal's signals reach it
        ::dup2(readEnd, 0); // dup2 clears close-on-exec on the copy
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    });
    ::close(ends[0]);
    reaperPipe_ = ends[1];
    return reaper_ > 0;
}

void OfficeProcess::tellReaper(const std::string &line) {
    if (reaperPipe_ < 0 || line.find('\n') != std::string::npos)
        return;
    const std::string message = line + "\n";
    // Short lines into a pipe: written whole or not at all.
    (void)!::write(reaperPipe_, message.data(), message.size());
}

void OfficeProcess::rememberSockets() {
    // The office listens on pipes of its own beside ours (one that keeps a
    // second office off its profile); a killed office leaves them behind.
    // The office's own fds say which sockets are its.
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/unix");
    const std::string prefix = "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_";
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (inodes.count(inode) && path.rfind(prefix, 0) == 0 &&
            std::find(sockets_.begin(), sockets_.end(), path) == sockets_.end()) {
            sockets_.push_back(path);
            tellReaper("file " + path);
            // Connecting needs write access; reading it, nobody else needs either.
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
        }
    }
}

void OfficeProcess::noteWriting(const std::string &path) {
    tellReaper("+" + path);
}

void OfficeProcess::noteWritten() {
    tellReaper("-");
}

bool OfficeProcess::spawn() {
    std::vector<std::string> args{options_.program};
    if (options_.headless) {
        args.push_back("--headless");
        args.push_back("--invisible");
    }
    for (const char *arg : {"--norestore", "--nologo", "--nodefault", "--nolockcheck"})
        args.push_back(arg);
    args.push_back(
        "-env:UserInstallation=" +
        std::string(
            rtl::OUStringToOString(fileUrlOf(profileDir_), RTL_TEXTENCODING_UTF8).getStr()));
    args.push_back("--accept=pipe,name=" + pipeName_ + ";urp;StarOffice.ComponentContext");

    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    status_.reset();
    pid_ = ForkingThread::instance().run([&]() -> pid_t {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::umask(077); // its sockets and files are private from their first moment
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    });
    if (pid_ > 0) {
        ::setpgid(pid_, pid_); // also from here, so a kill of the group never misses
        tellReaper("pid " + std::to_string(pid_));
    }
    return pid_ > 0;
}

void OfficeProcess::reap(bool block) {
    if (pid_ <= 0 || status_)
        return;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_ || (done < 0 && errno == ECHILD))
        status_ = done == pid_ ? status : -1;
}

bool OfficeProcess::isRunning() {
    reap(false);
    return pid_ > 0 && !status_;
}

std::optional<int> OfficeProcess::exitCode() {
    reap(false);
    if (!status_)
        return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

bool OfficeProcess::restart() {
    reap(true);
    ::unlink(pipeSocketPath(pipeName_).c_str());
    return spawn();
}

bool OfficeProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void OfficeProcess::keepProfileAsTemplate() {
    std::error_code error;
    if (template_.empty() || fs::exists(template_, error) || exitCode() != 0)
        return;
    fs::create_directories(template_.parent_path(), error);
    fs::permissions(template_.parent_path(), fs::perms::owner_all, error);
    // Copied aside first and renamed, so no office ever sees half a template.
    std::string staging = template_.string() + ".XXXXXX";
    if (!::mkdtemp(staging.data()))
        return;
    if (!copyTree(profileDir_, staging) || ::rename(staging.c_str(), template_.c_str()) != 0)
        fs::remove_all(staging, error);
}

void OfficeProcess::kill() {
    if (isRunning())
        ::kill(-pid_, SIGKILL);
    reap(true);
}

OfficeProcess::~OfficeProcess() {
    kill();
    ::unlink(pipeSocketPath(pipeName_).c_str());
    for (const auto &socket : sockets_)
        ::unlink(socket.c_str());
    std::error_code ignored;
    fs::remove_all(profileDir_, ignored);
    if (reaperPipe_ >= 0)
        ::close(reaperPipe_);
    if (reaper_ > 0)
        while (::waitpid(reaper_, nullptr, 0) < 0 && errno == EINTR) {
        }
}

} // namespace sheetlink
