#include "workbook/workbook_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "failure/refusal.h"
#include "failure/standard_streams.h"
#include "office/forked_child.h"
#include "workbook/posix_file.h"
#include "workbook/staging_folder.h"

namespace sheetlink {
namespace {

std::string cannotWrite(const std::string &name, int error) {
    if (error == EROFS)
        return name + " is on a read-only file system";
    if (error == EACCES || error == EPERM)
        return name + " cannot be written";
    return name + " cannot be opened for writing (" + std::strerror(error) + ")";
}

} // namespace

std::unique_ptr<WorkbookLock> WorkbookLock::take(const std::string &path) {
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw Refusal(name + " cannot be found");
    // Root may write anything, so its access() says yes to a file that its
    // owner made read-only: the mode bits say what was meant.
    if ((status.st_mode & 0222) == 0)
        throw Refusal(name + " is read-only");
    // Saving puts the new workbook beside the old one first.
    if (::faccessat(AT_FDCWD, file.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw Refusal(errno == EROFS ? cannotWrite(name, EROFS)
                                     : "the folder of " + name + " cannot be written");
    if (const size_t longest = longestSavePath(path); longest >= PATH_MAX)
        throw Refusal(name + " lies too deep to be saved: a save beside it needs paths of " +
                      std::to_string(longest) + " bytes, and a path has at most " +
                      std::to_string(PATH_MAX - 1));

    // Another process may rename a new file over the workbook between our
    // open and our lock; what is locked must be what the path names.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = openDescriptor(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            throw Refusal(cannotWrite(name, errno));
        if (!lockForWriting(fd)) {
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN || error == EACCES)
                throw Refusal(name + " is open for editing in another process");
            throw Refusal(name + " cannot be locked (" + std::strerror(error) + ")");
        }
        struct stat locked {
        }, named{};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            return std::unique_ptr<WorkbookLock>(new WorkbookLock(fd));
        ::close(fd);
    }
    throw Refusal(name + " keeps being replaced by another process");
}

WorkbookLock::WorkbookLock(int fd) : fd_(fd) {
    closeInForkedChild(fd_);
}

WorkbookLock::~WorkbookLock() {
    stopClosingInForkedChild(fd_);
    ::close(fd_);
}

void WorkbookLock::adopt(int replacement) {
    stopClosingInForkedChild(fd_);
    ::close(fd_);
    fd_ = replacement;
    closeInForkedChild(fd_);
}

} // namespace sheetlink
