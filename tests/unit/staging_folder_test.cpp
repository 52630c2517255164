// A write into a file cut off at any point, settled as the next start or
// open of the library settles it: made again where the file holds nothing
// but the two versions, left alone where someone else wrote it since.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "office/reaper.h"
#include "workbook/file_identity.h"
#include "workbook/staging_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string bytesOf(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// `size` bytes that differ from another `word`'s at almost every offset.
std::string version(const std::string &word, size_t size) {
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += word + std::to_string(i * 7919 % 1000) + ";";
    bytes.resize(size);
    return bytes;
}

const std::string kOld = version("old", 3000), kShorter = version("new", 2000),
                  kLonger = version("NEW", 9000);

// What the settle leaves: the new version in the file and nothing beside
// it; the file as it is, with the new version beside it (and the old one
// among the originals where nothing else holds it); or all as it is, the
// folder with both versions too.
enum class Outcome { Settled, TheirsStays, TheirsStaysAndOursKept, Left };

struct CutCase {
    const char *name;
    std::string fresh;                 // what was being written
    std::optional<std::string> target; // what the file holds when the library is back
    Outcome outcome;
    const char *movedTo = nullptr; // where the file was moved meanwhile, and is opened
    void (*damage)(const fs::path &staging) = nullptr; // the disk's, to the folder
};
void PrintTo(const CutCase &cut, std::ostream *out) {
    *out << cut.name;
}

// A folder of the test's own, with the user's data folder in it.
class StrandedSaveTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sheetlink-settle-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        fs::create_directory(root_ / "work");
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
    }
    fs::path root_;
};

class SettleTest : public StrandedSaveTest, public testing::WithParamInterface<CutCase> {};

TEST_P(SettleTest, CutOffWriteIsMadeAgainOnlyOverItsOwnVersions) {
    const CutCase &cut = GetParam();
    const fs::path folder = root_ / "work", workbook = folder / "Test.xls";
    const fs::path opened = cut.movedTo ? folder / cut.movedTo : workbook;
    write(workbook, kOld);
    auto reaper = sheetlink::Reaper::start((root_ / "profile").string(), (root_ / "pipe").string());
    ASSERT_TRUE(reaper);
    {
        // As a save leaves it when its program and watcher die in the write.
        sheetlink::StagingFolder staging(folder.string(), *reaper);
        write(staging.newContent("Test.xls"), cut.fresh);
        write(staging.oldContent(), kOld);
        staging.noteWritingInto(*sheetlink::identityOfPath(workbook), "Test.xls", false);
        if (cut.target) {
            std::ofstream(workbook, std::ios::binary | std::ios::in | std::ios::out) << *cut.target;
            fs::resize_file(workbook, cut.target->size());
        }
        if (cut.damage)
            cut.damage(staging.path());
        staging.keep();
    }
    reaper.reset();
    const fs::path log = root_ / "log";
    ::setenv("SHEETLINK_LOG", log.c_str(), 1);
    if (cut.movedTo) {
        fs::rename(workbook, opened);
        // Found under no name of the journal's by the next start.
        sheetlink::settleStrandedSaves(folder.string(), -1);
    }

    const int held = ::open(opened.c_str(), O_RDWR | O_CLOEXEC);
    sheetlink::settleStrandedSaves(folder.string(), held);
    ::close(held);
    ::unsetenv("SHEETLINK_LOG");
    std::vector<std::string> others;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path() != opened)
            others.push_back(entry.path().filename().string());
    const std::string left = cut.target.value_or(kOld);
    const auto originals = root_ / "data" / "sheetlink" / "originals";
    switch (cut.outcome) {
    case Outcome::Settled:
        EXPECT_EQ(bytesOf(opened), cut.fresh);
        EXPECT_EQ(others, std::vector<std::string>{});
        break;
    case Outcome::TheirsStays:
    case Outcome::TheirsStaysAndOursKept:
        EXPECT_EQ(bytesOf(opened), left);
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(others[0].rfind("Test (conflict ", 0), 0u) << others[0];
        EXPECT_EQ(bytesOf(folder / others[0]), cut.fresh);
        if (cut.outcome == Outcome::TheirsStaysAndOursKept) {
            ASSERT_EQ(std::distance(fs::directory_iterator(originals), {}), 1);
            EXPECT_EQ(bytesOf(fs::directory_iterator(originals)->path()), kOld);
        }
        break;
    case Outcome::Left:
        EXPECT_EQ(bytesOf(opened), left);
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(bytesOf(folder / others[0] / "previous"), kOld);
        EXPECT_NE(bytesOf(log).find("both versions stay there"), std::string::npos) << bytesOf(log);
        return;
    }
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "sheetlink" / "saves"));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SettleTest,
    testing::Values(
        CutCase{"NotBegun", kShorter, std::nullopt, Outcome::Settled},
        CutCase{"CutEarly", kLonger, kLonger.substr(0, 512) + kOld.substr(512), Outcome::Settled},
        CutCase{"CutPastTheOldEnd", kLonger, kLonger.substr(0, 4096), Outcome::Settled},
        CutCase{"WrittenNotYetShortened", kShorter, kShorter + kOld.substr(2000), Outcome::Settled},
        CutCase{"Done", kShorter, kShorter, Outcome::Settled},
        // Cut while the old content was being put back after a failed write.
        CutCase{"CutWhileUndoing", kLonger, kOld.substr(0, 1000) + kLonger.substr(1000),
                Outcome::Settled},
        CutCase{"MovedHalfWritten", kLonger, kLonger.substr(0, 512) + kOld.substr(512),
                Outcome::Settled, "moved.xls"},
        CutCase{"PutBackByHand", kShorter, kOld, Outcome::TheirsStays},
        CutCase{"WrittenBySomeoneElse", kShorter, "the other program's version\n",
                Outcome::TheirsStaysAndOursKept},
        CutCase{"SomeoneElseWroteItsEnd", kShorter, kShorter.substr(0, 1000) + version("x", 2000),
                Outcome::TheirsStaysAndOursKept},
        // Which version the file should hold can no longer be told.
        CutCase{"JournalCutShort", kLonger, kLonger.substr(0, 512) + kOld.substr(512),
                Outcome::Left, nullptr,
                [](const fs::path &staging) {
                    fs::resize_file(staging / "writing", fs::file_size(staging / "writing") - 2);
                }},
        CutCase{
            "NewVersionDamaged", kLonger, kLonger.substr(0, 512) + kOld.substr(512), Outcome::Left,
            nullptr,
            [](const fs::path &staging) {
                std::fstream(staging / "Test.xls", std::ios::binary | std::ios::in | std::ios::out)
                    << "X";
            }}),
    [](const auto &test) { return std::string(test.param.name); });

