// A shell that outlives us: when our process ends, however it ends, it
// waits for the office to go and removes what the office and an unfinished
// save leave behind (reaper.sh). Its part in a save: workbook/save.h.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace sheetlink {

class Reaper;

// The note of a file being written that must not outlive us should we die
// meanwhile. Withdrawn when this goes; must not outlive its reaper.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(PendingFile &&other) noexcept;
    PendingFile &operator=(PendingFile &&other) noexcept;
    ~PendingFile();

private:
    friend class Reaper;
    PendingFile(Reaper *reaper, unsigned note) : reaper_(reaper), note_(note) {}

    Reaper *reaper_ = nullptr;
    unsigned note_ = 0;
};

// The note of a copy under way into a file of the user's, which must not be
// left half made should we die meanwhile. Withdrawn when this goes; must not
// outlive its reaper.
class CopyUnderWay {
public:
    ~CopyUnderWay();
    CopyUnderWay(const CopyUnderWay &) = delete;
    CopyUnderWay &operator=(const CopyUnderWay &) = delete;

private:
    friend class Reaper;
    explicit CopyUnderWay(Reaper &reaper) : reaper_(reaper) {}

    Reaper &reaper_;
};

class Reaper {
public:
    // Removes `profile` and `pipeSocket` once we end. Nothing when it
    // cannot be started.
    static std::unique_ptr<Reaper> start(const std::string &profile, const std::string &pipeSocket);
    ~Reaper(); // lets it do its work now, and waits for it

    Reaper(const Reaper &) = delete;
    Reaper &operator=(const Reaper &) = delete;

    // The office, which it waits for before it removes anything.
    void noteOffice(pid_t pid);
    void noteFile(const std::string &path);
    // It keeps one pending file: a newer note replaces the one before, and
    // withdrawing the older one then leaves the newer in force.
    [[nodiscard]] PendingFile notePending(const std::string &path);
    // `from`, complete, is being copied into `into`: should we end before the
    // note is withdrawn, the copy is made again, whole, and the pending file
    // is kept if that fails.
    [[nodiscard]] CopyUnderWay noteCopy(const std::string &from, const std::string &into);

private:
    friend class PendingFile;
    friend class CopyUnderWay;
    Reaper() = default;
    void tell(const std::string &line);
    void withdraw(unsigned note);

    pid_t pid_ = -1;
    int pipe_ = -1; // its end closes when we end, however we end
    unsigned lastNote_ = 0;
    bool pending_ = false;
};

} // namespace sheetlink
