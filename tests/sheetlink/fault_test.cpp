// Faults injected into a real office and into the process using the library:
// nothing blocks for ever, nothing is left behind, no workbook is lost.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> leftovers(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "Test.xls")
            names.push_back(entry.path().filename().string());
    return names;
}

using fixture::waitUntilGone;

const std::string kSlowTextUtf8 = [] {
    std::string text;
    for (int i = 0; i < 7; ++i)
        text += "채움 가나다 123, ";
    return text;
}();

using FaultTest = fixture::OfficeWorkbookTest;

// SHEETLINK_CALL_TIMEOUT is how long an office may make no progress.
TEST_F(FaultTest, HungOfficeIsGivenUpAndReplaced) {
    fixture::ScopedEnv timeout("SHEETLINK_CALL_TIMEOUT", "1");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    fixture::stopProcess(offices[0]);

    const auto start = Clock::now();
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "x"), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(waitUntilGone(offices[0], 2s));
    EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);

    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "after the hang"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text after the hang");
}

// Busy loops on the first `count` cores this process may use, with the
// office's threads kept on them too, while it lives: a loaded machine of
// that many cores.
class LoadedCores {
public:
    LoadedCores(pid_t office, size_t count) {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ::sched_getaffinity(0, sizeof mine, &mine);
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        std::vector<int> cores;
        for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < count; ++cpu)
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &chosen);
                cores.push_back(cpu);
            }
        for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(office) + "/task"))
            ::sched_setaffinity(pid_t(std::stol(task.path().filename())), sizeof chosen, &chosen);
        for (int cpu : cores)
            spinners_.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
                while (!stop_)
                    ;
            });
    }
    ~LoadedCores() {
        stop_ = true;
        for (auto &spinner : spinners_)
            spinner.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

TEST_F(FaultTest, OfficeWorkingLongOnLoadedCoresIsLeftToFinish) {
    fixture::ScopedEnv timeout("SHEETLINK_CALL_TIMEOUT", "1");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    // A second format in the range: the office measures every cell's text.
    ASSERT_EQ(ExcelSetColor(0, "A3", "A3", 1, 2, 3), 1);
    const LoadedCores load(offices[0], 2);
    // Rows enough for well over 10 s on this machine, however fast it is
    // (a first fill costs more a row, so this counts low).
    auto start = Clock::now();
    ASSERT_EQ(ExcelSetData(0, "A2", "A5001", fixture::kSlowText), 1);
    const double perRow = std::chrono::duration<double>(Clock::now() - start).count() / 5000;
    const std::string last = "A" + std::to_string(std::clamp(int(25 / perRow), 20000, 65536));

    start = Clock::now();
    EXPECT_EQ(ExcelSetData(0, "A2", last.c_str(), fixture::kSlowText), 1);
    EXPECT_GT(Clock::now() - start, 10s); // or this shows nothing
    EXPECT_EQ(fixture::officeChildren(), offices);
    EXPECT_STREQ(ExcelGetData(0, "A20000"), fixture::kSlowText);
}

TEST_F(FaultTest, BusyOfficeIsEndedOnceItsCallHasRunTenTimesTheTimeout) {
    const fs::path spin = folder.path() / "spin";
    {
        fixture::ScopedEnv preload("LD_PRELOAD", BUSY_OFFICE_LIBRARY);
        fixture::ScopedEnv flag("BUSY_OFFICE_FLAG", spin.c_str());
        ASSERT_EQ(ExcelInit(), 1);
    }
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    fixture::ScopedEnv timeout("SHEETLINK_CALL_TIMEOUT", "0.5");
    std::ofstream{spin}; // from its next call on, the office spins

    const auto start = Clock::now();
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "x"), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 4s) << "taken for stopped while busy";
    EXPECT_LT(took, 7s);
    EXPECT_TRUE(waitUntilGone(offices[0], 2s));
}

// A call running on another thread when the program exits is waited for
// as long as its own limit allows, so its edits and those before it are
// kept.
TEST_F(FaultTest, ProgramExitingDuringALongCallKeepsItsEdits) {
    const fixture::TemporaryFolder data;
    const fixture::ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
    const fixture::ScopedEnv timeout("SHEETLINK_CALL_TIMEOUT", "1");
    fixture::Child program({OFFICE_HELPER, "leave-in-a-long-call", workbook.string()});
    for (int line = 0; line < 3; ++line)
        program.readLine(); // the office's pid, profile and pipe
    ASSERT_EQ(program.readLine(), "edited");
    program.signal(SIGUSR1);
    EXPECT_EQ(program.readLine(), "exiting");
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const fs::path recovery = data.path() / "sheetlink" / "recovery";
    ASSERT_TRUE(fs::is_directory(recovery));
    const auto copy = fs::directory_iterator(recovery)->path();
    EXPECT_EQ(fixture::readXls(copy, std::vector<std::string>{"text 0 A1", "text 0 A30000"}),
              (std::vector<std::string>{"text left unsaved", "text " + kSlowTextUtf8}));
}

