#include "workbook/file_replacement.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "workbook/workbook_lock.h"

namespace sheetlink {
namespace {

[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct stat statusOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        fail("fstat");
    return status;
}

// Asks `get` for a list or value of an extended attribute of any length.
template <typename Get> std::optional<std::string> askForText(Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        std::string text(size_t(size), '\0');
        const ssize_t got = get(text.data(), text.size());
        if (got >= 0) {
            text.resize(size_t(got));
            return text;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

// The names of `fd`'s extended attributes, its ACL among them.
std::optional<std::vector<std::string>> attributeNames(int fd) {
    const auto list =
        askForText([fd](char *to, size_t size) { return ::flistxattr(fd, to, size); });
    if (!list)
        return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
    std::vector<std::string> names;
    for (size_t at = 0; at < list->size(); at = list->find('\0', at) + 1)
        names.push_back(list->c_str() + at);
    return names;
}

// Gives `to` exactly the extended attributes of `from` (an ACL, a user's
// own ones, a security label); false where this process may not.
bool carryAttributes(int from, int to) {
    const auto names = attributeNames(from), present = attributeNames(to);
    if (!names || !present)
        return false;
    for (const auto &name : *present)
        if (std::find(names->begin(), names->end(), name) == names->end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    for (const auto &name : *names) {
        const auto value = askForText([from, &name](char *into, size_t size) {
            return ::fgetxattr(from, name.c_str(), into, size);
        });
        if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

// What a rename would change, made the same on the new file; false where
// this process may not (another owner, a group it is not in, an attribute
// it may not set) or where a rename cuts the file off from its other names.
bool matchForRename(int fresh, int held) {
    const struct stat old = statusOf(held);
    if (old.st_nlink != 1)
        return false;
    const struct stat mine = statusOf(fresh);
    if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
        ::fchown(fresh, old.st_uid, old.st_gid) != 0)
        return false;
    if (!carryAttributes(held, fresh))
        return false;
    // After the owner: a change of owner clears the set-id bits.
    return ::fchmod(fresh, old.st_mode & 07777) == 0;
}

// The last look before the file is replaced or written into.
void requireUnchanged(int held, const std::string &target, const FileIdentity &expected) {
    if (identityOfDescriptor(held) != expected || identityOfPath(target) != expected)
        throw ChangedOnDisk();
}

void writeInPlace(int fresh, int held, StagingFolder &staging, const std::string &staged,
                  const std::string &target, const FileIdentity &expected, Reaper &reaper) {
    const Descriptor backup(::open(staging.oldContent().c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (backup.get() < 0)
        fail("create the backup");
    copyContent(held, backup.get()); // nothing of the workbook touched yet
    // Another program may have written it while its old content was copied.
    requireUnchanged(held, target, expected);
    // A process killed from here on would leave the file half written.
    staging.noteWritingInto(expected, std::filesystem::path(target).filename().string());
    const CopyUnderWay underWay = reaper.noteCopy(staged, target);
    try {
        copyContent(fresh, held);
    } catch (const std::system_error &failure) {
        try {
            copyContent(backup.get(), held);
        } catch (const std::system_error &) {
            staging.keep(); // both versions, for whoever settles it later
            throw std::system_error(failure.code(), "write, and its old content not restored");
        }
        staging.noteWritingDone();
        throw;
    }
    staging.noteWritingDone();
}

} // namespace

void copyContent(int from, int to) {
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("read");
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::pwrite(to, buffer.data() + done, size_t(got - done), offset + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                fail("write");
            done += put;
        }
        offset += got;
    }
    if (::ftruncate(to, offset) != 0)
        fail("truncate");
    if (::fsync(to) != 0)
        fail("sync");
}

int replaceKeepingIdentity(StagingFolder &staging, const std::string &target, int held,
                           const FileIdentity &expected, Reaper &reaper) {
    const std::string staged =
        staging.newContent(std::filesystem::path(target).filename().string());
    Descriptor fresh(::open(staged.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fresh.get() < 0)
        fail("open the new file");
    if (!matchForRename(fresh.get(), held)) {
        writeInPlace(fresh.get(), held, staging, staged, target, expected, reaper);
        return held;
    }
    if (::fsync(fresh.get()) != 0)
        fail("sync");
    if (!lockForWriting(fresh.get()))
        fail("lock the new file");
    requireUnchanged(held, target, expected);
    // Reachable until the staging folder goes, as after a write in place, so
    // that the old version can be kept.
    (void)::link(target.c_str(), staging.oldContent().c_str());
    if (::rename(staged.c_str(), target.c_str()) != 0)
        fail("rename");
    const Descriptor folder(::open(std::filesystem::path(target).parent_path().c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get()); // the rename itself is on disk now
    return fresh.release();
}

void takeOwnerAndMode(const std::string &path, int like) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(like, &status) != 0)
        return;
    (void)!::fchown(fd.get(), status.st_uid, status.st_gid);
    // Without its ACL the mode would show the ACL's mask as the group's
    // rights: more open than the file it stands in for.
    const bool carried = carryAttributes(like, fd.get());
    (void)!::fchmod(fd.get(), status.st_mode & (carried ? 0777 : 0700));
}

} // namespace sheetlink