// The reaper of the process that wrote, whose own copy into the file
// is ended too as soon as it has changed the file: the file keeps what tells
// it for ours, and the settle makes it whole.
pid_t ourReaper() {
    for (int tries = 0; tries < 200; ++tries, std::this_thread::sleep_for(10ms))
        // Forked from a thread of the library's own, and started a moment later.
        for (const auto &task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream children(task.path() / "children");
            for (pid_t child; children >> child;) {
                std::ifstream command("/proc/" + std::to_string(child) + "/cmdline");
                if (std::string(std::istreambuf_iterator<char>(command), {})
                        .find("sheetlink-reaper") != std::string::npos)
                    return child;
            }
        }
    return -1;
}

TEST_F(StrandedSaveTest, RedoOfTheWatcherCutOffInTurnIsMadeWholeLater) {
    const fs::path folder = root_ / "work", workbook = folder / "Test.xls";
    // Long enough that the copy is still under way when it is ended.
    const std::string old = version("old", 48 << 20), fresh = version("new", 40 << 20);
    write(workbook, old);
    auto reaper = sheetlink::Reaper::start((root_ / "profile").string(), (root_ / "pipe").string());
    ASSERT_TRUE(reaper);
    const pid_t reaperPid = ourReaper();
    ASSERT_GT(reaperPid, 0);
    {
        // As a save leaves it when its program dies in the write.
        sheetlink::StagingFolder staging(folder.string(), *reaper);
        write(staging.newContent("Test.xls"), fresh);
        write(staging.oldContent(), old);
        staging.noteWritingInto(*sheetlink::identityOfPath(workbook), "Test.xls", true);
        new sheetlink::CopyUnderWay(
            reaper->noteCopy(staging.newContent("Test.xls"), workbook.string()));
        staging.keep();
    }
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, workbook.c_str(), IN_MODIFY), 0);
    std::thread ending([&] { reaper.reset(); }); // as when our process ends
    alignas(inotify_event) char event[4096];
    ASSERT_GT(::read(watch, event, sizeof event), 0);
    ::kill(-reaperPid, SIGKILL);
    ending.join();
    ::close(watch);
    const std::string left = bytesOf(workbook);
    if (left != fresh) {
        EXPECT_GE(left.size(), old.size()) << "cut short before it was written";
    }

    const int held = ::open(workbook.c_str(), O_RDWR | O_CLOEXEC);
    sheetlink::settleStrandedSaves(folder.string(), held);
    ::close(held);
    EXPECT_TRUE(bytesOf(workbook) == fresh) << "not the new version";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1) << "left beside it";
}

} // namespace
