#include "office/reaper.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "embedded/reaper_script.h"
#include "failure/standard_streams.h"
#include "office/child_process.h"
#include "office/forked_child.h"

namespace sheetlink {

PendingFile::PendingFile(PendingFile &&other) noexcept
    : reaper_(std::exchange(other.reaper_, nullptr)), note_(other.note_) {}

PendingFile &PendingFile::operator=(PendingFile &&other) noexcept {
    if (this != &other) {
        if (reaper_)
            reaper_->withdraw(note_);
        reaper_ = std::exchange(other.reaper_, nullptr);
        note_ = other.note_;
    }
    return *this;
}

PendingFile::~PendingFile() {
    if (reaper_)
        reaper_->withdraw(note_);
}

std::unique_ptr<Reaper> Reaper::start(const std::string &profile, const std::string &pipeSocket) {
    int ends[2];
    if (makePipe(ends, O_CLOEXEC) != 0)
        return nullptr;
    std::unique_ptr<Reaper> reaper(new Reaper);
    reaper->pipe_ = ends[1];
    reaper->pid_ =
        spawnChild({"/bin/sh", "-c", kReaperScript, "sheetlink-reaper", profile, pipeSocket},
                   {.input = ends[0], .ownSession = true});
    ::close(ends[0]);
    if (reaper->pid_ <= 0)
        return nullptr;
    // It waits for every holder of our end to close it.
    closeInForkedChild(reaper->pipe_);
    return reaper;
}

Reaper::~Reaper() {
    stopClosingInForkedChild(pipe_);
    ::close(pipe_);
    if (pid_ > 0)
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
}

namespace {

// A path in one line, whatever bytes it holds: a backslash and a line break
// as the escapes that printf's %b reads back.
std::string inOneLine(const std::string &path) {
    std::string line;
    for (const char c : path)
        line += c == '\\' ? "\\0134" : c == '\n' ? "\\0012" : std::string(1, c);
    return line;
}

} // namespace

void Reaper::tell(const std::string &line) {
    const std::string message = line + "\n";
    // Short lines into a pipe: written whole or not at all.
    (void)!::write(pipe_, message.data(), message.size());
}

void Reaper::noteOffice(pid_t pid) {
    tell("pid " + std::to_string(pid));
}

void Reaper::noteFile(const std::string &path) {
    tell("file " + inOneLine(path));
}

PendingFile Reaper::notePending(const std::string &path) {
    tell("+" + inOneLine(path));
    pending_ = true;
    return PendingFile(this, ++lastNote_);
}

CopyUnderWay Reaper::noteCopy(const std::string &from, const std::string &into) {
    tell("<" + inOneLine(from));
    tell(">" + inOneLine(into));
    return CopyUnderWay(*this);
}

CopyUnderWay::~CopyUnderWay() {
    reaper_.tell("=");
}

void Reaper::withdraw(unsigned note) {
    if (pending_ && note == lastNote_) {
        tell("-");
        pending_ = false;
    }
}

} // namespace sheetlink
