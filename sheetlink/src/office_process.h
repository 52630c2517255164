// The private office process: its program, profile and pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sheetlink {

struct OfficeOptions {
    std::string program; // the office's soffice.bin
    bool headless = true;
};

// SHEETLINK_OFFICE, then soffice on PATH, then the standard install folder;
// always the real program beside the launcher. Nothing when none exists.
std::optional<std::string> findOfficeProgram();

// SHEETLINK_HEADLESS=1, or no display to show a window on.
bool wantHeadless();

class OfficeProcess {
public:
    // Starts the office on a profile of its own, listening on a pipe with an
    // unguessable name. Nothing when it cannot be started.
    static std::unique_ptr<OfficeProcess> start(const OfficeOptions &options);
    ~OfficeProcess(); // kills it if still running, removes profile and pipe

    OfficeProcess(const OfficeProcess &) = delete;
    OfficeProcess &operator=(const OfficeProcess &) = delete;

    const std::string &pipeName() const { return pipeName_; }
    pid_t pid() const { return pid_; }

    bool isRunning();
    // The exit code once the process has ended by itself.
    std::optional<int> exitCode();
    // Starts the program again on the same profile and pipe name.
    bool restart();
    bool waitForExit(std::chrono::milliseconds timeout);
    void kill();
    // Notes the pipes the office listens on, to remove them when it ends.
    void rememberSockets();
    // A file being written that must not outlive us should we die meanwhile.
    void noteWriting(const std::string &path);
    void noteWritten();

    // After a clean exit: lets later offices start from a copy of this
    // profile instead of a new one.
    void keepProfileAsTemplate();

private:
    OfficeProcess() = default;
    bool spawn();
    bool startReaper();
    void tellReaper(const std::string &line);
    void reap(bool block);

    OfficeOptions options_;
    std::string profileDir_;
    std::filesystem::path template_;
    std::string pipeName_;
    std::vector<std::string> sockets_;
    pid_t pid_ = -1;
    pid_t reaper_ = -1;
    int reaperPipe_ = -1;       // its end closes when we end, however we end
    std::optional<int> status_; // waitpid status once reaped
};

} // namespace sheetlink
