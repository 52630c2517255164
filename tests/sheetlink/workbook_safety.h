// What the tests of the library's promises about a workbook share: a data
// folder of the run's own, a fixture with a copy of the workbook, the
// layouts a workbook may lie in (its other names, its owner), and small
// helpers for the files a save leaves.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace safety {

namespace fs = std::filesystem;

// $XDG_DATA_HOME, which is this run's own (see workbook_safety.cpp).
fs::path dataHome();
fs::path recoveryFolder();
std::vector<fs::path> recoveryCopies();
std::vector<fs::path> filesIn(const fs::path &folder);
std::vector<std::string> namesIn(const fs::path &folder);
bool holdsAStagingFolder(const fs::path &folder);
// How the library stamps a copy made `offset` from now.
std::string timeStamp(std::chrono::seconds offset);
void writeFile(const fs::path &path, const std::string &bytes);
// The answers of "office_helper modes" for `file` ("0 1": refused for
// editing, opened read-only), from another process.
std::string modesInAnotherProcess(const fs::path &file, const fixture::TestUser *user = nullptr);

// Every extended attribute of a file, its ACL among them, as root sees them.
std::map<std::string, std::string> extendedAttributesOf(const fs::path &file);
// The ACL user::rw-, user:`named`:rw-, group::---, mask::rw-, other::---, as
// the kernel keeps one.
std::string aclGiving(uid_t named);
constexpr uid_t kSomeoneElse = 65534;

class WorkbookSafetyTest : public fixture::OfficeWorkbookTest {
protected:
    void SetUp() override;

    static fs::path copyOfWorkbook(const fs::path &to);
    // A copy in `in` with a second name, so that a save writes into the file
    // itself.
    static fs::path linkedWorkbook(const fs::path &in);
};

// Where the workbook lies: what is opened, and every name it has.
struct Layout {
    fs::path opened;
    std::vector<fs::path> names;
};

struct IdentityCase {
    const char *name;
    bool needsSecondUser;
    bool savedBySecondUser; // else by this process
    Layout (*arrange)(const fs::path &folder, const fixture::TestUser *user);
};
inline void PrintTo(const IdentityCase &identity, std::ostream *out) {
    *out << identity.name;
}

struct Attributes {
    bool symlink;
    uid_t owner;
    gid_t group;
    mode_t mode;
    nlink_t links;
    bool operator==(const Attributes &) const = default;
};
inline void PrintTo(const Attributes &a, std::ostream *out) {
    *out << (a.symlink ? "link to " : "") << a.owner << ":" << a.group << " mode " << std::oct
         << a.mode << std::dec << " links " << a.links;
}

Attributes attributesOf(const fs::path &name);

// The case's layout, made with a second user where it needs one, and what
// its names and folder held before.
class LayoutTest : public WorkbookSafetyTest, public testing::WithParamInterface<IdentityCase> {
protected:
    void SetUp() override {
        WorkbookSafetyTest::SetUp();
        if (GetParam().needsSecondUser) {
            std::string why;
            user = fixture::TestUser::make(why);
            if (!user)
                GTEST_SKIP() << why;
        }
        layout = GetParam().arrange(folder.path(), user.get());
        for (const auto &name : layout.names)
            before.push_back(attributesOf(name));
        filesBefore = filesIn(layout.names.back().parent_path());
    }

    std::unique_ptr<fixture::TestUser> user;
    Layout layout;
    std::vector<Attributes> before;
    std::vector<fs::path> filesBefore;
};

// Layouts: a second name; a link to it; another user's file, saved by root;
// another user's file in a folder shared by group, saved by a member.
Layout hardLinked(const fs::path &folder, const fixture::TestUser *);
Layout symlinked(const fs::path &folder, const fixture::TestUser *);
Layout otherUsersFile(const fs::path &folder, const fixture::TestUser *user);
Layout sharedByGroup(const fs::path &folder, const fixture::TestUser *user);

// A FUSE view of a folder in which every file shows as root's (bindfs, as
// vfat, exfat and CIFS mounted with uid= show them), its daemon run and
// ended by its pid.
class BindfsView {
public:
    // Null, and `why` says why, where the machine allows none.
    static std::unique_ptr<BindfsView> mount(const fs::path &folder, const fs::path &at,
                                             std::string &why);
    ~BindfsView();
    bool mountAgain();
    void unmount();
    // Its daemon stopped: every call into the view waits until it resumes.
    void stop() { daemon_->signal(SIGSTOP); }
    void resume() { daemon_->signal(SIGCONT); }

private:
    BindfsView(const fs::path &folder, const fs::path &at) : folder_(folder), at_(at) {}
    fs::path folder_, at_;
    std::unique_ptr<fixture::Child> daemon_;
};

// Writes of this process stop at `bytes` while it lives; the office's do not.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN); // a write then fails with EFBIG
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    sighandler_t previousHandler_;
};

} // namespace safety
