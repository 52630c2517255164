#include "workbook/posix_file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "workbook/system_calls.h"

namespace sheetlink {
namespace {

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
        askForText([fd](char *to, size_t size) { return systemCalls.flistxattr(fd, to, size); });
    if (!list)
        return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
    std::vector<std::string> names;
    for (size_t at = 0; at < list->size(); at = list->find('\0', at) + 1)
        names.push_back(list->c_str() + at);
    return names;
}

} // namespace

void throwErrno(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

int Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

struct stat statusOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwErrno("fstat");
    return status;
}

bool giveOwner(const struct stat &like, int to) {
    struct stat now {};
    if (::fstat(to, &now) != 0)
        return false;
    return (now.st_uid == like.st_uid && now.st_gid == like.st_gid) ||
           systemCalls.fchown(to, like.st_uid, like.st_gid) == 0;
}

bool carryAttributes(int from, int to) {
    const auto names = attributeNames(from), present = attributeNames(to);
    if (!names || !present)
        return false;
    for (const auto &name : *present)
        if (std::find(names->begin(), names->end(), name) == names->end() &&
            systemCalls.fremovexattr(to, name.c_str()) != 0)
            return false;
    for (const auto &name : *names) {
        const auto value = askForText([from, &name](char *into, size_t size) {
            return systemCalls.fgetxattr(from, name.c_str(), into, size);
        });
        if (!value || systemCalls.fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    return true;
}

bool giveMode(const struct stat &like, int to, mode_t mask) {
    return systemCalls.fchmod(to, like.st_mode & mask) == 0;
}

void syncFolderOf(const std::string &path) {
    const Descriptor folder(systemCalls.open(std::filesystem::path(path).parent_path().c_str(),
                                             O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder.get() < 0 || systemCalls.fsync(folder.get()) != 0)
        throwErrno("sync the folder");
}

off_t readInBlocks(int fd, const std::function<void(const char *, size_t)> &use) {
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = systemCalls.pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwErrno("read");
        if (got == 0)
            return offset;
        use(buffer.data(), size_t(got));
        offset += got;
    }
}

void copyContent(int from, int to) {
    off_t offset = 0;
    offset = readInBlocks(from, [&](const char *bytes, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t put =
                systemCalls.pwrite(to, bytes + done, size - done, offset + off_t(done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throwErrno("write");
            done += size_t(put);
        }
        offset += off_t(size);
    });
    if (systemCalls.ftruncate(to, offset) != 0)
        throwErrno("truncate");
    if (systemCalls.fsync(to) != 0)
        throwErrno("sync");
}

bool lockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET; // from the start to the end, however long it grows
    return systemCalls.fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

} // namespace sheetlink
