// A workbook at the edges of a save: a write into the file cut off together
// with everything that could finish it, another program writing at the last
// moment, a folder that stops being writable, paths too long to save beside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "office_fixture.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kFilled = "text more than the file may grow by"; // office_helper die-saving

fs::path dataHome() {
    return ::getenv("XDG_DATA_HOME");
}

std::vector<std::string> namesIn(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool holdsAStagingFolder(const fs::path &folder) {
    for (const auto &name : namesIn(folder))
        if (name.rfind(".sheetlink-save-", 0) == 0)
            return true;
    return false;
}

class SaveEdgeTest : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dataHome() / "sheetlink");
        workbook = fixture::copyOfWorkbook(folder.path());
    }
    void TearDown() override { ExcelTerminate(); }

    // A second name, so that a save writes into the file itself.
    fs::path linkedWorkbook(const fs::path &in) {
        fs::create_directories(in);
        const fs::path linked = fixture::copyOfWorkbook(in);
        fs::create_hard_link(linked, in / "Other name.xls");
        return linked;
    }

    fixture::TemporaryFolder folder;
    fs::path workbook;
};

// A write into the file cut off by the end of the program, and with it (in
// a container, whose first process it is) of the watcher that would make it
// again: the next start or open makes it again instead.
enum class Then { Nothing, Init, OpenForEditing, OpenReadOnly };
struct CutOffCase {
    const char *name;
    const char *folder;
    bool inAContainer;
    Then then;
    bool rewrittenMeanwhile = false; // by another program, before the library is back
};
void PrintTo(const CutOffCase &cut, std::ostream *out) {
    *out << cut.name;
}

class CutOffWriteTest : public SaveEdgeTest, public testing::WithParamInterface<CutOffCase> {};

