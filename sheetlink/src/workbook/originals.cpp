#include "workbook/originals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <system_error>
#include <tuple>
#include <vector>

#include "failure/diagnostics.h"
#include "office/random_name.h"
#include "workbook/posix_file.h"
#include "workbook/recovery.h"

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

constexpr char kWord[] = "opened";
// What a copy cut off on its way in leaves; gone the day after.
constexpr char kPartialPrefix[] = ".keeping-";
constexpr std::time_t kPartialKeptFor = 24 * 60 * 60;

struct Kept {
    std::string workbook; // the name it was kept for
    std::string stamp;
    int number = 1;
    std::time_t opened = 0;
};

std::optional<Kept> parseKept(const std::string &name) {
    static const std::regex pattern(
        R"(^(.*) \(opened ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{6})(?: ([0-9]+))?\)(.*)$)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern))
        return std::nullopt;
    Kept kept{match[1].str() + match[4].str(), match[2].str()};
    if (match[3].matched)
        kept.number = std::stoi(match[3].str());
    std::tm local{};
    if (!::strptime(kept.stamp.c_str(), "%Y-%m-%d %H%M%S", &local))
        return std::nullopt;
    local.tm_isdst = -1;
    kept.opened = std::mktime(&local);
    return kept;
}

// The oldest go first: past their time, and past the last few of a name.
void prune(const std::string &folder, const std::string &keptName) {
    const auto justKept = parseKept(keptName);
    const std::time_t now = std::time(nullptr);
    std::vector<std::pair<Kept, fs::path>> sameWorkbook;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        struct stat status {};
        if (name.rfind(kPartialPrefix, 0) == 0) {
            if (::lstat(entry.path().c_str(), &status) == 0 &&
                now - status.st_mtime > kPartialKeptFor)
                fs::remove(entry.path(), error);
            continue;
        }
        const auto kept = parseKept(name);
        if (!kept)
            continue;
        if (now - kept->opened > kOriginalsKeptFor)
            fs::remove(entry.path(), error);
        else if (justKept && kept->workbook == justKept->workbook)
            sameWorkbook.emplace_back(*kept, entry.path());
    }
    std::sort(sameWorkbook.begin(), sameWorkbook.end(), [](const auto &a, const auto &b) {
        return std::tie(a.first.stamp, a.first.number) > std::tie(b.first.stamp, b.first.number);
    });
    for (size_t i = kOriginalsKept; i < sameWorkbook.size(); ++i)
        fs::remove(sameWorkbook[i].second, error);
}

// A whole copy of `source`, on disk, under a name of its own in `folder`.
std::string copyInto(const std::string &folder, const std::string &source) {
    const std::string partial = folder + "/" + kPartialPrefix + randomHex(8);
    fs::copy_file(source, partial);
    const Descriptor fd(::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
        const int failure = errno;
        ::unlink(partial.c_str());
        errno = failure;
        throwErrno("sync the copy");
    }
    return partial;
}

void keep(const std::string &fileName, std::time_t openedAt, const std::string &previous, int old) {
    const std::string folder = privateDataFolder("originals");
    const auto linkTo = [&](const std::string &from) {
        return placeUnderTimeStampedName(
            folder, fileName, kWord, openedAt,
            [&](const std::string &path) { return ::link(from.c_str(), path.c_str()) == 0; });
    };
    std::error_code ignored;
    const bool hasPrevious = !previous.empty() && fs::exists(previous, ignored);
    std::string kept;
    // Another name for the old file costs nothing, where one can be given.
    if (hasPrevious) {
        try {
            kept = linkTo(previous);
        } catch (const std::system_error &) {
            // another file system: a copy then
        }
    }
    if (kept.empty()) {
        if (!hasPrevious && old < 0)
            throw std::system_error(ENOENT, std::generic_category(), "find the old content");
        const std::string partial =
            copyInto(folder, hasPrevious ? previous : "/proc/self/fd/" + std::to_string(old));
        try {
            kept = linkTo(partial);
        } catch (...) {
            ::unlink(partial.c_str());
            throw;
        }
        ::unlink(partial.c_str());
    }
    // The old file itself, no longer the workbook's: nobody else's to read.
    ::chmod((folder + "/" + kept).c_str(), 0600);
    prune(folder, kept);
}

} // namespace

bool keepOriginal(const std::string &fileName, std::time_t openedAt, const std::string &previous,
                  int old) noexcept {
    try {
        keep(fileName, openedAt, previous, old);
        return true;
    } catch (const std::exception &failure) {
        reportFailure("save", fileName + " as it was opened could not be kept (" + failure.what() +
                                  "); it was saved all the same");
    } catch (...) {
        reportFailure("save", fileName + " as it was opened could not be kept; it was saved all "
                                         "the same");
    }
    return false;
}

} // namespace sheetlink
