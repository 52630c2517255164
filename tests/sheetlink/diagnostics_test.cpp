// SHEETLINK_LOG: each failing call says why, in one line, and only when asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// In every fill text of the table; it must never reach the log.
constexpr char kSecret[] = "do-not-log-me";

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// What the process writes to its standard error while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(const fs::path &file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::FILE *sink = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(sink), STDERR_FILENO);
        std::fclose(sink);
    }
    ~StderrCapture() { stop(); }
    std::string stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        return fixture::fileBytes(file_);
    }

private:
    fs::path file_;
    int saved_ = -1;
};

enum class Start { NoOffice, Office, Workbook };

struct LogCase {
    const char *name;
    Start start;
    int32_t (*call)(const fs::path &folder); // non-zero when it succeeded
    const char *function;
    const char *reason; // a part of the line
};

void PrintTo(const LogCase &log, std::ostream *out) {
    *out << log.name;
}

std::string secretText(const char *tail = "") {
    return std::string(kSecret) + tail;
}

int32_t fillWithinAnOfficeThatDies(const fs::path &) {
    const pid_t office = fixture::officeChildren().at(0);
    fixture::stopProcess(office);
    std::thread killer([office] {
        std::this_thread::sleep_for(300ms);
        ::kill(office, SIGKILL);
    });
    const int32_t result = ExcelSetData(0, "A1", "A1", secretText().c_str());
    killer.join();
    return result;
}

int32_t initWithNoOfficeProgram(const fs::path &) {
    fixture::ScopedEnv missing("SHEETLINK_OFFICE", "/nonexistent/soffice");
    return ExcelInit();
}

const LogCase kLogCases[] = {
    {"NoOffice", Start::NoOffice,
     [](const fs::path &folder) { return ExcelOpenFile((folder / "Test.xls").c_str(), 0); },
     "ExcelOpenFile", "no office is running"},
    {"NoOfficeProgram", Start::NoOffice, initWithNoOfficeProgram, "ExcelInit",
     "no office program was found"},
    {"NoWorkbook", Start::Office,
     [](const fs::path &) { return ExcelSetData(0, "A1", "A1", secretText().c_str()); },
     "ExcelSetData", "no workbook is open"},
    {"MissingFile", Start::Office,
     [](const fs::path &folder) { return ExcelOpenFile((folder / "missing.xls").c_str(), 0); },
     "ExcelOpenFile", "the path names no file: No such file or directory"},
    {"CellThatNamesNoCell", Start::Workbook,
     [](const fs::path &) { return ExcelSetData(0, "A1", "IW1", secretText().c_str()); },
     "ExcelSetData", "the end cell reference names no cell"},
    {"MissingSheet", Start::Workbook,
     [](const fs::path &) { return int32_t(ExcelGetData(7, "A1") != nullptr); }, "ExcelGetData",
     "sheet 7 does not exist"},
    {"ValueOutOfRange", Start::Workbook,
     [](const fs::path &) { return ExcelSetCellSize(0, "A1", "B2", 256, 10); }, "ExcelSetCellSize",
     "width 256 is not within 0 to 255"},
    {"UnencodableText", Start::Workbook,
     [](const fs::path &) { return ExcelSetData(0, "A1", "A1", secretText("\xc7").c_str()); },
     "ExcelSetData", "the text is no valid code page 949 text"},
    // The office's own message follows the reason.
    {"OfficeLostDuringTheCall", Start::Workbook, fillWithinAnOfficeThatDies, "ExcelSetData",
     "the office was lost during the call (it died, or hung and was ended): "
     "Binary URP bridge disposed"},
};

class FailureLogTest : public fixture::OfficeWorkbookTest,
                       public testing::WithParamInterface<LogCase> {
protected:
    void TearDown() override {
        unsetenv("SHEETLINK_LOG");
        OfficeWorkbookTest::TearDown();
    }
    void reach(Start start) {
        if (start != Start::NoOffice) {
            ASSERT_EQ(ExcelInit(), 1);
        }
        if (start == Start::Workbook) {
            ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
        }
    }

    fixture::TemporaryFolder logs;
};

