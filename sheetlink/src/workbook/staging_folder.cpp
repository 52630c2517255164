#include "workbook/staging_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "failure/diagnostics.h"
#include "office/forked_child.h"
#include "office/random_name.h"
#include "workbook/content_digest.h"
#include "workbook/data_folders.h"
#include "workbook/originals.h"
#include "workbook/posix_file.h"
#include "workbook/system_calls.h"
#include "workbook/user_secret.h"

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

constexpr char kPrefix[] = ".sheetlink-save-";
constexpr size_t kRandomBytes = 8;
// Present while a write into the workbook may have left it half written.
constexpr char kJournal[] = "writing";
// What shows the folder for this user's own: not the owner a file system
// shows, which may be anyone's.
constexpr char kMark[] = "saver";
// The office makes files of its own beside what it stores; their names are
// no longer than this.
constexpr size_t kOfficeNames = 32;

// Where the user's data folder notes a staging folder: a symbolic link to it,
// named for it and for the folder it is in (its device and inode), so that
// a note is read without a look at that folder's file system, and the
// folder is told from another one at its path (an unmounted share's mount
// point, say).
std::string noteName(const std::string &folderName, const struct stat &parent) {
    return folderName.substr(sizeof kPrefix - 1) + "@" + std::to_string(parent.st_dev) + "@" +
           std::to_string(parent.st_ino);
}

std::optional<std::string> notesFolder() {
    try {
        return privateDataFolder("saves");
    } catch (const std::system_error &) {
        return std::nullopt;
    }
}

// Every note of the staging folder `folderName`, whatever folder it was in.
void dropNotesOf(const std::string &folderName) {
    const auto notes = notesFolder();
    if (!notes)
        return;
    const std::string id = folderName.substr(sizeof kPrefix - 1);
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(*notes, error))
        if (const std::string name = entry.path().filename().string();
            name == id || name.rfind(id + "@", 0) == 0)
            systemCalls.unlink(entry.path().c_str());
}

// All of `text`, in as many writes as the disk takes; false, with errno, on
// a write that fails. One written only in part, as a disk filling up
// leaves it, says nothing of why until the next.
bool writeWhole(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = systemCalls.write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += size_t(put);
    }
    return true;
}

