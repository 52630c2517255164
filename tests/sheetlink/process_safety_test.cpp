// The library inside a real program: a permissive umask, several threads,
// fork, and an office that dies with unsaved edits.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ProcessSafetyTest = fixture::OfficeWorkbookTest;

// Records the mode each of this user's office pipe sockets has the moment
// it appears in /tmp, every time it appears.
class SocketWatch {
public:
    SocketWatch() {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, "/tmp", IN_CREATE);
        thread_ = std::thread([this] { watch(); });
    }
    ~SocketWatch() { stop(); }

    // Every mode seen per path, or-ed together.
    std::map<std::string, mode_t> stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
            ::close(fd_);
        }
        return seen_;
    }

private:
    void watch() {
        alignas(inotify_event) char buffer[4096];
        while (!done_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->len == 0)
                    continue;
                const std::string path = std::string("/tmp/") + event->name;
                if (path.rfind(fixture::officePipePrefix(), 0) != 0)
                    continue;
                struct stat status {};
                if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
                    seen_[path] |= status.st_mode & 07777;
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::map<std::string, mode_t> seen_;
};

TEST_F(ProcessSafetyTest, UnderAnOpenUmaskTheOfficesSocketsAndProfileAreNeverOpenToOthers) {
    // A cache of its own, so that the profile is made here, not copied.
    fixture::TemporaryFolder cache;
    fixture::ScopedEnv ownCache("XDG_CACHE_HOME", cache.path().c_str());
    SocketWatch watch;
    const mode_t umaskWas = ::umask(0);
    const int32_t started = ExcelInit();
    ::umask(umaskWas);
    const auto seen = watch.stop();
    ASSERT_EQ(started, 1);

    const pid_t office = fixture::officeChildren().at(0);
    const auto sockets = fixture::officeSockets(office);
    ASSERT_GE(sockets.size(), 2u) << "our pipe and the office's own";
    for (const auto &socket : sockets) {
        ASSERT_EQ(seen.count(socket), 1u) << socket << " appeared unseen";
        EXPECT_EQ(seen.at(socket) & 077, 0u)
            << socket << " was open to others: " << std::oct << seen.at(socket);
    }
    const fs::path profile = fixture::officeFiles(office).profile;
    ASSERT_FALSE(profile.empty());
    std::vector<std::string> open;
    for (const auto &entry : fs::recursive_directory_iterator(profile)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) == 0 && (status.st_mode & 077) != 0)
            open.push_back(entry.path().lexically_relative(profile).string());
    }
    EXPECT_TRUE(open.empty()) << "open to others in the profile: " << testing::PrintToString(open);
}

TEST_F(ProcessSafetyTest, EachThreadKeepsItsOwnAnswerUntilItsNextCall) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    // One answer fits inside a string object, the other does not.
    const char *const texts[] = {"short", "a text too long for any small-string buffer"};
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", texts[0]), 1);
    ASSERT_EQ(ExcelSetData(0, "B1", "B1", texts[1]), 1);

    std::atomic<int> wrong{0};
    const auto reader = [&](const char *cell, const char *expected) {
        for (int i = 0; i < 200; ++i) {
            const char *answer = ExcelGetData(0, cell);
            std::this_thread::sleep_for(1ms); // the other thread calls meanwhile
            if (!answer || std::strcmp(answer, expected) != 0)
                ++wrong;
        }
    };
    std::thread first(reader, "A1", texts[0]);
    std::thread second(reader, "B1", texts[1]);
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0) << "answers changed under their thread";
}

// A child forked after ExcelInit, which calls into the library (or not)
// and exits.
struct ForkCase {
    const char *name;
    bool callsEveryFunction;
};

void PrintTo(const ForkCase &fork, std::ostream *out) {
    *out << fork.name;
}

