#include "office/office_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "office/child_process.h"
#include "office/file_url.h"
#include "office/office_pipe.h"
#include "office/random_name.h"

namespace fs = std::filesystem;

namespace sheetlink {

std::unique_ptr<OfficeProcess> OfficeProcess::start(const OfficeOptions &options) {
    std::unique_ptr<OfficeProcess> process(new OfficeProcess);
    process->options_ = options;
    process->profile_ = OfficeProfile::create(options.program);
    if (!process->profile_)
        return nullptr;
    process->pipeName_ = "sheetlink-" + randomHex(16);
    process->reaper_ =
        Reaper::start(process->profile_->folder(), pipeSocketPath(process->pipeName_));
    if (!process->reaper_ || !process->spawn())
        return nullptr;
    return process;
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
            rtl::OUStringToOString(fileUrlOf(profile_->folder()), RTL_TEXTENCODING_UTF8).getStr()));
    args.push_back("--accept=pipe,name=" + pipeName_ + ";urp;StarOffice.ComponentContext");

    status_.reset();
    pid_ = spawnChild(
        args, {.diesWithUs = true, .environment = {"TMPDIR=" + profile_->temporaryFolder()}});
    if (pid_ > 0)
        reaper_->noteOffice(pid_);
    return pid_ > 0;
}

bool OfficeProcess::isListening() {
    struct stat pipe {};
    if (::stat(pipeSocketPath(pipeName_).c_str(), &pipe) != 0 || !S_ISSOCK(pipe.st_mode))
        return false;
    rememberSockets();
    return true;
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
    const std::string prefix = pipeSocketPath("");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (inodes.count(inode) && path.rfind(prefix, 0) == 0 &&
            std::find(sockets_.begin(), sockets_.end(), path) == sockets_.end()) {
            sockets_.push_back(path);
            reaper_->noteFile(path);
            // Connecting needs write access; reading it, nobody else needs either.
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
        }
    }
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
    if (exitCode() == 0)
        profile_->keepAsTemplate();
}

void OfficeProcess::kill() {
    if (isRunning())
        ::kill(-pid_, SIGKILL);
    reap(true);
}

OfficeProcess::~OfficeProcess() {
    kill();
    if (!pipeName_.empty())
        ::unlink(pipeSocketPath(pipeName_).c_str());
    for (const auto &socket : sockets_)
        ::unlink(socket.c_str());
    profile_.reset();
    reaper_.reset(); // last: it waits for the office, which is gone by now
}

} // namespace sheetlink