// Exit from a signal handler in the middle of a call cannot wait for it:
// the edits may not be kept, and one line says so.
TEST_F(FaultTest, ProgramExitingInTheMiddleOfItsOwnCallSaysEditsMayBeLost) {
    const fixture::TemporaryFolder data;
    const fixture::ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
    const fs::path log = folder.path() / "log";
    const fixture::ScopedEnv logged("SHEETLINK_LOG", log.c_str());
    fixture::Child program({OFFICE_HELPER, "exit-in-a-handler", workbook.string()});
    const pid_t office = pid_t(std::stol(program.readLine()));
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream in(log);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("exit: a call was still running; edits since the last save may not be "
                        "kept"),
              std::string::npos)
        << text;
    EXPECT_TRUE(waitUntilGone(office, 10s));
}

// The steps of one session, in order.
struct Step {
    const char *name;
    void (*run)(const fs::path &workbook);
};

const Step kSessionSteps[] = {
    {"open", [](const fs::path &workbook) { ExcelOpenFile(workbook.c_str(), 0); }},
    {"fill", [](const fs::path &) { ExcelSetData(0, "A1", "B2", "x"); }},
    {"read", [](const fs::path &) { ExcelGetData(0, "A1"); }},
    {"border", [](const fs::path &) { ExcelSetBorder(0, "A1", "B2", 2); }},
    {"merge", [](const fs::path &) { ExcelMergeCells(0, "A1", "B2", true); }},
    {"colour", [](const fs::path &) { ExcelSetColor(0, "A1", "B2", 1, 2, 3); }},
};

TEST_F(FaultTest, OfficeKilledAtManyPointsOfASession) {
    // Kill the office before each step of the same session in turn.
    for (const Step &killedBefore : kSessionSteps) {
        ASSERT_EQ(ExcelInit(), 1) << killedBefore.name;
        bool killed = false;
        for (const Step &step : kSessionSteps) {
            if (&step == &killedBefore) {
                for (pid_t office : fixture::officeChildren())
                    ::kill(office, SIGKILL);
                killed = true;
            }
            const auto start = Clock::now();
            step.run(workbook);
            if (killed && &step != &killedBefore) {
                EXPECT_LT(Clock::now() - start, 1s)
                    << "killed before " << killedBefore.name << ", then " << step.name;
            }
        }
        EXPECT_EQ(ExcelSetData(0, "A1", "A1", "x"), 0) << killedBefore.name;
        ExcelTerminate();
        EXPECT_TRUE(fixture::officeChildren().empty());
    }
    ASSERT_EQ(ExcelInit(), 1);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
}

TEST_F(FaultTest, OfficeKilledWhileACallRunsFailsThatCall) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const pid_t office = fixture::officeChildren().at(0);
    std::thread killer([office] {
        std::this_thread::sleep_for(200ms);
        ::kill(office, SIGKILL);
    });
    const auto start = Clock::now();
    // A whole sheet's fill takes seconds: the kill lands inside it.
    EXPECT_EQ(ExcelSetData(0, "A1", "IV65536", "interrupted"), 0);
    killer.join();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), ""); // nothing of the killed fill was saved
}

TEST_F(FaultTest, KilledProgramTakesItsOfficeAndFilesAlong) {
    fixture::Child program({OFFICE_HELPER, "hold", workbook.string()});
    const std::string pid = program.readLine();
    const fs::path profile = program.readLine();
    const fs::path pipe = program.readLine();
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(fs::exists(profile));
    ASSERT_TRUE(fs::exists(pipe));
    program.signal(SIGKILL);
    program.wait();
    EXPECT_TRUE(waitUntilGone(pid_t(std::stol(pid)), 2s));
    fixture::eventually([&] { return !fs::exists(profile) && !fs::exists(pipe); }, 2s);
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(fs::exists(pipe));
    EXPECT_TRUE(leftovers(folder.path()).empty());
}

