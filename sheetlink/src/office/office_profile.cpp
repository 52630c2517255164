#include "office/office_profile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "embedded/profile_settings.h"
#include "failure/standard_streams.h"

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

std::string temporaryBase() {
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *dir = std::getenv(name);
        if (dir && *dir && ::access(dir, W_OK | X_OK) == 0)
            return dir;
    }
    return "/tmp";
}

bool writeSettings(const std::string &folder) {
    std::error_code error;
    const fs::path user = fs::path(folder) / "user";
    fs::create_directories(user, error);
    fs::permissions(user, fs::perms::owner_all, error); // like all the office adds to it
    if (error)
        return false;
    const int fd = openDescriptor((user / "registrymodifications.xcu").c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const bool written = std::fputs(kProfileSettings, file) >= 0;
    return std::fclose(file) == 0 && written;
}

// A profile that an office has already set up, kept in the user's cache:
// an office on a copy of it starts at once, where a new profile makes it
// exit once and be started again. One per office build and settings.
fs::path templateFor(const std::string &program) {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    fs::path base;
    if (cache && *cache == '/')
        base = cache;
    else if (home && *home == '/')
        base = fs::path(home) / ".cache";
    else
        return {};
    std::error_code error;
    const auto built = fs::last_write_time(program, error).time_since_epoch().count();
    const size_t key = std::hash<std::string>{}(program + std::to_string(built) + kProfileSettings);
    return base / "sheetlink" / ("profile-" + std::to_string(key));
}

bool copyTree(const fs::path &from, const fs::path &to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

} // namespace

std::unique_ptr<OfficeProfile> OfficeProfile::create(const std::string &program) {
    std::string folder = temporaryBase() + "/sheetlink-XXXXXX";
    if (!::mkdtemp(folder.data())) // mode 0700: the profile is the user's alone
        return nullptr;
    std::unique_ptr<OfficeProfile> profile(new OfficeProfile);
    profile->folder_ = folder;
    profile->template_ = templateFor(program);
    std::error_code error;
    const bool seeded = !profile->template_.empty() &&
                        fs::is_directory(profile->template_, error) &&
                        copyTree(profile->template_, folder);
    if (!seeded && !writeSettings(folder))
        return nullptr;
    fs::create_directory(profile->temporaryFolder(), error);
    fs::permissions(profile->temporaryFolder(), fs::perms::owner_all, error);
    if (error)
        return nullptr;
    return profile;
}

OfficeProfile::~OfficeProfile() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void OfficeProfile::keepAsTemplate() const {
    std::error_code error;
    if (template_.empty() || fs::exists(template_, error))
        return;
    fs::create_directories(template_.parent_path(), error);
    fs::permissions(template_.parent_path(), fs::perms::owner_all, error);
    // Copied aside first and renamed, so no office ever sees half a template.
    std::string staging = template_.string() + ".XXXXXX";
    if (!::mkdtemp(staging.data()))
        return;
    if (!copyTree(folder_, staging) || ::rename(staging.c_str(), template_.c_str()) != 0)
        fs::remove_all(staging, error);
}

} // namespace sheetlink
