// Never over someone else's change: a workbook changed on disk since it was
// opened or saved, however it was changed and whenever, keeps that version,
// and the edits go to a conflict copy beside it, under any name.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits.h>
#include <poll.h>
#include <regex>
#include <sys/fanotify.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {

struct ChangeCase {
    const char *name;
    // Returns what the workbook holds afterwards.
    std::string (*change)(const fs::path &workbook);
};
void PrintTo(const ChangeCase &change, std::ostream *out) {
    *out << change.name;
}

constexpr const char *kTheirs = "the other program's version\n";

class ChangedOnDiskTest : public WorkbookSafetyTest,
                          public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedOnDiskTest, EditsGoToAConflictCopyAndTheOtherVersionStays) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "ours"), 1);
    const std::string theirs = GetParam().change(workbook);
    // Copies of the coming seconds exist already and are never overwritten.
    std::vector<fs::path> taken;
    for (auto offset : {0s, 1s, 2s, 3s}) {
        taken.push_back(folder.path() / ("Test (conflict " + timeStamp(offset) + ").xls"));
        writeFile(taken.back(), "taken");
    }

    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_TRUE(fixture::officeChildren().empty()) << "the session goes on";
    EXPECT_EQ(fixture::fileBytes(workbook), theirs);
    for (const auto &file : taken)
        EXPECT_EQ(fixture::fileBytes(file), "taken") << file;
    std::vector<fs::path> copies;
    const std::regex conflictName(R"(Test \(conflict \d{4}-\d\d-\d\d \d{6}( \d+)?\)\.xls)");
    for (const auto &file : filesIn(folder.path()))
        if (std::find(taken.begin(), taken.end(), file) == taken.end() && file != workbook) {
            EXPECT_TRUE(std::regex_match(file.filename().string(), conflictName)) << file;
            copies.push_back(file);
        }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fixture::readXls(copies[0], "text 0 A1"), "text ours");
    EXPECT_EQ(ExcelTerminate(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedOnDiskTest,
    testing::Values(ChangeCase{"ReplacedByANewFile",
                               [](const fs::path &workbook) {
                                   writeFile(workbook.string() + ".new", kTheirs);
                                   fs::rename(workbook.string() + ".new", workbook);
                                   return std::string(kTheirs);
                               }},
                    ChangeCase{"RewrittenInPlace",
                               [](const fs::path &workbook) {
                                   writeFile(workbook, kTheirs);
                                   return std::string(kTheirs);
                               }},
                    // As long as before, and its time of writing set back.
                    ChangeCase{"RewrittenInPlaceWithItsTimeSetBack",
                               [](const fs::path &workbook) {
                                   struct stat before {};
                                   ::stat(workbook.c_str(), &before);
                                   std::string theirs = fixture::fileBytes(workbook);
                                   theirs.replace(theirs.size() - 8, 8, "theirs!!");
                                   std::this_thread::sleep_for(20ms); // a tick of the clock
                                   writeFile(workbook, theirs);
                                   const timespec times[] = {before.st_atim, before.st_mtim};
                                   ::utimensat(AT_FDCWD, workbook.c_str(), times, 0);
                                   return theirs;
                               }}),
    [](const auto &test) { return std::string(test.param.name); });

// Odd names: the conflict copy keeps its extension and as much of the name as
// the file system allows, in whole characters.
struct NameCase {
    std::string name;
    std::string file;     // on disk, in UTF-8
    std::string argument; // the same name in code page 949
};
void PrintTo(const NameCase &name, std::ostream *out) {
    *out << name.name;
}

std::vector<NameCase> nameCases() {
    const std::string hangul = "\xed\x95\x9c\xea\xb8\x80", hangul949 = "\xc7\xd1\xb1\xdb";
    std::string longHangul, longHangul949;
    for (int i = 0; i < 41; ++i) {
        longHangul += hangul;
        longHangul949 += hangul949;
    }
    const std::string longest = std::string(NAME_MAX - 4, 'a') + ".xls";
    const std::string earlyDot = "a." + std::string(227, 'b');
    return {{"Spaces", "my work book.xls", "my work book.xls"},
            {"Hangul", hangul + ".xls", hangul949 + ".xls"},
            {"NoExtension", "Workbook", "Workbook"},
            {"DotFile", ".hidden.xls", ".hidden.xls"},
            {"LongestName", longest, longest},
            {"LongHangulName", longHangul + ".xls", longHangul949 + ".xls"},
            {"EarlyLastDot", earlyDot, earlyDot}};
}

class ConflictNameTest : public WorkbookSafetyTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ConflictNameTest, ConflictCopyIsMadeForAnyName) {
    const NameCase &name = GetParam();
    fs::rename(workbook, folder.path() / name.file);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile((folder.path().string() + "/" + name.argument).c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "ours"), 1);
    writeFile(folder.path() / name.file, "the other program's version\n");

    EXPECT_EQ(ExcelTerminate(), 0);
    const auto names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
    const std::string copy = names[0] == name.file ? names[1] : names[0];
    const fs::path original(name.file);
    const std::string extension = original.extension().string();
    const std::string stem = original.stem().string();
    const size_t kept = copy.find(" (conflict ");
    ASSERT_NE(kept, std::string::npos) << copy;
    EXPECT_LE(copy.size(), size_t(NAME_MAX)) << copy;
    EXPECT_GT(kept, 0u) << copy;
    EXPECT_EQ(stem.substr(0, kept), copy.substr(0, kept)) << copy;
    if (kept < stem.size()) {
        EXPECT_NE(stem[kept] & 0xC0, 0x80) << "a character cut in two: " << copy;
    }
    // The extension whole, or where it is too long to keep, its start.
    const std::string copyExtension = copy.substr(copy.find(')', kept) + 1);
    if (extension.size() < NAME_MAX / 2)
        EXPECT_EQ(copyExtension, extension) << copy;
    else
        EXPECT_EQ(copyExtension, extension.substr(0, copyExtension.size())) << copy;
    EXPECT_EQ(fixture::readXls(folder.path() / copy, "text 0 A1"), "text ours");
}

