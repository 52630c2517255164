// The reaper's script, run as the library runs it: what it removes once the
// library's process has ended, and what it leaves alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "office/child_process.h"
#include "office/reaper.h"

#ifndef REAPER_SCRIPT
#error "REAPER_SCRIPT must name reaper.sh"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder holding what an office session leaves behind.
class Leftovers {
public:
    Leftovers() {
        std::string pattern = (fs::temp_directory_path() / "sheetlink-reaper-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const char *file :
             {"profile/user/registrymodifications.xcu", "pipe", ".sheetlink-save-1/Test.xls",
              ".sheetlink-save-2/Test.xls", "OSL_PIPE_other", "with space", "star*", "starry",
              "-rf", "Test.xls", "two\nlines", "back\\slash"}) {
            fs::create_directories((root_ / file).parent_path());
            std::ofstream(root_ / file) << "x";
        }
    }
    ~Leftovers() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path operator/(const std::string &name) const { return root_ / name; }
    // `line` with each @ standing for the folder.
    std::string expand(std::string line) const {
        for (size_t at; (at = line.find('@')) != std::string::npos;)
            line.replace(at, 1, root_.string());
        return line;
    }

private:
    fs::path root_;
};

// The script on a pipe, as the library starts it.
class ReaperRun {
public:
    explicit ReaperRun(const Leftovers &folder) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        pid_ = sheetlink::spawnChild(
            {"/bin/sh", REAPER_SCRIPT, (folder / "profile").string(), (folder / "pipe").string()},
            {.input = ends[0], .ownSession = true});
        ::close(ends[0]);
        pipe_ = ends[1];
    }
    ~ReaperRun() { wait(); }
    void tell(const std::string &line) {
        const std::string message = line + "\n";
        ASSERT_EQ(::write(pipe_, message.data(), message.size()), ssize_t(message.size()));
    }
    // As when our process ends, however it ends: its pipe closes.
    void endOurProcess() {
        if (pipe_ >= 0)
            ::close(pipe_);
        pipe_ = -1;
    }
    bool finished() {
        if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
            reaped_ = true;
        return reaped_;
    }
    void wait() {
        endOurProcess();
        if (!reaped_ && pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    bool reaped_ = false;
};

struct ReaperCase {
    const char *name;
    std::vector<std::string> told; // @ stands for the folder
    std::vector<std::string> gone;
    std::vector<std::string> kept;
};

void PrintTo(const ReaperCase &c, std::ostream *out) {
    *out << c.name << ": told " << testing::PrintToString(c.told);
}

class ReaperScriptTest : public testing::TestWithParam<ReaperCase> {};

TEST_P(ReaperScriptTest, RemovesWhatItWasToldOfAndNothingElse) {
    Leftovers folder;
    {
        ReaperRun reaper(folder);
        for (const auto &line : GetParam().told)
            reaper.tell(folder.expand(line));
    }
    for (const auto &name : GetParam().gone)
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto &name : GetParam().kept)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
}

const ReaperCase kReaperCases[] = {
    {"profile_and_pipe",
     {},
     {"profile", "pipe"},
     {"Test.xls", ".sheetlink-save-1", "OSL_PIPE_other"}},
    {"pending_save",
     {"+@/.sheetlink-save-1"},
     {".sheetlink-save-1"},
     {".sheetlink-save-2", "Test.xls"}},
    {"finished_save", {"+@/.sheetlink-save-1", "-"}, {}, {".sheetlink-save-1"}},
    // A name found taken is somebody else's; only the one retried with is ours.
    {"retried_save",
     {"+@/.sheetlink-save-1", "+@/.sheetlink-save-2"},
     {".sheetlink-save-2"},
     {".sheetlink-save-1"}},
    // A copy cut off by our end that cannot be made again (here: into a file
    // that no longer exists, which is never made) keeps the save's folder.
    {"copy_that_fails_again",
     {"+@/.sheetlink-save-1", "<@/.sheetlink-save-1/Test.xls", ">@/gone.xls"},
     {"gone.xls"},
     {".sheetlink-save-1"}},
    {"finished_copy",
     {"+@/.sheetlink-save-1", "<@/.sheetlink-save-1/Test.xls", ">@/gone.xls", "="},
     {".sheetlink-save-1", "gone.xls"},
     {"Test.xls"}},
    {"noted_files",
     {"file @/OSL_PIPE_other", "file @/with space"},
     {"OSL_PIPE_other", "with space"},
     {"Test.xls"}},
    {"names_are_no_patterns",
     {"file @/star*", "file @/-rf"},
     {"star*", "-rf"},
     {"starry", "Test.xls"}},
    // Told in one line each, a line break and a backslash as escapes.
    {"any_bytes_in_paths",
     {"file @/two\\0012lines", "+@/.sheetlink-save-1", "<@/back\\0134slash", ">@/two\\0012lines"},
     {"two\nlines", ".sheetlink-save-1"},
     {"back\\slash", "Test.xls"}},
    {"lines_are_no_code",
     {"rm -rf @", "file @/Test.xls; rm -rf @", "$(touch @/ran)", "+$(touch @/ran)"},
     {"ran"},
     {"Test.xls", ".sheetlink-save-1"}},
};

