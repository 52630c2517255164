// A workbook held for editing against every other process: a write lock of
// the open file description kind on the workbook file itself. The kernel
// drops it with the descriptor, so a holder that was killed never blocks
// anyone, and nothing is left beside the workbook. The office's own locking
// stays off.
#pragma once

#include <memory>
#include <string>

namespace sheetlink {

class WorkbookLock {
public:
    // Refusal when the workbook could not be written back (no write
    // permission, a folder that cannot be written, a read-only file system,
    // a path too long for the files a save makes beside it) or another
    // process holds it.
    static std::unique_ptr<WorkbookLock> take(const std::string &path);
    ~WorkbookLock();

    WorkbookLock(const WorkbookLock &) = delete;
    WorkbookLock &operator=(const WorkbookLock &) = delete;

    // The workbook, open for reading and writing, never inherited by a
    // program this process runs.
    int fd() const { return fd_; }
    // After `replacement`, already locked, was renamed over the workbook:
    // holds that file from now on, so the lock never lapses.
    void adopt(int replacement);

private:
    explicit WorkbookLock(int fd);
    int fd_;
};

} // namespace sheetlink