bool isStill(const std::string &path, int fd) {
    struct stat named {
    }, opened{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// What a write into the file started from: which file it was, as it was
// then, and the two versions by their digests.
struct Journal {
    FileIdentity before;
    std::string oldDigest, newDigest;
    bool oldKept = false; // elsewhere too, in the originals folder
    std::string name;
};

// "<device> <inode> <size> <modified> <changed> <digest of the old version>
// <of the new one> <old kept: 0 or 1> <length of the name>\n<name>": any
// name, whatever bytes it holds, and a cut-off note never taken for a whole
// one.
std::string journalText(const Journal &journal) {
    const FileIdentity &at = journal.before;
    std::ostringstream text;
    text << at.device << ' ' << at.inode << ' ' << at.size << ' ' << at.modified.tv_sec << ' '
         << at.modified.tv_nsec << ' ' << at.changed.tv_sec << ' ' << at.changed.tv_nsec << ' '
         << journal.oldDigest << ' ' << journal.newDigest << ' ' << journal.oldKept << ' '
         << journal.name.size() << '\n'
         << journal.name;
    return text.str();
}

std::optional<Journal> parseJournal(const std::string &text) {
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream head(text.substr(0, end));
    unsigned long long device = 0, inode = 0;
    long long size = 0, modified = 0, modifiedNs = 0, changed = 0, changedNs = 0;
    Journal journal;
    size_t length = 0;
    if (!(head >> device >> inode >> size >> modified >> modifiedNs >> changed >> changedNs >>
          journal.oldDigest >> journal.newDigest >> journal.oldKept >> length) ||
        text.size() - end - 1 != length || length == 0 || text.find('/', end) != std::string::npos)
        return std::nullopt;
    journal.before = {
        dev_t(device), ino_t(inode), off_t(size), {modified, modifiedNs}, {changed, changedNs}};
    journal.name = text.substr(end + 1);
    return journal;
}

// "<uid> <keyed digest>": `what` of the staging folder `folderName`, signed
// with the user's secret; empty when there is none.
std::string signature(const std::string &what, const std::string &folderName) {
    try {
        const std::string user = std::to_string(::geteuid());
        return user + " " + keyedDigest(userSecret(), user + "\n" + folderName + "\n" + what);
    } catch (const std::system_error &) {
        return {};
    }
}

std::string readSmall(int folder, const char *name) {
    const Descriptor fd(systemCalls.openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.get() < 0)
        return {};
    std::string text(4 * PATH_MAX, '\0');
    const ssize_t got = systemCalls.read(fd.get(), text.data(), text.size());
    text.resize(got > 0 ? size_t(got) : 0);
    return text;
}

// Made by this user's library, as its mark signed with their secret shows.
bool isOurs(int folder, const std::string &folderName) {
    const std::string expected = signature(kMark, folderName);
    return !expected.empty() && readSmall(folder, kMark) == expected;
}

enum class Read { None, Damaged, Whole };

// The journal of `folder`: none (no write into the file began), one that
// cannot be read or is not signed as ours, or one.
std::pair<Read, Journal> readJournal(int folder, const std::string &folderName) {
    if (::faccessat(folder, kJournal, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return {Read::None, {}};
    const std::string text = readSmall(folder, kJournal);
    const size_t end = text.rfind('\n');
    if (end == std::string::npos)
        return {Read::Damaged, {}};
    const std::string body = text.substr(0, end), signed_ = text.substr(end + 1);
    const auto journal = parseJournal(body);
    if (!journal || signed_.empty() || signed_ != signature(body, folderName))
        return {Read::Damaged, {}};
    return {Read::Whole, *journal};
}

// By its inode alone: a share mounted again may get another device number.
// What the file holds decides the rest, and only a file untouched since,
// device and all, or holding our own half-written content is written into.
bool isFile(int fd, const Journal &journal) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_ino == journal.before.inode;
}

off_t sizeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

// What `fd` holds at `at`, as much as fits; throws std::system_error.
ssize_t readAt(int fd, std::vector<char> &into, off_t at) {
    for (;;) {
        const ssize_t got = systemCalls.pread(fd, into.data(), into.size(), at);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            throwErrno("read");
    }
}

// Reads `a` and `b` side by side from the start; tells `compare` each
// stretch both have, until it returns false. Throws std::system_error: a
// file that cannot be read must not be taken for one that differs.
template <typename Compare> void readSideBySide(int a, int b, Compare compare) {
    std::vector<char> left(1 << 16), right(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t gotLeft = readAt(a, left, at);
        const ssize_t gotRight = readAt(b, right, at);
        const ssize_t both = std::min(gotLeft, gotRight);
        if (both <= 0 || !compare(left.data(), right.data(), size_t(both), at))
            return;
        at += both;
    }
}

// How many bytes at the start `a` and `b` share.
off_t sharedStart(int a, int b) {
    off_t shared = 0;
    readSideBySide(a, b, [&](const char *left, const char *right, size_t bytes, off_t) {
        const size_t same = size_t(std::mismatch(left, left + bytes, right).first - left);
        shared += off_t(same);
        return same == bytes;
    });
    return shared;
}

// Where `a` and `b` last differ, plus one; 0 when they are alike.
off_t endOfDifference(int a, int b) {
    off_t end = 0;
    readSideBySide(a, b, [&](const char *left, const char *right, size_t bytes, off_t at) {
        for (size_t i = bytes; i > 0; --i)
            if (left[i - 1] != right[i - 1]) {
                end = at + off_t(i);
                break;
            }
        return true;
    });
    return end;
}

// Whether `target` is what writing `from` into a file holding `over`, from
// the start and cut off anywhere, leaves: nobody else wrote it since.
bool isCutOffCopy(int target, int from, int over) {
    const off_t size = sizeOf(target), fromSize = sizeOf(from), overSize = sizeOf(over);
    const off_t copied = sharedStart(target, from);
    if (size == fromSize && copied == size)
        return true;
    if (size > overSize)
        return copied == size;
    return size == overSize && endOfDifference(target, over) <= copied;
}

bool holdsTheSame(int a, int b) {
    return sizeOf(a) == sizeOf(b) && sharedStart(a, b) == sizeOf(a);
}

// Writes `from` over what `to` holds, never cutting it short first (so that
// a write cut off in turn leaves what can still be told for ours), and
// compares after.
bool writtenWhole(int from, int to) {
    try {
        copyContent(from, to);
    } catch (const std::system_error &) {
        return false;
    }
    return holdsTheSame(from, to);
}

// The new content of a save its saver could not finish, kept beside the
// workbook as a conflict copy would be, for its owner's eyes only: the
// workbook it stood in for is gone or another's now.
bool keepAsConflictCopy(const std::string &parentPath, const std::string &folderPath,
                        const std::string &name) {
    try {
        const std::string kept = folderPath + "/" + name;
        systemCalls.chmod(kept.c_str(), 0600);
        moveToTimeStampedName(kept, parentPath, name, "conflict");
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

// What the file named in a journal holds now.
enum class Found {
    Gone,         // no such file there: moved away or removed
    Ours,         // the new version, or half of it and half of the old
    NotBegun,     // the old version, untouched since the journal
    PutBack,      // the old version, written again since: by someone else
    SomeoneElses, // neither
};

Found whatTargetHolds(int target, int fresh, int old, const Journal &journal) {
    if (target < 0 || !isFile(target, journal))
        return Found::Gone;
    if (holdsTheSame(target, old))
        return identityOfDescriptor(target) == journal.before ? Found::NotBegun : Found::PutBack;
    if (isCutOffCopy(target, fresh, old) || isCutOffCopy(target, old, fresh))
        return Found::Ours;
    return Found::SomeoneElses;
}

bool holdsVersion(int fd, const std::string &digest) {
    try {
        return digestOfContent(fd) == digest;
    } catch (const std::system_error &) {
        return false;
    }
}

// Whether `folder` holds both versions `journal` names, as they were.
bool holdsVersions(int folder, const Journal &journal) {
    const Descriptor fresh(
        systemCalls.openat(folder, journal.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    const Descriptor old(systemCalls.openat(folder, StagingFolder::kOldContent,
                                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    return fresh.get() >= 0 && old.get() >= 0 && holdsVersion(fresh.get(), journal.newDigest) &&
           holdsVersion(old.get(), journal.oldDigest);
}

// Makes the cut-off write into the workbook again, or else undoes it; where
// the file is no longer ours to write, keeps what only the folder holds.
// False when the folder must stay as it is for now.
bool settleWrite(int parent, const std::string &parentPath, int folder,
                 const std::string &folderPath, const Journal &journal, int held) {
    if (held >= 0 && !isFile(held, journal))
        return false; // another workbook's
    int target = held;
    std::optional<Descriptor> opened;
    if (held < 0) {
        opened.emplace(systemCalls.openat(parent, journal.name.c_str(),
                                          O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0));
        target = opened->get();
        if (target < 0 && errno != ENOENT)
            return false;
        if (target >= 0 && isFile(target, journal) && !lockForWriting(target))
            return false; // open for editing in another process
    }
    const Descriptor fresh(
        systemCalls.openat(folder, journal.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    const Descriptor old(systemCalls.openat(folder, StagingFolder::kOldContent,
                                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fresh.get() < 0 || old.get() < 0)
        return false;
    switch (whatTargetHolds(target, fresh.get(), old.get(), journal)) {
    case Found::Gone:
        // Moved, maybe: opening it under its new name finds it by its identity.
        return false;
    case Found::PutBack:
        // Theirs stays; ours beside it.
        return keepAsConflictCopy(parentPath, folderPath, journal.name);
    case Found::SomeoneElses:
        // Theirs stays; both of ours are kept.
        return (journal.oldKept ||
                keepOriginal(parentPath + "/" + journal.name, journal.before.modified.tv_sec,
                             folderPath + "/" + StagingFolder::kOldContent, -1)) &&
               keepAsConflictCopy(parentPath, folderPath, journal.name);
    case Found::NotBegun:
    case Found::Ours:
        break;
    }
    if (holdsTheSame(target, fresh.get()) || writtenWhole(fresh.get(), target))
        return true;
    // Undone: the new version must not go with the folder.
    return writtenWhole(old.get(), target) &&
           keepAsConflictCopy(parentPath, folderPath, journal.name);
}

enum class Settled { Gone, Left };

// One staging folder `name` in `parent`: left alone while its saver lives
// and where it is not ours, else settled and removed.
Settled settle(int parent, const std::string &parentPath, const std::string &name, int held) {
    const Descriptor folder(systemCalls.openat(parent, name.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (folder.get() < 0)
        return errno == ENOENT ? Settled::Gone : Settled::Left;
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        systemCalls.flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return Settled::Left;
    // One left without its mark (its folder turned read-only at once) holds
    // nothing to lose while it is empty, and only an empty one goes.
    if (!isOurs(folder.get(), name))
        return systemCalls.unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? Settled::Gone
                                                                             : Settled::Left;
    const std::string folderPath = parentPath + "/" + name;
    const auto [read, journal] = readJournal(folder.get(), name);
    if (read == Read::Damaged || (read == Read::Whole && !holdsVersions(folder.get(), journal))) {
        // Which version the file should hold can no longer be told.
        reportFailure("settle", "the journal of a save cut off while writing into a workbook, in " +
                                    folderPath + ", or a version it names is damaged; both " +
                                    "versions stay there");
        return Settled::Left;
    }
    try {
        if (read == Read::Whole &&
            !settleWrite(parent, parentPath, folder.get(), folderPath, journal, held))
            return Settled::Left;
    } catch (const std::system_error &) {
        return Settled::Left; // what the file holds could not be read: settled later
    }
    std::error_code error;
    fs::remove_all(folderPath, error);
    return error ? Settled::Left : Settled::Gone;
}

bool isStagingName(const std::string &name) {
    return name.size() == sizeof kPrefix - 1 + 2 * kRandomBytes && name.rfind(kPrefix, 0) == 0;
}

} // namespace

StagingFolder::StagingFolder(const std::string &parent, Reaper &reaper) {
    for (int attempt = 0; fd_ < 0 && attempt < 8; ++attempt) {
        const std::string name = kPrefix + randomHex(kRandomBytes);
        const std::string path = parent + "/" + name;
        pending_ = reaper.notePending(path);
        if (systemCalls.mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throwErrno("make a folder beside it");
        }
        // Locked, then found still there: whoever settles stranded folders
        // may have taken it in between.
        const int fd =
            systemCalls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        const bool locked = fd >= 0 && systemCalls.flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (locked && isStill(path, fd)) {
            fd_ = fd;
            path_ = path;
        } else if (locked) {
            ::close(fd); // being settled by someone else, who removes it
        } else {
            if (fd >= 0)
                ::close(fd);
            // Still empty and ours: no settle takes a folder without its mark,
            // and nobody else would remove it.
            systemCalls.rmdir(path.c_str());
        }
    }
    if (fd_ < 0)
        throwErrno("make a folder of its own beside it");
    closeInForkedChild(fd_);
    const std::string name = fs::path(path_).filename().string();
    // Without it (no data folder), nobody settles the folder but the reaper.
    if (const std::string mark = signature(kMark, name); !mark.empty()) {
        const Descriptor fd(systemCalls.openat(
            fd_, kMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        (void)writeWhole(fd.get(), mark);
    }
    struct stat parentStatus {};
    const auto notes = notesFolder();
    if (notes && ::stat(parent.c_str(), &parentStatus) == 0)
        if (const std::string note = *notes + "/" + noteName(name, parentStatus);
            systemCalls.symlink(path_.c_str(), note.c_str()) == 0)
            note_ = note;
}

StagingFolder::~StagingFolder() {
    std::error_code error;
    if (!kept_)
        fs::remove_all(path_, error);
    if (!kept_ && !error && !note_.empty())
        systemCalls.unlink(note_.c_str());
    stopClosingInForkedChild(fd_);
    ::close(fd_); // and its lock with it
}

void StagingFolder::noteWritingInto(const FileIdentity &target, const std::string &name,
                                    bool oldKept) {
    const Descriptor fresh(
        systemCalls.open(newContent(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    const Descriptor old(
        systemCalls.open(oldContent().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fresh.get() < 0 || old.get() < 0)
        throwErrno("read the versions");
    const std::string body = journalText(
        {target, digestOfContent(old.get()), digestOfContent(fresh.get()), oldKept, name});
    const std::string text = body + "\n" + signature(body, fs::path(path_).filename().string());
    const Descriptor fd(systemCalls.openat(
        fd_, kJournal, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throwErrno("note the write into the file");
    if (!writeWhole(fd.get(), text) || systemCalls.fsync(fd.get()) != 0 ||
        systemCalls.fsync(fd_) != 0) {
        const int error = errno;
        systemCalls.unlinkat(fd_, kJournal, 0);
        errno = error;
        throwErrno("note the write into the file");
    }
}

void StagingFolder::noteWritingDone() {
    systemCalls.unlinkat(fd_, kJournal, 0);
}

size_t longestSavePath(const std::string &path) {
    const fs::path file(path);
    const size_t name = std::max(file.filename().string().size(), kOfficeNames);
    return file.parent_path().string().size() + 1 + sizeof kPrefix - 1 + 2 * kRandomBytes + 1 +
           name;
}

void settleStrandedSaves(const std::string &folder, int held) {
    const Descriptor parent(
        systemCalls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (parent.get() < 0)
        return;
    std::vector<std::string> stranded;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
        if (const std::string name = entry.path().filename().string(); isStagingName(name))
            stranded.push_back(name);
    for (const auto &name : stranded)
        if (settle(parent.get(), folder, name, held) == Settled::Gone)
            dropNotesOf(name);
}

namespace {

struct Note {
    fs::path staging;
    std::optional<std::pair<dev_t, ino_t>> folder; // none in a note of an older library
};

std::optional<Note> readNote(const fs::path &note) {
    std::error_code error;
    const fs::path staging = fs::read_symlink(note, error);
    const std::string name = staging.filename().string(), noted = note.filename().string();
    if (error || !isStagingName(name))
        return std::nullopt;
    const std::string id = name.substr(sizeof kPrefix - 1);
    if (noted == id)
        return Note{staging, std::nullopt};
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (noted.rfind(id + "@", 0) != 0 ||
        std::sscanf(noted.c_str() + id.size(), "@%llu@%llu%c", &device, &inode, &end) != 2)
        return std::nullopt;
    return Note{staging, std::pair{dev_t(device), ino_t(inode)}};
}

// Settles the save `note` names, and drops the note once it is settled. A
// folder not there now, or another one at its path (a share unmounted, say),
// keeps it for later.
void settleNote(const std::string &noteFile, const Note &note) {
    const std::string folder = note.staging.parent_path().string();
    const Descriptor parent(
        systemCalls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (parent.get() < 0) {
        if (!note.folder && errno == ENOENT)
            systemCalls.unlink(noteFile.c_str()); // as an older library did
        return;
    }
    // The folder by its inode: a share mounted again may get another device
    // number, its empty mount point is another folder.
    struct stat status {};
    if (::fstat(parent.get(), &status) != 0 ||
        (note.folder && note.folder->second != status.st_ino))
        return;
    if (settle(parent.get(), folder, note.staging.filename().string(), -1) == Settled::Gone)
        systemCalls.unlink(noteFile.c_str());
}

// Saves noted on another file system than the user's data folder (a share)
// are settled each on a thread of its own, waited for no longer than this:
// one that does not answer (its daemon stopped, its server away) must not
// hold up ExcelInit; it is settled when it answers, or at a later start.
constexpr auto kWaitForShares = std::chrono::seconds(2);

struct OnShares {
    std::mutex mutex;
    std::condition_variable settled;
    std::set<std::string> unsettled; // notes, each with a thread at it
};

OnShares &onShares() {
    static auto *const state = new OnShares; // never destroyed: a thread may outlive the exit
    return *state;
}

// False when a thread of an earlier start is still at it, or none could be
// started.
bool settleNoteOnItsOwnThread(const std::string &noteFile, const Note &note) {
    OnShares &state = onShares();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.unsettled.insert(noteFile).second)
            return false;
    }
    try {
        std::thread([noteFile, note, &state] {
            settleNote(noteFile, note);
            const std::lock_guard<std::mutex> lock(state.mutex);
            state.unsettled.erase(noteFile);
            state.settled.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error &) {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.unsettled.erase(noteFile);
        return false;
    }
}

} // namespace

void settleNotedStrandedSaves() {
    std::error_code error;
    std::string notes;
    try {
        if (!fs::exists(dataFolder("saves"), error))
            return;
        notes = privateDataFolder("saves");
    } catch (const std::system_error &) {
        return;
    }
    struct stat here {};
    if (::stat(notes.c_str(), &here) != 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kWaitForShares;
    std::vector<std::string> onTheirThreads;
    for (const auto &entry : fs::directory_iterator(notes, error)) {
        const std::string noteFile = entry.path().string();
        const auto note = readNote(entry.path());
        if (!note)
            systemCalls.unlink(noteFile.c_str()); // names no staging folder
        else if (!note->folder || note->folder->first == here.st_dev)
            settleNote(noteFile, *note);
        else if (settleNoteOnItsOwnThread(noteFile, *note))
            onTheirThreads.push_back(noteFile);
    }
    OnShares &state = onShares();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.settled.wait_until(lock, deadline, [&] {
        return std::none_of(onTheirThreads.begin(), onTheirThreads.end(),
                            [&](const std::string &note) { return state.unsettled.count(note); });
    });
}

} // namespace sheetlink