TEST_P(FailureLogTest, OneLineWhenAskedNothingOtherwiseSameResult) {
    const LogCase &log = GetParam();

    // Captured from before ExcelInit: a standard error that changed since
    // then is not the program's own any more.
    unsetenv("SHEETLINK_LOG");
    StderrCapture quiet(logs.path() / "quiet");
    ASSERT_NO_FATAL_FAILURE(reach(log.start));
    EXPECT_EQ(log.call(folder.path()), 0);
    EXPECT_EQ(quiet.stop(), "");
    ExcelTerminate();

    setenv("SHEETLINK_LOG", "stderr", 1);
    StderrCapture told(logs.path() / "told");
    ASSERT_NO_FATAL_FAILURE(reach(log.start));
    EXPECT_EQ(log.call(folder.path()), 0);
    const auto lines = linesOf(told.stop());
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(std::string("sheetlink: ") + log.function + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(log.reason), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(kSecret), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureLogTest, testing::ValuesIn(kLogCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Appended to, never truncated; made private when new, whatever the umask;
// nothing written for a call that succeeds.
TEST(FailureLogFileTest, AppendsAndIsMadePrivate) {
    fixture::TemporaryFolder folder;
    const fs::path fresh = folder.path() / "fresh.log";
    const fs::path existing = folder.path() / "existing.log";
    std::ofstream(existing) << "earlier\n";
    fs::permissions(existing, fs::perms(0644)); // whatever the test's umask

    const mode_t umaskWas = ::umask(0);
    for (const fs::path &log : {fresh, existing}) {
        setenv("SHEETLINK_LOG", log.c_str(), 1);
        EXPECT_EQ(ExcelTerminate(), 1); // nothing started: a success
        EXPECT_EQ(ExcelOpenFile("/nonexistent.xls", 0), 0);
        EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);
    }
    ::umask(umaskWas);
    unsetenv("SHEETLINK_LOG");

    const std::vector<std::string> failures{"sheetlink: ExcelOpenFile: no office is running",
                                            "sheetlink: ExcelGetData: no office is running"};
    EXPECT_EQ(linesOf(fixture::fileBytes(fresh)), failures);
    auto withEarlier = failures;
    withEarlier.insert(withEarlier.begin(), "earlier");
    EXPECT_EQ(linesOf(fixture::fileBytes(existing)), withEarlier);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A log that must not be written: through a symbolic link, a file another
// user owns or may write, a second name of a file. Nothing in the folder
// changes and nothing is made in it; the line goes to standard error instead,
// saying why.
struct RefusedLogCase {
    const char *name;
    bool needsSecondUser;
    // Where SHEETLINK_LOG points, made in `folder` (shared, like /tmp).
    fs::path (*arrange)(const fs::path &folder, const fixture::TestUser *user);
    const char *why;
};

void PrintTo(const RefusedLogCase &log, std::ostream *out) {
    *out << log.name;
}

fs::path fileOfOurs(const fs::path &folder, fs::perms mode) {
    const fs::path file = folder / "ours.log";
    std::ofstream(file) << "our own lines\n";
    fs::permissions(file, mode);
    return file;
}

const RefusedLogCase kRefusedLogs[] = {
    {"SymbolicLinkToAFileOfOurs", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         fs::create_symlink(fileOfOurs(folder, fs::perms(0600)), folder / "log");
         return folder / "log";
     },
     "it is a symbolic link"},
    {"DanglingSymbolicLink", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         fs::create_symlink(folder / "made-through-the-link", folder / "log");
         return folder / "log";
     },
     "it is a symbolic link"},
    {"FileOfAnotherUser", true,
     [](const fs::path &folder, const fixture::TestUser *user) {
         const fs::path file = folder / "theirs.log";
         std::ofstream(file) << "their lines\n";
         fs::permissions(file, fs::perms(0666));
         (void)::chown(file.c_str(), user->uid(), user->gid());
         return file;
     },
     "another user owns it"},
    {"FileOfOursThatOthersMayWrite", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         return fileOfOurs(folder, fs::perms(0666));
     },
     "others may write it"},
    {"FileOfOursThatItsGroupMayWrite", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         return fileOfOurs(folder, fs::perms(0620));
     },
     "others may write it"},
    {"SecondNameOfAFileOfOurs", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         fs::create_hard_link(fileOfOurs(folder, fs::perms(0600)), folder / "log");
         return folder / "log";
     },
     "it has other names (hard links)"},
    // Planted for the log's folder: the log would be made where the link points.
    {"FolderOnItsPathIsASymbolicLink", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         fs::create_directory(folder / "chosen-by-someone-else");
         fs::create_directory_symlink(folder / "chosen-by-someone-else", folder / "logs");
         return folder / "logs" / "log";
     },
     "a folder on its path is a symbolic link"},
    // The process's own standard error, by a name: /proc/self is a link.
    {"StandardErrorByAName", false,
     [](const fs::path &, const fixture::TestUser *) { return fs::path("/proc/self/fd/2"); },
     "a folder on its path is a symbolic link"},
    {"FolderFartherUpIsASymbolicLink", false,
     [](const fs::path &folder, const fixture::TestUser *) {
         fs::create_directories(folder / "chosen-by-someone-else" / "logs");
         fs::create_directory_symlink(folder / "chosen-by-someone-else", folder / "shared");
         return folder / "shared" / "logs" / "log";
     },
     "a folder on its path is a symbolic link"},
};