TEST_P(CutOffWriteTest, WorkbookIsWholeAndNothingIsLeftBehind) {
    const CutOffCase &cut = GetParam();
    if (cut.inAContainer && ::geteuid() != 0)
        GTEST_SKIP() << "a PID namespace needs root";
    const fs::path in = folder.path() / cut.folder, linked = linkedWorkbook(in);
    std::vector<std::string> argv{OFFICE_HELPER, "die-saving", linked.string()};
    if (cut.inAContainer)
        argv.insert(argv.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"});
    fixture::OfficeFiles office;
    {
        // Noted where the next start never looks: only opening it finds it.
        fixture::TemporaryFolder otherDataHome;
        const bool opening = cut.then == Then::OpenForEditing || cut.then == Then::OpenReadOnly;
        fixture::ScopedEnv data("XDG_DATA_HOME",
                                opening ? otherDataHome.path().c_str() : dataHome().c_str());
        fixture::Child program(argv);
        ASSERT_FALSE(program.readLine().empty()) << "the program could not open the workbook";
        office.profile = program.readLine();
        office.pipe = program.readLine();
        program.wait();
    }
    if (cut.inAContainer) {
        ASSERT_TRUE(holdsAStagingFolder(in)) << "nothing was cut off";
        // Its watcher ended with it; what it would have removed stays.
        fs::remove_all(office.profile);
        fs::remove(office.pipe);
    } else {
        EXPECT_TRUE(fixture::eventually([&] { return !fs::exists(office.profile); }, 30s));
    }

    const std::string theirs = "the other program's version\n";
    if (cut.rewrittenMeanwhile)
        std::ofstream(in / "Other name.xls", std::ios::binary) << theirs;

    if (cut.then != Then::Nothing) {
        ASSERT_EQ(ExcelInit(), 1);
    }
    if (cut.then == Then::OpenForEditing || cut.then == Then::OpenReadOnly) {
        ASSERT_EQ(ExcelOpenFile(linked.c_str(), cut.then == Then::OpenReadOnly), 1);
        EXPECT_EQ(ExcelGetData(0, "Z300"), kFilled.substr(5));
    }
    auto names = namesIn(in);
    if (cut.rewrittenMeanwhile) {
        // Theirs stays; the cut-off save's version is kept beside it.
        EXPECT_EQ(fixture::fileBytes(linked), theirs);
        const auto copy = std::find_if(names.begin(), names.end(), [](const std::string &name) {
            return name.rfind("Test (conflict ", 0) == 0;
        });
        ASSERT_NE(copy, names.end()) << testing::PrintToString(names);
        EXPECT_EQ(fixture::readXls(in / *copy, "text 0 Z300"), kFilled);
        EXPECT_EQ(fs::status(in / *copy).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        names.erase(copy);
    } else {
        for (const fs::path &name : {linked, in / "Other name.xls"})
            EXPECT_EQ(fixture::readXls(name, "text 0 Z300"), kFilled) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Other name.xls", "Test.xls"}));
    // (Where the watcher finished it, its note goes at the next start.)
    if (cut.then != Then::Nothing) {
        EXPECT_EQ(namesIn(dataHome() / "sheetlink" / "saves"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CutOffWriteTest,
    testing::Values(CutOffCase{"LineBreakInTheFolderName", "two\nlines", false, Then::Nothing},
                    CutOffCase{"ContainerThenStart", "plain", true, Then::Init},
                    CutOffCase{"ContainerThenOpenForEditing", "plain", true, Then::OpenForEditing},
                    CutOffCase{"ContainerWithALineBreakThenOpenReadOnly", "two\nlines", true,
                               Then::OpenReadOnly},
                    CutOffCase{"ContainerThenRewrittenThenStart", "plain", true, Then::Init, true}),
    [](const auto &test) { return std::string(test.param.name); });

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

TEST_F(SaveEdgeTest, WriteByAnotherProgramWhileTheOldContentIsKeptAsideIsNeverOverwritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "holding reads of a file needs root";
    const fs::path linked = linkedWorkbook(folder.path() / "linked");
    const std::string theirs = "the other program's version\n";
    // This process reads the file only to keep its old content aside, after
    // it found the file unchanged; the other program writes it right then.
    // (Set before the file is opened: the kernel holds no reads through a
    // descriptor opened while nobody asked it to.)
    std::atomic<bool> written{false};
    const auto gate = ReadGate::on(linked, [&](pid_t reader) {
        if (reader == ::getpid() && !written.exchange(true))
            std::ofstream(folder.path() / "linked" / "Other name.xls", std::ios::binary) << theirs;
    });
    if (!gate)
        GTEST_SKIP() << "no fanotify here";
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(linked.c_str(), 0), 1);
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

TEST_F(SaveEdgeTest, FolderThatStopsBeingWritableDuringASaveIsClearedLater) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a read-only mount needs root";
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "Z4000", "a text long enough to make the save take a while"),
              1);
    // Read-only from the moment the save has made its folder.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);
    std::atomic<bool> mounted{false};
    std::thread mounter([&] {
        alignas(inotify_event) char buffer[4096];
        if (::read(watch, buffer, sizeof buffer) <= 0)
            return;
        const char *at = folder.path().c_str();
        mounted = ::mount(at, at, nullptr, MS_BIND, nullptr) == 0 &&
                  ::mount(nullptr, at, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
    EXPECT_EQ(ExcelTerminate(), 0);
    mounter.join();
    ::close(watch);
    ASSERT_TRUE(mounted);
    ASSERT_EQ(::umount2(folder.path().c_str(), 0), 0);

    EXPECT_EQ(ExcelTerminate(), 1);
    ASSERT_EQ(ExcelInit(), 1);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Test.xls"});
    EXPECT_EQ(fixture::readXls(workbook, "text 0 Z4000"),
              "text a text long enough to make the save take a while");
}

// Extended attributes --------------------------------------------------------

// Every extended attribute of a file, its ACL among them, as root sees them.
std::map<std::string, std::string> attributesOf(const fs::path &file) {
    std::map<std::string, std::string> attributes;
    char names[4096];
    const ssize_t size = ::listxattr(file.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t length = ::getxattr(file.c_str(), names + at, value, sizeof value);
        attributes[names + at] = std::string(value, size_t(std::max<ssize_t>(length, 0)));
    }
    return attributes;
}

std::string le16(unsigned value) {
    return {char(value & 0xFF), char(value >> 8)};
}
std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// user::rw-, user:`named`:rw-, group::---, mask::rw-, other::---, as the
// kernel keeps an ACL.
std::string aclGiving(uid_t named) {
    const uint32_t none = 0xFFFFFFFF;
    const auto entry = [](unsigned tag, unsigned rights, uint32_t id) {
        return le16(tag) + le16(rights) + le32(id);
    };
    return le32(2) + entry(0x01, 6, none) + entry(0x02, 6, named) + entry(0x04, 0, none) +
           entry(0x10, 6, none) + entry(0x20, 0, none);
}

constexpr uid_t kSomeoneElse = 65534;

struct AttributeCase {
    const char *name;
    const char *attribute;
    std::string value;
    bool savedByItsOwner; // a second user's, saved by that user; else root's
};
void PrintTo(const AttributeCase &attribute, std::ostream *out) {
    *out << attribute.name;
}

class AttributeTest : public SaveEdgeTest, public testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, SavedWorkbookKeepsItsExtendedAttributes) {
    const AttributeCase &attribute = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set every kind of attribute";
    std::unique_ptr<fixture::TestUser> user;
    if (attribute.savedByItsOwner) {
        std::string why;
        user = fixture::TestUser::make(why);
        if (!user)
            GTEST_SKIP() << why;
        fs::permissions(folder.path(), fs::perms(0777));
        ::chown(workbook.c_str(), user->uid(), user->gid());
    }
    fs::permissions(workbook, fs::perms(0660));
    if (::setxattr(workbook.c_str(), attribute.attribute, attribute.value.data(),
                   attribute.value.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no " << attribute.attribute;
    const auto before = attributesOf(workbook);
    const auto modeBefore = fs::status(workbook).permissions();

    const char *text = "saved with its attributes";
    if (user) {
        const auto lines =
            fixture::runAndCapture(user->command({OFFICE_HELPER, "edit", workbook.string(), text}));
        ASSERT_FALSE(lines.empty()) << "the second user's program could not edit the workbook";
        EXPECT_EQ(lines.back(), "1");
    } else {
        ASSERT_EQ(ExcelInit(), 1);
        ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
        ASSERT_EQ(ExcelSetData(0, "A1", "A1", text), 1);
        EXPECT_EQ(ExcelTerminate(), 1);
    }
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), std::string("text ") + text);
    EXPECT_EQ(attributesOf(workbook), before);
    EXPECT_EQ(fs::status(workbook).permissions(), modeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributeTest,
    testing::Values(AttributeCase{"Acl", "system.posix_acl_access", aclGiving(kSomeoneElse), false},
                    AttributeCase{"UsersOwn", "user.origin", "kept", false},
                    // One its owner may not set on a new file: written into the file.
                    AttributeCase{"SecurityLabelSavedByItsOwner", "security.sheetlink-test", "kept",
                                  true}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(SaveEdgeTest, ConflictCopyOfAWorkbookWithAnAclGivesNoMoreRights) {
    fs::permissions(workbook, fs::perms(0660));
    const std::string acl = aclGiving(kSomeoneElse);
    if (::setxattr(workbook.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no ACL";
    const auto before = attributesOf(workbook);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "ours"), 1);
    std::ofstream(workbook, std::ios::binary) << "the other program's version\n";

    EXPECT_EQ(ExcelTerminate(), 0);
    const auto names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 2u);
    const fs::path copy = folder.path() / (names[0] == "Test.xls" ? names[1] : names[0]);
    EXPECT_EQ(attributesOf(copy), before);
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0660));
}

// Recovery copies ---------------------------------------------------------------

std::vector<fs::path> recoveryCopies() {
    std::vector<fs::path> copies;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dataHome() / "sheetlink" / "recovery", error))
        copies.push_back(entry.path());
    return copies;
}

TEST_F(SaveEdgeTest, SaveThatFailsForGoodKeepsEachVersionOnceAndIsGivenUpOnASecondTry) {
    const fs::path away = folder.path() / "away", inside = linkedWorkbook(away);
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(inside.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "first"), 1);
    fs::remove_all(away);

    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(recoveryCopies().size(), 1u);
    ASSERT_EQ(ExcelSetData(0, "A2", "A2", "second"), 1);
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(recoveryCopies().size(), 2u);
    // A change made at the office's window is a change too.
    const auto offices = fixture::officeChildren();
    ASSERT_EQ(offices.size(), 1u);
    ASSERT_EQ(fixture::editDocumentsInOffice(offices[0], "typed at the window"), 1);
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(recoveryCopies().size(), 3u);
    EXPECT_EQ(fixture::officeChildren().size(), 1u) << "given up too early";

    // Failed again with the same edits: given up, and no further copy.
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_TRUE(fixture::officeChildren().empty()) << "not given up";
    EXPECT_EQ(ExcelTerminate(), 1);
    const auto copies = recoveryCopies();
    ASSERT_EQ(copies.size(), 3u);
    int whole = 0;
    for (const auto &copy : copies)
        whole += fixture::readXls(copy, {"text 0 A1", "text 0 A2", "text 0 A3"}) ==
                 std::vector<std::string>{"text first", "text second", "text typed at the window"};
    EXPECT_EQ(whole, 1);
}

// Where the recovery folder cannot be used, a private folder of the
// temporary folder takes the copy; either way one line says where it is,
// in the log or on standard error, or that the edits could not be kept.
enum class KeptIn { RecoveryFolder, TemporaryFolder, Nowhere };
struct RecoveryPlaceCase {
    const char *name;
    bool needsRoot;
    // Spoils the recovery folder under `dataHome` (a folder of `user`'s).
    void (*spoil)(const fs::path &dataHome, const fixture::TestUser *user);
    KeptIn keptIn;
    bool toTheLog;
};
void PrintTo(const RecoveryPlaceCase &place, std::ostream *out) {
    *out << place.name;
}

class RecoveryPlaceTest : public SaveEdgeTest,
                          public testing::WithParamInterface<RecoveryPlaceCase> {};

TEST_P(RecoveryPlaceTest, EditsLeftAtExitAreKeptAndOneLineSaysWhere) {
    const RecoveryPlaceCase &place = GetParam();
    std::unique_ptr<fixture::TestUser> user;
    if (place.needsRoot) {
        std::string why;
        user = fixture::TestUser::make(why);
        if (!user)
            GTEST_SKIP() << why;
    }
    fixture::TemporaryFolder data, temporary;
    fs::path home = data.path() / "data";
    fs::create_directory(home);
    if (place.spoil)
        place.spoil(home, user.get());
    const fs::path log = folder.path() / "log";
    std::unique_ptr<fixture::Child> program;
    {
        fixture::ScopedEnv dataEnv("XDG_DATA_HOME", home.c_str());
        fixture::ScopedEnv temporaryEnv("TMPDIR", temporary.path().c_str());
        fixture::ScopedEnv logEnv("SHEETLINK_LOG", place.toTheLog ? log.c_str() : nullptr);
        fixture::ScopedEnv limit("SHEETLINK_CALL_TIMEOUT",
                                 place.keptIn == KeptIn::Nowhere ? "1" : nullptr);
        program = std::make_unique<fixture::Child>(std::vector<std::string>{
            "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", OFFICE_HELPER, "leave", workbook});
    }
    const std::string office = program->readLine();
    ASSERT_FALSE(office.empty()) << "the program could not open the workbook";
    program->readLine(); // profile
    program->readLine(); // pipe
    ASSERT_EQ(program->readLine(), "edited");
    if (place.keptIn == KeptIn::Nowhere)
        fixture::stopProcess(pid_t(std::stol(office)));
    program->signal(SIGUSR1);
    const std::string printed = program->readAll();
    program->wait();
    if (place.keptIn == KeptIn::Nowhere)
        ::kill(pid_t(std::stol(office)), SIGKILL);

    const std::string said = place.toTheLog ? fixture::fileBytes(log) : printed;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (place.toTheLog) {
        EXPECT_EQ(printed, "");
    }
    ASSERT_EQ(said.rfind("sheetlink: exit: the unsaved edits of Test.xls ", 0), 0u) << said;
    if (place.keptIn == KeptIn::Nowhere) {
        EXPECT_NE(said.find(" could not be kept "), std::string::npos) << said;
        return;
    }
    const size_t open = said.find('\''), close = said.rfind('\'');
    ASSERT_LT(open, close) << said;
    const fs::path copy = said.substr(open + 1, close - open - 1);
    const fs::path expectedIn =
        place.keptIn == KeptIn::RecoveryFolder ? home / "sheetlink" / "recovery" : temporary.path();
    EXPECT_EQ(place.keptIn == KeptIn::RecoveryFolder ? copy.parent_path()
                                                     : copy.parent_path().parent_path(),
              expectedIn);
    EXPECT_EQ(fixture::readXls(copy, "text 0 A1"), "text left unsaved");
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(copy.parent_path()).permissions(), fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(
    Places, RecoveryPlaceTest,
    testing::Values(RecoveryPlaceCase{"Usable", false, nullptr, KeptIn::RecoveryFolder, false},
                    RecoveryPlaceCase{"DataHomeIsAFile", false,
                                      [](const fs::path &home, const fixture::TestUser *) {
                                          fs::remove(home);
                                          std::ofstream(home) << "no folder";
                                      },
                                      KeptIn::TemporaryFolder, false},
                    RecoveryPlaceCase{"RecoveryFolderIsASymlink", false,
                                      [](const fs::path &home, const fixture::TestUser *) {
                                          fs::create_directories(home / "elsewhere");
                                          fs::create_directories(home / "sheetlink");
                                          fs::create_directory_symlink(
                                              home / "elsewhere", home / "sheetlink" / "recovery");
                                      },
                                      KeptIn::TemporaryFolder, true},
                    RecoveryPlaceCase{"RecoveryFolderOfAnotherUser", true,
                                      [](const fs::path &home, const fixture::TestUser *user) {
                                          fs::create_directories(home / "sheetlink" / "recovery");
                                          ::chown((home / "sheetlink" / "recovery").c_str(),
                                                  user->uid(), user->gid());
                                      },
                                      KeptIn::TemporaryFolder, false},
                    RecoveryPlaceCase{"FullDisk", true,
                                      [](const fs::path &home, const fixture::TestUser *) {
                                          if (::mount("tmpfs", home.c_str(), "tmpfs", 0,
                                                      "size=16k") != 0)
                                              return;
                                          std::ofstream fill(home / "fill");
                                          fill << std::string(64 * 1024, 'x');
                                      },
                                      KeptIn::TemporaryFolder, true},
                    RecoveryPlaceCase{"HungOffice", false, nullptr, KeptIn::Nowhere, false}),
    [](const auto &test) { return std::string(test.param.name); });

// A workbook whose save would need paths longer than a path can be is
// refused for editing at once; one just short enough is saved. The longest
// path a save makes: the folder, "/.sheetlink-save-" and 16 digits, "/" and
// the name, or the office's own files there, of up to 32 bytes.
struct DepthCase {
    const char *name;
    std::string file;
    bool tooDeep;
};
void PrintTo(const DepthCase &depth, std::ostream *out) {
    *out << depth.name;
}

class DeepPathTest : public SaveEdgeTest, public testing::WithParamInterface<DepthCase> {};

TEST_P(DeepPathTest, RefusedForEditingAtOnceOnlyWhereItCouldNeverBeSaved) {
    const DepthCase &depth = GetParam();
    const size_t longest = PATH_MAX - 1 + (depth.tooDeep ? 1 : 0);
    const size_t beside = 1 + 32 + 1 + std::max<size_t>(depth.file.size(), 32);
    fs::path deep = folder.path();
    size_t missing = longest - (deep.string().size() + beside);
    for (; missing > 400; missing -= 201)
        deep /= std::string(200, 'd');
    deep = deep / std::string((missing - 2) / 2, 'd') /
           std::string(missing - 2 - (missing - 2) / 2, 'e');
    ASSERT_EQ(deep.string().size() + beside, longest);
    fs::create_directories(deep);
    const fs::path file = fixture::copyOfWorkbook(deep, depth.file);

    ASSERT_EQ(ExcelInit(), 1);
    EXPECT_EQ(ExcelOpenFile(file.c_str(), 0), depth.tooDeep ? 0 : 1);
    if (!depth.tooDeep) {
        ASSERT_EQ(ExcelSetData(0, "A1", "A1", "saved however deep"), 1);
        EXPECT_EQ(ExcelTerminate(), 1);
        EXPECT_EQ(fixture::readXls(file, "text 0 A1"), "text saved however deep");
        EXPECT_EQ(namesIn(deep), std::vector<std::string>{depth.file});
    } else {
        EXPECT_EQ(ExcelOpenFile(file.c_str(), 1), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DeepPathTest,
    testing::Values(DepthCase{"ShortNameJustShortEnough", "Test.xls", false},
                    DepthCase{"ShortNameTooDeep", "Test.xls", true},
                    DepthCase{"LongNameJustShortEnough", std::string(36, 'n') + ".xls", false},
                    DepthCase{"LongNameTooDeep", std::string(36, 'n') + ".xls", true}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
