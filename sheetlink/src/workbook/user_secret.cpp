/*
 * Reads the user's secret from a file beside the "saves" folder, making that file first when it is
 * missing. userSecret opens it, and on ENOENT calls makeSecret and opens again, so what it returns
 * is read back from the file, whichever process made it. Type, owner, mode and length are checked
 * on the open descriptor, not on the path.
 */
#include "workbook/user_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "failure/standard_streams.h"
#include "office/random_name.h"
#include "workbook/data_folders.h"
#include "workbook/posix_file.h"

namespace sheetlink {
namespace {

// As hex this is 64 characters, the length userSecret requires of the file.
constexpr size_t kSecretBytes = 32;

// Written whole under a name of its own, then given the secret's name,
// which the first of two processes making it at once gets.
void makeSecret(const std::string &path) {
    const std::string partial = path + "." + randomHex(8);
    const std::string secret = randomHex(kSecretBytes);
    {
        const Descriptor fd(openDescriptor(
            partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throwErrno("make the user's secret");
        if (::write(fd.get(), secret.data(), secret.size()) != ssize_t(secret.size()) ||
            ::fsync(fd.get()) != 0) {
            const int error = errno;
            ::unlink(partial.c_str());
            errno = error;
            throwErrno("make the user's secret");
        }
    }
    // link fails with EEXIST instead of replacing, so the loser of a race keeps the winner's
    // secret; a rename would overwrite one already in use.
    const int linked = ::link(partial.c_str(), path.c_str()), error = errno;
    ::unlink(partial.c_str());
    if (linked != 0 && error != EEXIST) {
        errno = error;
        throwErrno("make the user's secret");
    }
}

} // namespace

std::string userSecret() {
    const std::string path =
        (std::filesystem::path(privateDataFolder("saves")).parent_path() / "secret").string();
    // The second round reads what the first one made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Descriptor fd(openDescriptor(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 && errno == ENOENT) {
            makeSecret(path);
            continue;
        }
        if (fd.get() < 0)
            throwErrno("read the user's secret");
        // Only the user's own, which nobody else may read or have replaced.
        const struct stat status = statusOf(fd.get());
        std::string secret(2 * kSecretBytes, '\0');
        // Mode 0640 leaves 040 under the mask and is refused, as is a file shorter than 64 bytes.
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
            (status.st_mode & 077) != 0 ||
            ::read(fd.get(), secret.data(), secret.size()) != ssize_t(secret.size()))
            throw std::system_error(EPERM, std::generic_category(), "use the user's secret");
        return secret;
    }
    throw std::system_error(ENOENT, std::generic_category(), "make the user's secret");
}

} // namespace sheetlink