// Every entry under a folder, never followed, with what a file holds.
std::map<std::string, std::string> contentsOf(const fs::path &folder) {
    std::map<std::string, std::string> contents;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        contents[fs::relative(entry.path(), folder)] =
            entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
            : entry.is_directory() ? "a folder"
                                   : fixture::fileBytes(entry.path());
    return contents;
}

class RefusedLogTest : public testing::TestWithParam<RefusedLogCase> {};

TEST_P(RefusedLogTest, NothingWrittenThereAndStandardErrorSaysWhy) {
    const RefusedLogCase &log = GetParam();
    std::unique_ptr<fixture::TestUser> user;
    if (log.needsSecondUser) {
        std::string why;
        user = fixture::TestUser::make(why);
        if (!user)
            GTEST_SKIP() << why;
    }
    fixture::TemporaryFolder shared;
    fs::permissions(shared.path(), fs::perms(01777));
    const fs::path target = log.arrange(shared.path(), user.get());
    const auto before = contentsOf(shared.path());

    fixture::TemporaryFolder captured;
    fixture::ScopedEnv logTo("SHEETLINK_LOG", target.c_str());
    StderrCapture told(captured.path() / "stderr");
    EXPECT_EQ(ExcelOpenFile("/nonexistent.xls", 0), 0); // nothing started: a failure
    EXPECT_EQ(linesOf(told.stop()),
              std::vector<std::string>{std::string("sheetlink: ExcelOpenFile: no office is "
                                                   "running (SHEETLINK_LOG is not used: ") +
                                       log.why + ")"});
    EXPECT_EQ(contentsOf(shared.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Logs, RefusedLogTest, testing::ValuesIn(kRefusedLogs),
                         [](const auto &test) { return std::string(test.param.name); });

// A log that cannot take the line: the call still answers at once, and the
// program lives on.
struct LogTarget {
    std::string log;                // SHEETLINK_LOG
    int standardError = -1;         // else the program's own
    std::vector<int> descriptors{}; // held open while the call runs
};

struct UnwritableLogCase {
    const char *name;
    LogTarget (*arrange)(const fs::path &folder);
};

void PrintTo(const UnwritableLogCase &log, std::ostream *out) {
    *out << log.name;
}

LogTarget fifo(const fs::path &folder, bool readerThatNeverReads) {
    const fs::path path = folder / "fifo";
    ::mkfifo(path.c_str(), 0600);
    LogTarget target{path.string()};
    if (readerThatNeverReads) {
        target.descriptors.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(writer, block.data(), block.size()) > 0) {
        }
        target.descriptors.push_back(writer);
    }
    return target;
}

const UnwritableLogCase kUnwritableLogs[] = {
    {"FifoNobodyOpened", [](const fs::path &folder) { return fifo(folder, false); }},
    {"FifoNobodyEmpties", [](const fs::path &folder) { return fifo(folder, true); }},
    {"StandardErrorWhoseReaderHasGone",
     [](const fs::path &) {
         int ends[2];
         if (::pipe(ends) != 0)
             return LogTarget{};
         ::close(ends[0]);
         return LogTarget{"stderr", ends[1], {ends[1]}};
     }},
    {"FullDevice", [](const fs::path &) { return LogTarget{"/dev/full"}; }},
    {"Folder", [](const fs::path &folder) { return LogTarget{folder.string()}; }},
};

class UnwritableLogTest : public testing::TestWithParam<UnwritableLogCase> {};

TEST_P(UnwritableLogTest, CallAnswersAndTheProgramLivesOn) {
    fixture::TemporaryFolder folder;
    const LogTarget target = GetParam().arrange(folder.path());
    ASSERT_FALSE(target.log.empty());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (target.standardError >= 0)
            ::dup2(target.standardError, STDERR_FILENO);
        ::setenv("SHEETLINK_LOG", target.log.c_str(), 1);
        ::_exit(ExcelOpenFile("/nonexistent.xls", 0) == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    fixture::eventually(
        [&] { return ended = ended || ::waitpid(child, &status, WNOHANG) == child; }, 30s);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    for (const int fd : target.descriptors)
        ::close(fd);
    ASSERT_TRUE(ended) << "the call waits for the log";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}

INSTANTIATE_TEST_SUITE_P(Targets, UnwritableLogTest, testing::ValuesIn(kUnwritableLogs),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
