// The lock file an office started the usual way writes beside a workbook it
// edits (".~lock.<name>#"): a live one keeps mode 0 away and says who holds
// the workbook; one that office left behind when it was killed is ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An office as its operator starts it: the launcher (which turns its file
// locking on), a profile of its own, the workbook named on its command line.
class DesktopOffice {
public:
    DesktopOffice(const fs::path &profile, const fs::path &workbook) {
        const std::string launcher = LIBREOFFICE_PROGRAM_DIR "/soffice";
        const std::string installation = "-env:UserInstallation=file://" + profile.string();
        const char *argv[] = {launcher.c_str(),     "--headless",     "--norestore",
                              installation.c_str(), workbook.c_str(), nullptr};
        // Its temporary files in the profile too, so that the kill leaves none.
        fs::create_directory(profile / "tmp");
        const std::string tmpdir = "TMPDIR=" + (profile / "tmp").string();
        std::vector<char *> env{const_cast<char *>(tmpdir.c_str())};
        for (char **entry = environ; *entry; ++entry)
            if (std::string_view(*entry).substr(0, 7) != "TMPDIR=")
                env.push_back(*entry);
        env.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int devNull = ::open("/dev/null", O_RDWR);
            for (const int fd : {0, 1, 2})
                ::dup2(devNull, fd);
            ::execve(argv[0], const_cast<char **>(argv), env.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    ~DesktopOffice() { kill(); }
    DesktopOffice(const DesktopOffice &) = delete;
    DesktopOffice &operator=(const DesktopOffice &) = delete;

    // Ends it as a crash would, and waits until its office is gone.
    void kill() {
        if (pid_ <= 0)
            return;
        const auto offices = fixture::officeChildren(pid_); // the launcher runs it
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        for (const pid_t office : offices)
            fixture::waitUntilGone(office, 10s);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

fs::path lockFileOf(const fs::path &workbook) {
    return workbook.parent_path() / (".~lock." + workbook.filename().string() + "#");
}

// The fields of a lock file's entry, in the office's order; those the
// office writes here need no escapes.
enum Field { OfficeUserName, SystemUserName, Host, EditTime, ProfileUrl };
using Entry = std::array<std::string, 5>;

Entry entryOf(const std::string &text) {
    Entry entry;
    std::istringstream fields(text.substr(0, text.find(';')));
    for (auto &field : entry)
        std::getline(fields, field, ',');
    return entry;
}

std::string textOf(const Entry &entry) {
    std::string text;
    for (const auto &field : entry)
        text += field + ",";
    text.back() = ';';
    return text;
}

std::string lastLine(const fs::path &file) {
    std::istringstream lines(fixture::fileBytes(file));
    std::string line, last;
    while (std::getline(lines, line))
        last = line;
    return last;
}

class OfficeLockFileTest : public fixture::OfficeWorkbookTest {
protected:
    // The office's reason for the last failing call.
    std::string reason() const { return lastLine(logs.path() / "log"); }

    fixture::TemporaryFolder profile;
    fixture::TemporaryFolder logs;
    fixture::ScopedEnv log{"SHEETLINK_LOG", (logs.path() / "log").c_str()};
};

TEST_F(OfficeLockFileTest, OfficeEditingFirstKeepsItThenItsLeftoverIsIgnored) {
    DesktopOffice desktop(profile.path(), workbook);
    ASSERT_TRUE(fixture::eventually([&] { return fs::exists(lockFileOf(workbook)); }, 120s))
        << "the office never locked the workbook";
    const Entry written = entryOf(fixture::fileBytes(lockFileOf(workbook)));
    ASSERT_EQ(ExcelInit(), 1);

    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_NE(reason().find("Test.xls is open for editing in an office by " +
                            written[SystemUserName] + " on " + written[Host] + " since " +
                            written[EditTime]),
              std::string::npos)
        << reason();
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 1), 1);

    desktop.kill();
    ASSERT_TRUE(fs::exists(lockFileOf(workbook))) << "a killed office leaves it behind";
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1) << reason();
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "after the office was killed"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text after the office was killed");
}

// Lock files as a killed office leaves them, and as other offices write
// them: only this user's, from this machine, with nobody holding the
// workbook open any more, is left behind.
struct LeftLockCase {
    const char *name;
    // The lock file's text, from the entry a real office wrote here.
    std::string (*text)(Entry written);
    bool holdWorkbookOpen; // by a program of this user's, as a live office does
    const char *reason;    // empty: mode 0 works
    bool asALink = false;  // the lock file a symbolic link to a private file with the text
};

// In texts that are not the office's own fields: never quoted.
constexpr char kPrivate[] = "hunter2";

void PrintTo(const LeftLockCase &lock, std::ostream *out) {
    *out << lock.name;
}

const LeftLockCase kLeftLocks[] = {
    {"LeftByThisUsersOfficeHere", [](Entry written) { return textOf(written); }, false, ""},
    {"StillHeldOpenHere", [](Entry written) { return textOf(written); }, true,
     "is open for editing in an office by "},
    {"WrittenOnAnotherMachine",
     [](Entry written) {
         written[Host] = "elsewhere.example";
         return textOf(written);
     },
     false, " on elsewhere.example since "},
    {"WrittenByAnotherUser",
     [](Entry written) {
         written[SystemUserName] = "someone-else";
         return textOf(written);
     },
     false, "by someone-else on "},
    {"NamesItsOperator",
     [](Entry written) {
         written[OfficeUserName] = "Kim\\, Minsu";
         written[Host] = "elsewhere.example";
         return textOf(written);
     },
     false, "by Kim, Minsu on elsewhere.example"},
    {"Unreadable", [](Entry) { return std::string("not a lock file"); }, false,
     "its lock file .~lock.Test.xls# cannot be read"},
    {"Empty", [](Entry) { return std::string(); }, false,
     "its lock file .~lock.Test.xls# cannot be read"},
    {"LinkToAPrivateFile",
     [](Entry written) {
         written[OfficeUserName] = "db-password-hunter2";
         return textOf(written);
     },
     false,
     "Test.xls may be open for editing in an office: its lock file .~lock.Test.xls# is a "
     "symbolic link",
     true},
    {"FieldsNotAsTheOfficeWritesThem",
     [](Entry written) {
         written[OfficeUserName] = "\xff\xfe hunter2";
         written[SystemUserName] = "db password\x01hunter2";
         written[Host] = "elsewhere.example";
         written[EditTime] = "hunter2";
         return textOf(written);
     },
     false, "by an unknown user on elsewhere.example, as its lock file"},
};

class LeftLockFileTest : public OfficeLockFileTest,
                         public testing::WithParamInterface<LeftLockCase> {
protected:
    // What an office started the usual way writes here, made once.
    static void SetUpTestSuite() {
        fixture::TemporaryFolder folder, profile;
        const fs::path workbook = fixture::copyOfWorkbook(folder.path());
        DesktopOffice desktop(profile.path(), workbook);
        if (fixture::eventually([&] { return fs::exists(lockFileOf(workbook)); }, 120s))
            written_ = entryOf(fixture::fileBytes(lockFileOf(workbook)));
    }

    static inline Entry written_;
};

TEST_P(LeftLockFileTest, OnlyTheOneLeftBehindHereIsIgnored) {
    const LeftLockCase &lock = GetParam();
    ASSERT_FALSE(written_[SystemUserName].empty()) << "the office never locked a workbook";
    if (lock.asALink) {
        const fs::path secret = profile.path() / "private";
        std::ofstream(secret) << lock.text(written_);
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(secret, lockFileOf(workbook));
    } else {
        std::ofstream(lockFileOf(workbook)) << lock.text(written_);
    }
    std::unique_ptr<fixture::Child> holder;
    if (lock.holdWorkbookOpen) {
        holder = std::make_unique<fixture::Child>(std::vector<std::string>{
            "/bin/sh", "-c", "exec /bin/sleep 600 < \"$0\"", workbook.string()});
        ASSERT_TRUE(fixture::eventually(
            [&] {
                std::error_code error;
                return fs::equivalent("/proc/" + std::to_string(holder->pid()) + "/fd/0", workbook,
                                      error);
            },
            10s));
    }
    ASSERT_EQ(ExcelInit(), 1);

    const bool refused = *lock.reason != '\0';
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), refused ? 0 : 1) << reason();
    if (refused) {
        EXPECT_NE(reason().find(lock.reason), std::string::npos) << reason();
        EXPECT_EQ(reason().find(kPrivate), std::string::npos) << reason();
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, LeftLockFileTest, testing::ValuesIn(kLeftLocks),
                         [](const auto &test) { return std::string(test.param.name); });