TEST_F(FaultTest, KillDuringSaveLeavesOldOrNewWorkbookAndNoTemporary) {
    const std::string before = fixture::fileBytes(workbook);
    constexpr int kAfterTheSave = -1;
    int oldSeen = 0, newSeen = 0;
    for (int delayMs : {0, 5, 15, 30, 60, 100, 150, 250, 400, 2000, kAfterTheSave}) {
        fixture::copyOfWorkbook(folder.path());
        fixture::Child program({OFFICE_HELPER, "save", workbook.string()});
        const pid_t office = pid_t(std::stol(program.readLine()));
        program.readLine(); // profile
        program.readLine(); // pipe
        ASSERT_EQ(program.readLine(), "saving");
        if (delayMs == kAfterTheSave)
            EXPECT_EQ(program.readLine(), "1");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        program.signal(SIGKILL);
        program.wait();
        EXPECT_TRUE(waitUntilGone(office, 2s));
        // The reaper removes an unfinished save's file.
        fixture::eventually([&] { return leftovers(folder.path()).empty(); }, 6s);
        EXPECT_TRUE(leftovers(folder.path()).empty())
            << delayMs << "ms: " << testing::PrintToString(leftovers(folder.path()));
        const std::string cell = fixture::readXls(workbook, "text 0 Z4000");
        if (fixture::fileBytes(workbook) == before) {
            ++oldSeen;
        } else {
            EXPECT_EQ(cell, "text a text long enough to make the save take a while") << delayMs;
            ++newSeen;
        }
    }
    // The kills landed on both sides of the moment the new workbook took the
    // old one's place.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

// Killed the moment the saved workbook is in place: the save stands, and the
// call says so, whatever of the office's own bookkeeping was left.
TEST_F(FaultTest, OfficeKilledOnceTheWorkbookIsInPlaceStillSaves) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "Z4000", "a long text to make the save take its time"), 1);
    const pid_t office = fixture::officeChildren().at(0);
    struct stat opened {};
    ASSERT_EQ(::stat(workbook.c_str(), &opened), 0);
    std::atomic<bool> done{false};
    std::thread killer([&] {
        struct stat now {};
        while (!done) {
            if (::stat(workbook.c_str(), &now) == 0 &&
                (now.st_ino != opened.st_ino || now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec ||
                 now.st_mtim.tv_sec != opened.st_mtim.tv_sec)) {
                ::kill(office, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(50us);
        }
    });
    const int32_t saved = ExcelTerminate();
    done = true;
    killer.join();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 Z4000"),
              "text a long text to make the save take its time");
    EXPECT_TRUE(leftovers(folder.path()).empty());
}

TEST_F(FaultTest, OfficeKilledDuringSaveFailsAndKeepsTheOldWorkbook) {
    const std::string before = fixture::fileBytes(workbook);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "Z4000", "a long text to make the save take its time"), 1);
    const pid_t office = fixture::officeChildren().at(0);
    std::thread killer([office] {
        std::this_thread::sleep_for(30ms);
        ::kill(office, SIGKILL);
    });
    const int32_t saved = ExcelTerminate();
    killer.join();
    if (saved == 0) { // killed before the new file was in place
        EXPECT_EQ(fixture::fileBytes(workbook), before);
    }
    EXPECT_TRUE(leftovers(folder.path()).empty());
    EXPECT_EQ(fixture::readXls(workbook, "sheets"), "3");
}

// A folder the office cannot write to, or a disk too full for the new file:
// the save fails, the workbook stays open, and a retry saves it.
class SaveFailureTest : public FaultTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small or read-only folder needs root";
        mountPoint = folder.path() / "mounted";
        fs::create_directory(mountPoint);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "no tmpfs mount here";
        workbook = fixture::copyOfWorkbook(mountPoint);
        ASSERT_EQ(ExcelInit(), 1);
        ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
        ASSERT_EQ(ExcelSetData(0, "A1", "H800", "more than the folder can hold"), 1);
        before = fixture::fileBytes(workbook);
    }
    void TearDown() override {
        FaultTest::TearDown();
        if (!mountPoint.empty())
            ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    void remount(const char *options) {
        ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT, options), 0);
    }

    fs::path mountPoint;
    std::string before;
};

TEST_F(SaveFailureTest, FullDisk) {
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(fixture::fileBytes(workbook), before);
    EXPECT_TRUE(leftovers(mountPoint).empty());
    EXPECT_STREQ(ExcelGetData(0, "H800"), "more than the folder can hold");
    remount("size=16m");
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 H800"), "text more than the folder can hold");
}

TEST_F(SaveFailureTest, ReadOnlyFolder) {
    remount("size=16m");
    // The open workbook's lock keeps it open for writing, so the file system
    // cannot be remounted read-only; a read-only mount of it on top can.
    ASSERT_EQ(::mount(mountPoint.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(
        ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
        0);
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(fixture::fileBytes(workbook), before);
    ASSERT_EQ(::umount2(mountPoint.c_str(), 0), 0);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text more than the folder can hold");
}

} // namespace