// How many of the ten calls did not fail.
int callEveryFunction(const fs::path &workbook) {
    return (ExcelSetData(0, "A1", "A1", "from the child") != 0) +
           (ExcelGetData(0, "A1") != nullptr) + (ExcelSetCellSize(0, "A1", "A1", 9, 9) != 0) +
           (ExcelSetBorder(0, "A1", "A1", 2) != 0) + (ExcelSetAlignment(0, "A1", "A1", 0, 1) != 0) +
           (ExcelSetColor(0, "A1", "A1", 1, 2, 3) != 0) +
           (ExcelMergeCells(0, "A1", "B2", true) != 0) + (ExcelOpenFile(workbook.c_str(), 0) != 0) +
           (ExcelInit() != 0) + (ExcelTerminate() != 0);
}

class ForkTest : public ProcessSafetyTest, public testing::WithParamInterface<ForkCase> {};

TEST_P(ForkTest, ChildLeavesTheParentsOfficeAlone) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "the parent's"), 1);
    const pid_t office = fixture::officeChildren().at(0);
    const fs::path profile = fixture::officeFiles(office).profile;
    const auto sockets = fixture::officeSockets(office);
    ASSERT_FALSE(sockets.empty());

    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0)
        std::exit(GetParam().callsEveryFunction ? callEveryFunction(workbook) : 0);
    ASSERT_GT(child, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child hangs";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "calls that did not fail in the child: " << WEXITSTATUS(status);

    EXPECT_TRUE(fixture::processExists(office));
    EXPECT_TRUE(fs::exists(profile));
    for (const auto &socket : sockets)
        EXPECT_TRUE(fs::exists(socket)) << socket;
    EXPECT_STREQ(ExcelGetData(0, "A1"), "the parent's");
    EXPECT_EQ(ExcelSetData(0, "A2", "A2", "after the fork"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A2"), "text after the fork");
}

INSTANTIATE_TEST_SUITE_P(Children, ForkTest,
                         testing::Values(ForkCase{"CallsEveryFunction", true},
                                         ForkCase{"OnlyExits", false}),
                         [](const auto &test) { return std::string(test.param.name); });

// A child forked while a workbook is open, which lives on after the parent
// has ended its session: neither the end nor the next editor waits for it.
TEST_F(ProcessSafetyTest, ChildThatLivesOnHoldsUpNeitherTerminateNorTheWorkbook) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    int untilClosed[2];
    ASSERT_EQ(::pipe(untilClosed), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(untilClosed[1]);
        char byte;
        (void)!::read(untilClosed[0], &byte, 1);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(untilClosed[0]);

    std::atomic<int> terminated{-1};
    std::thread terminate([&] { terminated = ExcelTerminate(); });
    const bool returned = fixture::eventually([&] { return terminated != -1; }, 30s);
    const auto modes = fixture::runAndCapture({OFFICE_HELPER, "modes", workbook.string()});
    ::close(untilClosed[1]);
    ::waitpid(child, nullptr, 0);
    terminate.join();

    EXPECT_TRUE(returned) << "ExcelTerminate waits for the child to end";
    EXPECT_EQ(terminated, 1);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back(), "1 1") << "the child keeps the workbook locked";
}

// An office that dies inside a call, or between calls, takes the unsaved
// edits with it; the next ExcelTerminate must say so once.
enum class Death { Crash, Hang, BetweenCalls };
struct LossCase {
    const char *name;
    int32_t mode;
    bool editedBefore;
    bool savedBefore; // by opening the workbook again
    Death death;
    int32_t firstTerminate;
};

void PrintTo(const LossCase &loss, std::ostream *out) {
    *out << loss.name;
}

class LostEditsTest : public ProcessSafetyTest, public testing::WithParamInterface<LossCase> {};

TEST_P(LostEditsTest, NextTerminateReportsTheLossOnce) {
    const LossCase &loss = GetParam();
    const std::string before = fixture::fileBytes(workbook);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), loss.mode), 1);
    if (loss.editedBefore) {
        ASSERT_EQ(ExcelSetData(0, "A1", "B2", "edited before"), 1);
    }
    if (loss.savedBefore) {
        ASSERT_EQ(ExcelOpenFile(workbook.c_str(), loss.mode), 1);
    }
    ASSERT_NE(ExcelGetData(0, "A1"), nullptr); // a read is no edit
    const pid_t office = fixture::officeChildren().at(0);

    if (loss.death == Death::BetweenCalls) {
        ::kill(office, SIGKILL);
        ASSERT_TRUE(fixture::waitUntilGone(office, 10s));
        EXPECT_EQ(ExcelTerminate(), loss.firstTerminate);
        EXPECT_EQ(ExcelTerminate(), 1);
        EXPECT_EQ(fixture::fileBytes(workbook), before);
        return;
    }
    fixture::stopProcess(office); // the next call blocks until the office is gone
    std::thread killer;
    if (loss.death == Death::Crash)
        killer = std::thread([office] {
            std::this_thread::sleep_for(300ms);
            ::kill(office, SIGKILL);
        });
    {
        fixture::ScopedEnv limit("SHEETLINK_CALL_TIMEOUT",
                                 loss.death == Death::Hang ? "1" : nullptr);
        EXPECT_EQ(ExcelSetData(0, "C3", "C3", "the call the office dies in"), 0);
    }
    if (killer.joinable())
        killer.join();

    EXPECT_EQ(ExcelTerminate(), loss.firstTerminate);
    EXPECT_EQ(ExcelTerminate(), 1);
    if (loss.savedBefore)
        EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text edited before");
    else
        EXPECT_EQ(fixture::fileBytes(workbook), before);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, LostEditsTest,
    testing::Values(LossCase{"EditedThenCrashed", 0, true, false, Death::Crash, 0},
                    LossCase{"EditedThenHung", 0, true, false, Death::Hang, 0},
                    LossCase{"UneditedThenCrashed", 0, false, false, Death::Crash, 1},
                    LossCase{"SavedThenCrashed", 0, true, true, Death::Crash, 1},
                    LossCase{"ReadOnlyThenCrashed", 1, true, false, Death::Crash, 1},
                    LossCase{"EditedThenKilledBetweenCalls", 0, true, false, Death::BetweenCalls,
                             0}),
    [](const auto &test) { return std::string(test.param.name); });