INSTANTIATE_TEST_SUITE_P(Names, ConflictNameTest, testing::ValuesIn(nameCases()),
                         [](const auto &test) { return test.param.name; });

// Holds every read of a file until this test has looked at it.
class ReadGate {
public:
    // Null when the kernel gives this process no such gate.
    static std::unique_ptr<ReadGate> on(const fs::path &file,
                                        std::function<void(pid_t reader)> onRead) {
        const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<ReadGate>(new ReadGate(fd, std::move(onRead)));
    }
    ~ReadGate() {
        done_ = true;
        thread_.join();
        ::close(fd_); // lets any read still held go on
    }

private:
    ReadGate(int fd, std::function<void(pid_t)> onRead) : fd_(fd), onRead_(std::move(onRead)) {
        thread_ = std::thread([this] { answer(); });
    }
    void answer() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!done_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                onRead_(event->pid);
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(fd_, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    int fd_;
    std::function<void(pid_t)> onRead_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(WorkbookSafetyTest, WriteByAnotherProgramWhileTheOldContentIsKeptAsideIsNeverOverwritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "holding reads of a file needs root";
    const fs::path linked = linkedWorkbook(folder.path() / "linked");
    const std::string theirs = "the other program's version\n";
    // This process reads the file only to keep its old content aside, after
    // it found the file unchanged; the other program writes it right then.
    // (Set before the file is opened: the kernel holds no reads through a
    // descriptor opened while nobody asked it to.)
    // The open reads it too, to keep it for a save by records: only the
    // save's reads count.
    std::atomic<bool> written{false}, opened{false};
    const auto gate = ReadGate::on(linked, [&](pid_t reader) {
        if (reader == ::getpid() && opened && !written.exchange(true))
            std::ofstream(folder.path() / "linked" / "Other name.xls", std::ios::binary) << theirs;
    });
    if (!gate)
        GTEST_SKIP() << "no fanotify here";
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(linked.c_str(), 0), 1);
    opened = true;
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "ours"), 1);

    EXPECT_EQ(ExcelTerminate(), 0);
    ASSERT_TRUE(written);
    EXPECT_EQ(fixture::fileBytes(linked), theirs);
    std::vector<std::string> copies;
    for (const auto &name : namesIn(folder.path() / "linked"))
        if (name.find("(conflict ") != std::string::npos)
            copies.push_back(name);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fixture::readXls(folder.path() / "linked" / copies[0], "text 0 A1"), "text ours");
}

TEST_F(WorkbookSafetyTest, ConflictCopyOfAWorkbookWithAnAclGivesNoMoreRights) {
    fs::permissions(workbook, fs::perms(0660));
    const std::string acl = aclGiving(kSomeoneElse);
    if (::setxattr(workbook.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no ACL";
    const auto before = extendedAttributesOf(workbook);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "ours"), 1);
    std::ofstream(workbook, std::ios::binary) << "the other program's version\n";

    EXPECT_EQ(ExcelTerminate(), 0);
    const auto names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 2u);
    const fs::path copy = folder.path() / (names[0] == "Test.xls" ? names[1] : names[0]);
    EXPECT_EQ(extendedAttributesOf(copy), before);
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0660));
}

} // namespace
