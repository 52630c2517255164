#include "workbook/originals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
#include "failure/standard_streams.h"
#include "office/random_name.h"
#include "workbook/data_folders.h"
#include "workbook/posix_file.h"

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

constexpr char kWord[] = "opened";
// What a copy cut off on its way in leaves; gone the day after.
constexpr char kPartialPrefix[] = ".keeping-";
constexpr std::time_t kPartialKeptFor = 24 * 60 * 60;

// Each kept file records, in an extended attribute, when it was kept (in
// nanoseconds since 1970, UTC) and the workbook's absolute path: what they
// are ordered and grouped by. Its name, in local time and with the
// workbook's name alone, says neither for sure: another time zone, or a
// workbook of the same name in another folder.
constexpr char kRecordAttribute[] = "user.sheetlink.original";

struct Kept {
    std::string workbook; // the name it was kept for
    int number = 1;
    std::time_t opened = 0;
};

std::optional<Kept> parseKept(const std::string &name) {
    // Never destroyed: made at the first save, a static would be gone before
    // the library's exit handler, while a save on another thread still reads.
    static const std::regex &pattern = *new std::regex(
        R"(^(.*) \(opened ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{6})(?: ([0-9]+))?\)(.*)$)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern))
        return std::nullopt;
    Kept kept{match[1].str() + match[4].str()};
    if (match[3].matched)
        kept.number = std::stoi(match[3].str());
    std::tm local{};
    if (!::strptime(match[2].str().c_str(), "%Y-%m-%d %H%M%S", &local))
        return std::nullopt;
    local.tm_isdst = -1;
    kept.opened = std::mktime(&local);
    return kept;
}

struct Record {
    long long keptAt = 0; // nanoseconds since 1970
    std::string workbook; // its absolute path
};

std::optional<Record> recordOf(const fs::path &kept) {
    char value[8192];
    const ssize_t size = ::lgetxattr(kept.c_str(), kRecordAttribute, value, sizeof value);
    const std::string text(value, size_t(std::max<ssize_t>(size, 0)));
    const size_t space = text.find(' ');
    if (space == std::string::npos || space == 0 || text.find_first_not_of("0123456789") != space)
        return std::nullopt;
    return Record{std::stoll(text.substr(0, space)), text.substr(space + 1)};
}

bool record(const std::string &kept, const std::string &workbookPath) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string value =
        std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + " " + workbookPath;
    return ::lsetxattr(kept.c_str(), kRecordAttribute, value.data(), value.size(), 0) == 0;
}

constexpr long long kNanosecondsPerSecond = 1000000000LL;

// The oldest go first: past their time, and past the last few of the
// workbook. Where the folder's file system keeps no attributes of ours,
// the workbook's name and the time the kept file's inode last changed
// (when it was placed there) stand in for them.
void prune(const std::string &folder, const std::string &keptName,
           const std::optional<Record> &justKept) {
    const auto keptFor = parseKept(keptName);
    const std::time_t now = std::time(nullptr);
    std::vector<std::pair<long long, fs::path>> sameWorkbook;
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
        // The name's pattern, slow for hundreds of files, is matched only
        // where the file may go or count: another workbook's, of its time
        // still, is left as it is, whatever its name.
        const auto recorded = recordOf(entry.path());
        if (recorded &&
            now - std::time_t(recorded->keptAt / kNanosecondsPerSecond) <= kOriginalsKeptFor &&
            !(justKept && recorded->workbook == justKept->workbook))
            continue;
        // Its name still as kept: renamed, it is someone's to keep.
        const auto kept = parseKept(name);
        if (!kept || (!recorded && ::lstat(entry.path().c_str(), &status) != 0))
            continue;
        const long long keptAt =
            recorded ? recorded->keptAt
                     : status.st_ctim.tv_sec * kNanosecondsPerSecond + status.st_ctim.tv_nsec;
        // Kept before attributes were recorded: its name says when it was opened.
        const std::time_t since =
            recorded ? std::time_t(keptAt / kNanosecondsPerSecond) : kept->opened;
        if (now - since > kOriginalsKeptFor)
            fs::remove(entry.path(), error);
        else if (justKept ? recorded && recorded->workbook == justKept->workbook
                          : !recorded && keptFor && kept->workbook == keptFor->workbook)
            sameWorkbook.emplace_back(keptAt, entry.path());
    }
    std::sort(sameWorkbook.begin(), sameWorkbook.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = kOriginalsKept; i < sameWorkbook.size(); ++i)
        fs::remove(sameWorkbook[i].second, error);
}

// A whole copy of `source`, on disk, under a name of its own in `folder`.
std::string copyInto(const std::string &folder, const std::string &source) {
    const std::string partial = folder + "/" + kPartialPrefix + randomHex(8);
    const Descriptor from(openDescriptor(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0)
        throwErrno("read the old content");
    const Descriptor to(openDescriptor(
        partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (to.get() < 0)
        throwErrno("make the copy");
    try {
        copyContent(from.get(), to.get()); // synced too
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    return partial;
}

void keep(const std::string &workbookPath, std::time_t openedAt, const std::string &previous,
          int old) {
    const std::string fileName = fs::path(workbookPath).filename().string();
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
    std::optional<Record> recorded;
    if (record(folder + "/" + kept, workbookPath))
        recorded = recordOf(folder + "/" + kept);
    prune(folder, kept, recorded);
}

} // namespace

bool keepOriginal(const std::string &workbookPath, std::time_t openedAt,
                  const std::string &previous, int old) noexcept {
    const std::string fileName = fs::path(workbookPath).filename().string();
    try {
        keep(workbookPath, openedAt, previous, old);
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