// A program that closed its standard streams after ExcelInit, or put a file
// of its own in their place: no descriptor of the library takes their
// numbers, and no line of the library (a failing call's, the exit's) lands
// in a file there, the workbook least of all.
struct TakenStreamsCase {
    const char *name;
    const char *closed; // the descriptors it closes
    bool ownFile;       // and opens a file of its own, which takes the lowest
};

void PrintTo(const TakenStreamsCase &streams, std::ostream *out) {
    *out << streams.name;
}

class TakenStreamsTest : public ProcessSafetyTest,
                         public testing::WithParamInterface<TakenStreamsCase> {};

TEST_P(TakenStreamsTest, NoLineOfTheLibraryLandsInAFile) {
    const TakenStreamsCase &streams = GetParam();
    fixture::TemporaryFolder data;
    const fs::path own = folder.path() / "own.txt";
    std::ofstream(own) << "the program's own data\n";
    const std::string workbookBefore = fixture::fileBytes(workbook);
    std::vector<std::string> argv{OFFICE_HELPER, "streams-taken", workbook.string(),
                                  streams.closed};
    if (streams.ownFile)
        argv.push_back(own.string());
    int status = 0;
    {
        fixture::ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
        fixture::ScopedEnv noLog("SHEETLINK_LOG", nullptr);
        fixture::Child program(argv);
        status = program.wait();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << WEXITSTATUS(status) << " (4: a standard stream is the workbook)";
    EXPECT_EQ(fixture::fileBytes(workbook), workbookBefore);
    EXPECT_EQ(fixture::fileBytes(own), "the program's own data\n");
    // The edits are kept all the same.
    const fs::path recovery = data.path() / "sheetlink" / "recovery";
    EXPECT_EQ(std::distance(fs::directory_iterator(recovery), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, TakenStreamsTest,
                         testing::Values(TakenStreamsCase{"StandardErrorClosed", "2", false},
                                         TakenStreamsCase{"AllThreeClosed", "012", false},
                                         TakenStreamsCase{"StandardErrorNowAFileOfTheProgram", "2",
                                                          true}),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
