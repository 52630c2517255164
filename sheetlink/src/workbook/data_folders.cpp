#include "workbook/data_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "failure/standard_streams.h"
#include "workbook/posix_file.h"

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

fs::path dataHome() {
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    const char *home = std::getenv("HOME");
    if (home && *home == '/')
        return fs::path(home) / ".local/share";
    if (const passwd *user = ::getpwuid(::geteuid()); user && user->pw_dir)
        return fs::path(user->pw_dir) / ".local/share";
    errno = ENOENT;
    throwErrno("find the home folder");
}

// A folder of this user's alone, whatever umask or earlier mode it had.
void makePrivateFolder(const fs::path &path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throwErrno("make the folder " + path.string());
    const Descriptor fd(
        openDescriptor(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno("open the folder " + path.string());
    struct stat status {};
    const bool ours = ::fstat(fd.get(), &status) == 0 && status.st_uid == ::geteuid();
    const bool private_ =
        ours && ((status.st_mode & 0777) == 0700 || ::fchmod(fd.get(), 0700) == 0);
    if (!private_) {
        errno = EPERM;
        throwErrno("keep the folder " + path.string() + " private");
    }
}

// Renames without ever replacing an existing file.
bool moveIfFree(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename that way can still link.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// The longest name `folder` takes, in bytes, as a name and in a whole path.
size_t longestName(const std::string &folder) {
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t inPath = folder.size() + 2 < PATH_MAX ? PATH_MAX - folder.size() - 2 : 0;
    return std::min(longest > 0 ? size_t(longest) : size_t(NAME_MAX), inPath);
}

// `text` cut to at most `bytes`, never inside a UTF-8 character.
std::string cutToFit(const std::string &text, size_t bytes) {
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

size_t firstCharacter(const std::string &text) {
    size_t bytes = text.empty() ? 0 : 1;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        ++bytes;
    return bytes;
}

// `stem` + `tail` + `extension` in at most `room` bytes. A name near the
// longest is shortened, never refused: the copy is what keeps the edits.
// The stem gives way first, down to its first character; then the
// extension, which is no real one when the last dot comes early.
std::string fitted(const std::string &stem, const std::string &tail, const std::string &extension,
                   size_t room) {
    const size_t left = room > tail.size() ? room - tail.size() : 0;
    const size_t kept = std::min(firstCharacter(stem), left);
    if (extension.size() + kept <= left)
        return cutToFit(stem, left - extension.size()) + tail + extension;
    return cutToFit(stem, kept) + tail + cutToFit(extension, left - kept);
}

} // namespace

std::string dataFolder(const std::string &name) {
    return (dataHome() / "sheetlink" / name).string();
}

std::string privateDataFolder(const std::string &name) {
    const fs::path base = dataHome();
    std::error_code error;
    fs::create_directories(base, error);
    makePrivateFolder(base / "sheetlink");
    makePrivateFolder(base / "sheetlink" / name);
    return (base / "sheetlink" / name).string();
}

std::string recoveryFolder() {
    return privateDataFolder("recovery");
}

std::string privateTemporaryFolder() {
    const char *temporary = std::getenv("TMPDIR");
    std::string pattern = (temporary && *temporary == '/' ? std::string(temporary) : "/tmp") +
                          "/sheetlink-recovery-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throwErrno("make a private folder in the temporary folder");
    return pattern;
}

std::string moveToTimeStampedName(const std::string &staged, const std::string &folder,
                                  const std::string &fileName, const std::string &word) {
    return placeUnderTimeStampedName(
        folder, fileName, word, std::time(nullptr),
        [&](const std::string &path) { return moveIfFree(staged, path); });
}

std::string placeUnderTimeStampedName(const std::string &folder, const std::string &fileName,
                                      const std::string &word, std::time_t when,
                                      const std::function<bool(const std::string &path)> &place) {
    const fs::path name(fileName);
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    const size_t longest = longestName(folder);
    const std::string stem = name.stem().string(), extension = name.extension().string();
    for (int number = 1; number < 1000; ++number) {
        const std::string tail =
            " (" + word + " " + stamp + (number > 1 ? " " + std::to_string(number) : "") + ")";
        const std::string candidate = fitted(stem, tail, extension, longest);
        if (place(folder + "/" + candidate))
            return candidate;
        if (errno != EEXIST)
            throwErrno("put the copy in place");
    }
    errno = EEXIST;
    throwErrno("find a free name for the copy");
}

} // namespace sheetlink
