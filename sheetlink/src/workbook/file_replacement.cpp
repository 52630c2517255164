#include "workbook/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "workbook/posix_file.h"
#include "workbook/system_calls.h"

namespace sheetlink {
namespace {

// What a rename would change, made the same on the new file; false where
// this process may not (another owner, a group it is not in, an attribute
// it may not set) or where a rename cuts the file off from its other names.
bool matchForRename(int fresh, int held) {
    const struct stat old = statusOf(held);
    return old.st_nlink == 1 && giveOwner(old, fresh) && carryAttributes(held, fresh) &&
           giveMode(old, fresh);
}

// The last look before the file is replaced or written into.
bool unchanged(int held, const std::string &target, const FileIdentity &expected) {
    return identityOfDescriptor(held) == expected && identityOfPath(target) == expected;
}

// False when the file changed before it was written into; it is left as it is.
bool writeInPlace(int fresh, int held, StagingFolder &staging, const std::string &staged,
                  const std::string &target, const FileIdentity &expected, Reaper &reaper,
                  const std::function<bool()> &keepOld) {
    const Descriptor backup(systemCalls.open(
        staging.oldContent().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (backup.get() < 0)
        throwErrno("create the backup");
    copyContent(held, backup.get()); // nothing of the workbook touched yet
    // Another program may have written it while its old content was copied.
    if (!unchanged(held, target, expected))
        return false;
    const bool oldKept = keepOld();
    staging.noteWritingInto(expected, std::filesystem::path(target).filename().string(), oldKept);
    // The last look, now that nothing stands between it and the write.
    if (!unchanged(held, target, expected)) {
        staging.noteWritingDone();
        return false;
    }
    // A process killed from here on would leave the file half written.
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
    return true;
}

} // namespace

std::optional<int> replaceKeepingIdentity(StagingFolder &staging, const std::string &target,
                                          int held, const FileIdentity &expected, Reaper &reaper,
                                          const std::function<bool()> &keepOld) {
    const std::string staged =
        staging.newContent(std::filesystem::path(target).filename().string());
    Descriptor fresh(systemCalls.open(staged.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
    if (fresh.get() < 0)
        throwErrno("open the new file");
    if (!matchForRename(fresh.get(), held)) {
        if (!writeInPlace(fresh.get(), held, staging, staged, target, expected, reaper, keepOld))
            return std::nullopt;
        return held;
    }
    if (systemCalls.fsync(fresh.get()) != 0)
        throwErrno("sync");
    if (!lockForWriting(fresh.get()))
        throwErrno("lock the new file");
    if (!unchanged(held, target, expected))
        return std::nullopt;
    // Reachable until the staging folder goes, as after a write in place, so
    // that the old version can be kept.
    (void)systemCalls.link(target.c_str(), staging.oldContent().c_str());
    if (systemCalls.rename(staged.c_str(), target.c_str()) != 0)
        throwErrno("rename");
    // Only now: a second name for it, or its mode made private, would have
    // changed the workbook itself.
    keepOld();
    return fresh.release();
}

void takeOwnerAndMode(const std::string &path, int like) {
    const Descriptor fd(systemCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(like, &status) != 0)
        return;
    (void)giveOwner(status, fd.get());
    // Without its ACL the mode would show the ACL's mask as the group's
    // rights: more open than the file it stands in for.
    const bool carried = carryAttributes(like, fd.get());
    (void)giveMode(status, fd.get(), carried ? 07777 : 07700);
}

} // namespace sheetlink
