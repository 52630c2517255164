// The private office process: its program, profile, pipe and reaper.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "office/office_profile.h"
#include "office/office_program.h"
#include "office/reaper.h"

namespace sheetlink {

struct OfficeOptions {
    std::string program; // the office's soffice.bin
    bool headless = true;
};

class OfficeProcess {
public:
    // Starts the office on a profile of its own, listening on a pipe with an
    // unguessable name. Nothing when it cannot be started.
    static std::unique_ptr<OfficeProcess> start(const OfficeOptions &options);
    ~OfficeProcess(); // kills it if still running, removes profile and pipes

    OfficeProcess(const OfficeProcess &) = delete;
    OfficeProcess &operator=(const OfficeProcess &) = delete;

    const std::string &pipeName() const { return pipeName_; }
    pid_t pid() const { return pid_; }

    bool isRunning();
    // True once the office has made its pipe. From then on the pipes it
    // listens on are removed when it ends, however it ends.
    bool isListening();
    // The exit code once the process has ended by itself.
    std::optional<int> exitCode();
    // Starts the program again on the same profile and pipe name.
    bool restart();
    bool waitForExit(std::chrono::milliseconds timeout);
    void kill();
    // Whom to tell of a file being written that must not outlive us.
    Reaper &reaper() { return *reaper_; }

    // After a clean exit: lets later offices start from a copy of this
    // profile instead of a new one.
    void keepProfileAsTemplate();

private:
    OfficeProcess() = default;
    bool spawn();
    void rememberSockets();
    void reap(bool block);

    OfficeOptions options_;
    std::unique_ptr<Reaper> reaper_;
    std::unique_ptr<OfficeProfile> profile_;
    std::string pipeName_;
    std::vector<std::string> sockets_;
    pid_t pid_ = -1;
    std::optional<int> status_; // waitpid status once reaped
};

} // namespace sheetlink
