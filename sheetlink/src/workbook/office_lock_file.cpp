#include "workbook/office_lock_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <osl/security.hxx>
#include <osl/socket.hxx>

#include "failure/refusal.h"
#include "failure/standard_streams.h"
#include "workbook/posix_file.h"

namespace sheetlink {
namespace {

// The fields of an entry, in the office's own order.
enum Field { OfficeUserName, SystemUserName, Host, EditTime, ProfileUrl, FieldCount };
using Entry = std::array<std::string, FieldCount>;

// An entry is one short line; a file longer than this is no lock file.
constexpr size_t kMostBytes = 64 * 1024;

// What stands at the lock file's name: nothing, a link (never followed:
// it could point at a private file, whose first fields we would quote), a
// text, or something that cannot be read (an empty text).
struct LockFile {
    bool exists = false;
    bool link = false;
    std::string text;
};

LockFile readLockFile(const std::string &lockFile) {
    const Descriptor fd(openDescriptor(lockFile.c_str(),
                                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    // A name too long for the lock file's longer name can have none.
    if (fd.get() < 0)
        return {errno != ENOENT && errno != ENAMETOOLONG, errno == ELOOP, ""};
    LockFile file{true, false, ""};
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[4096];
        ssize_t got;
        while (file.text.size() < kMostBytes && (got = ::read(fd.get(), buffer, sizeof buffer)) > 0)
            file.text.append(buffer, size_t(got));
    }
    return file;
}

// The first entry, read as the office reads it: each field ends with ',',
// the last with ';', and a backslash takes the ',', ';' or '\' after it as
// it is. Nothing for anything else.
std::optional<Entry> parseEntry(std::string_view text) {
    Entry entry;
    size_t field = 0;
    bool escaped = false;
    for (const char c : text) {
        if (escaped) {
            if (c != ',' && c != ';' && c != '\\')
                return std::nullopt;
            entry[field] += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ',' || c == ';') {
            if ((c == ';') != (field + 1 == FieldCount))
                return std::nullopt;
            if (++field == FieldCount)
                return entry;
        } else {
            entry[field] += c;
        }
    }
    return std::nullopt;
}

std::string utf8(const rtl::OUString &text) {
    const rtl::OString bytes = rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), size_t(bytes.getLength()));
}

// Written by this user's office on this machine: the names are the ones the
// office itself writes, from the same runtime.
bool writtenHereByThisUser(const Entry &entry) {
    rtl::OUString user;
    return osl::Security().getUserName(user) && utf8(user) == entry[SystemUserName] &&
           utf8(osl::SocketAddr::getLocalHostname()) == entry[Host];
}

DIR *openFolder(const char *path) {
    const int fd = openDescriptor(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!folder && fd >= 0)
        ::close(fd);
    return folder;
}

// Whether /proc shows every process of this machine: this process is in the
// first PID namespace (whose inode number the kernel fixes), and /proc is
// that namespace's. In a container or sandbox of its own, the office that
// wrote a lock file naming this user and host may run unseen.
bool everyProcessInSight() {
    constexpr std::string_view kFirstNamespace = "pid:[4026531836]";
    char link[64], self[32];
    const ssize_t namespaceLength = ::readlink("/proc/self/ns/pid", link, sizeof link);
    const ssize_t selfLength = ::readlink("/proc/self", self, sizeof self);
    return namespaceLength > 0 && selfLength > 0 &&
           std::string_view(link, size_t(namespaceLength)) == kFirstNamespace &&
           std::string_view(self, size_t(selfLength)) == std::to_string(::getpid());
}

// Whether a process other than this one and `ownOffice` has the file open.
// An office keeps the workbook it edits open until it closes it. Only the
// processes we may look into are seen: all of this user's.
bool openElsewhere(const struct stat &workbook, pid_t ownOffice) {
    DIR *processes = openFolder("/proc");
    if (!processes)
        return true; // nothing seen is no proof that the office is gone
    bool open = false;
    while (const dirent *process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            std::atol(pid.c_str()) == ::getpid() || std::atol(pid.c_str()) == ownOffice)
            continue;
        const std::string fds = "/proc/" + pid + "/fd/";
        DIR *descriptors = openFolder(fds.c_str());
        if (!descriptors)
            continue; // gone, or another user's
        while (const dirent *fd = ::readdir(descriptors)) {
            struct stat file {};
            if (::stat((fds + fd->d_name).c_str(), &file) == 0 && file.st_dev == workbook.st_dev &&
                file.st_ino == workbook.st_ino) {
                open = true;
                break;
            }
        }
        ::closedir(descriptors);
        if (open)
            break;
    }
    ::closedir(processes);
    return open;
}