INSTANTIATE_TEST_SUITE_P(Notes, ReaperScriptTest, testing::ValuesIn(kReaperCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(ReaperScriptTest, WaitsForTheOfficeToGoBeforeRemovingAnything) {
    Leftovers folder;
    const pid_t office = sheetlink::spawnChild({"/bin/sleep", "30"}, {.diesWithUs = true});
    ASSERT_GT(office, 0);
    ReaperRun reaper(folder);
    reaper.tell("pid " + std::to_string(office));
    reaper.tell(folder.expand("+@/.sheetlink-save-1"));
    reaper.endOurProcess();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(reaper.finished());
    EXPECT_TRUE(fs::exists(folder / "profile"));
    EXPECT_TRUE(fs::exists(folder / ".sheetlink-save-1"));

    ::kill(office, SIGKILL); // a zombie now, until we reap it: it writes no more
    reaper.wait();
    EXPECT_FALSE(fs::exists(folder / "profile"));
    EXPECT_FALSE(fs::exists(folder / ".sheetlink-save-1"));
    ::waitpid(office, nullptr, 0);
}

// A copy cut off by our end while whoever settles stranded saves holds its
// folder is theirs to finish: made neither again nor removed.
TEST(ReaperScriptTest, LeavesASaveThatIsBeingSettledElsewhere) {
    Leftovers folder;
    std::ofstream(folder / ".sheetlink-save-1/Test.xls") << "new";
    const int held = ::open((folder / ".sheetlink-save-1").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        ReaperRun reaper(folder);
        reaper.tell(folder.expand("+@/.sheetlink-save-1"));
        reaper.tell(folder.expand("<@/.sheetlink-save-1/Test.xls"));
        reaper.tell(folder.expand(">@/Test.xls"));
    }
    ::close(held);
    EXPECT_TRUE(fs::exists(folder / ".sheetlink-save-1/Test.xls"));
    std::ifstream target(folder / "Test.xls");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "x");
}

// The library's side: a save that retries with a new name leaves only that
// name noted, and a finished save withdraws its note.
TEST(PendingFileTest, OnlyTheLatestUnfinishedSaveIsRemoved) {
    Leftovers folder;
    auto reaper =
        sheetlink::Reaper::start((folder / "profile").string(), (folder / "pipe").string());
    ASSERT_TRUE(reaper);
    { sheetlink::PendingFile finished = reaper->notePending((folder / "starry").string()); }
    sheetlink::PendingFile pending = reaper->notePending((folder / ".sheetlink-save-1").string());
    pending = reaper->notePending((folder / ".sheetlink-save-2").string());
    // Kept past the reaper's end, as by a process killed in the middle of its save.
    new sheetlink::PendingFile(std::move(pending));
    reaper.reset();
    EXPECT_FALSE(fs::exists(folder / ".sheetlink-save-2"));
    EXPECT_TRUE(fs::exists(folder / ".sheetlink-save-1"));
    EXPECT_TRUE(fs::exists(folder / "starry"));
}

} // namespace