// The library in a PID namespace of its own (a container, a sandbox) sees
// none of the machine's other processes: there a lock file of this user and
// host is live, whether its office still runs or not, since nothing there
// could prove that office gone.
struct UnseenOfficeCase {
    const char *name;
    bool inAPidNamespace;
    bool officeKilled;
    const char *modes; // what opening for editing, then read-only, gives
};

void PrintTo(const UnseenOfficeCase &unseen, std::ostream *out) {
    *out << unseen.name;
}

const UnseenOfficeCase kUnseenOffices[] = {
    {"RunningOfficeUnseenFromAPidNamespace", true, false, "0 1"},
    {"KilledOfficeUnseenFromAPidNamespace", true, true, "0 1"},
    {"KilledOfficeSeenFromHere", false, true, "1 1"},
};

const std::vector<std::string> kOwnPidNamespace{"/usr/bin/unshare", "--pid", "--fork",
                                                "--mount-proc"};

class UnseenOfficeTest : public OfficeLockFileTest,
                         public testing::WithParamInterface<UnseenOfficeCase> {};

TEST_P(UnseenOfficeTest, ItsLockFileIsLiveUnlessItsProcessIsSeenGone) {
    const UnseenOfficeCase &unseen = GetParam();
    if (unseen.inAPidNamespace) {
        std::vector<std::string> probe = kOwnPidNamespace;
        probe.push_back("/bin/true");
        if (fixture::Child(probe).wait() != 0)
            GTEST_SKIP() << "this machine makes no PID namespace for us (unshare needs root)";
    }
    DesktopOffice desktop(profile.path(), workbook);
    ASSERT_TRUE(fixture::eventually([&] { return fs::exists(lockFileOf(workbook)); }, 120s))
        << "the office never locked the workbook";
    if (unseen.officeKilled) {
        desktop.kill();
        ASSERT_TRUE(fs::exists(lockFileOf(workbook))) << "a killed office leaves it behind";
    }
    std::vector<std::string> argv{OFFICE_HELPER, "modes", workbook.string()};
    if (unseen.inAPidNamespace)
        argv.insert(argv.begin(), kOwnPidNamespace.begin(), kOwnPidNamespace.end());
    const auto lines = fixture::runAndCapture(argv);
    EXPECT_EQ(lines.empty() ? "(no answer)" : lines.back(), unseen.modes);
    if (*unseen.modes == '0') {
        EXPECT_NE(reason().find("Test.xls is open for editing in an office by "), std::string::npos)
            << reason();
    }
}

INSTANTIATE_TEST_SUITE_P(Offices, UnseenOfficeTest, testing::ValuesIn(kUnseenOffices),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