// A name as a user or the office's settings give it: UTF-8 without control
// characters, of a sensible length.
bool looksLikeAName(const std::string &field) {
    if (field.empty() || field.size() > 128)
        return false;
    const rtl::OUString text(field.data(), sal_Int32(field.size()), RTL_TEXTENCODING_UTF8,
                             RTL_TEXTTOUNICODE_FLAGS_UNDEFINED_ERROR |
                                 RTL_TEXTTOUNICODE_FLAGS_MBUNDEFINED_ERROR |
                                 RTL_TEXTTOUNICODE_FLAGS_INVALID_ERROR);
    if (utf8(text) != field)
        return false;
    for (sal_Int32 i = 0; i < text.getLength(); ++i)
        if (text[i] < 0x20 || (text[i] >= 0x7f && text[i] < 0xa0))
            return false;
    return true;
}

bool looksLikeAHost(const std::string &field) {
    return !field.empty() && field.size() <= 253 &&
           field.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789.-_:") == std::string::npos;
}

// As the office writes the time: "DD.MM.YYYY HH:MM".
bool looksLikeATime(const std::string &field) {
    constexpr std::string_view kForm = "00.00.0000 00:00";
    if (field.size() != kForm.size())
        return false;
    for (size_t i = 0; i < field.size(); ++i)
        if (kForm[i] == '0' ? !std::isdigit(static_cast<unsigned char>(field[i]))
                            : field[i] != kForm[i])
            return false;
    return true;
}

// Who holds the workbook, from the fields that look as the office writes
// them; anything else in the file (which anyone who may write the folder
// can write) is never quoted.
std::string holderOf(const Entry &entry) {
    std::string holder = looksLikeAName(entry[OfficeUserName])   ? entry[OfficeUserName]
                         : looksLikeAName(entry[SystemUserName]) ? entry[SystemUserName]
                                                                 : "an unknown user";
    if (looksLikeAHost(entry[Host]))
        holder += " on " + entry[Host];
    if (looksLikeATime(entry[EditTime]))
        holder += " since " + entry[EditTime];
    return holder;
}

} // namespace

void refuseIfEditedInAnotherOffice(const std::string &path, pid_t ownOffice) {
    const std::filesystem::path workbook(path);
    const std::string name = workbook.filename().string();
    const std::string lockName = ".~lock." + name + "#";
    const LockFile lockFile = readLockFile((workbook.parent_path() / lockName).string());
    if (!lockFile.exists)
        return;
    if (lockFile.link)
        throw Refusal(name + " may be open for editing in an office: its lock file " + lockName +
                      " is a symbolic link");
    const auto entry = parseEntry(lockFile.text);
    if (!entry)
        throw Refusal(name + " may be open for editing in an office: its lock file " + lockName +
                      " cannot be read");
    struct stat file {};
    if (writtenHereByThisUser(*entry) && everyProcessInSight() &&
        ::stat(path.c_str(), &file) == 0 && !openElsewhere(file, ownOffice))
        return; // left behind by an office that ended without closing it
    throw Refusal(name + " is open for editing in an office by " + holderOf(*entry) +
                  ", as its lock file " + lockName + " says");
}

} // namespace sheetlink
