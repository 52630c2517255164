// A workbook is never lost, clobbered or stuck: two writers, changes behind
// the library's back, the saved file's identity, workbooks that could never
// be written back, failed saves and programs that never terminate, a window
// closed by the operator, a failed second open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "office_fixture.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Failed saves anywhere in this program store recovery copies: in a folder
// of this run's own, never in the user's.
class PrivateDataHome : public testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<fixture::TemporaryFolder>();
        ::setenv("XDG_DATA_HOME", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<fixture::TemporaryFolder> folder_;
};
testing::Environment *const dataHome = testing::AddGlobalTestEnvironment(new PrivateDataHome);

fs::path recoveryFolder() {
    return fs::path(::getenv("XDG_DATA_HOME")) / "sheetlink" / "recovery";
}

std::vector<fs::path> filesIn(const fs::path &folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> namesIn(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &file : filesIn(folder))
        names.push_back(file.filename().string());
    return names;
}

// How the library stamps a copy made `offset` from now.
std::string timeStamp(std::chrono::seconds offset) {
    const std::time_t when = std::time(nullptr) + offset.count();
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    return stamp;
}

std::string le16(unsigned value) {
    return {char(value & 0xFF), char((value >> 8) & 0xFF)};
}

std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// type, length, data: the record shape of both the Excel and the Lotus formats.
std::string record(unsigned type, const std::string &data) {
    return le16(type) + le16(unsigned(data.size())) + data;
}

// A workbook in the old BIFF5 format (Excel 5.0/95) with "old" in A1: its
// records in the "Book" stream of the smallest compound document that needs
// no mini stream (a header, one FAT sector, one directory sector, a stream
// of 4096 bytes).
std::string biff5Workbook() {
    const auto bof = [](unsigned kind) {
        return record(0x0809, le16(0x0500) + le16(kind) + le16(0x0DBB) + le16(0x07CC));
    };
    const std::string eof = record(0x000A, "");
    const std::string sheetName = "Sheet1";
    const size_t sheetAt = bof(5).size() + 4 + 7 + sheetName.size() + eof.size();
    std::string book =
        bof(5) +
        record(0x0085, le32(uint32_t(sheetAt)) + le16(0) + char(sheetName.size()) + sheetName) +
        eof + bof(0x10) + record(0x0204, le16(0) + le16(0) + le16(0) + le16(3) + "old") + eof;
    book.resize(4096, '\0');

    constexpr uint32_t endOfChain = 0xFFFFFFFE, unused = 0xFFFFFFFF;
    std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                         std::string(16, '\0') + le16(0x3E) + le16(3) + le16(0xFFFE) + le16(9) +
                         le16(6) + std::string(6, '\0') + le32(0) + le32(1) + le32(1) + le32(0) +
                         le32(4096) + le32(endOfChain) + le32(0) + le32(endOfChain) + le32(0) +
                         le32(0);
    while (header.size() < 512)
        header += le32(unused);
    // Sector 0 is the FAT, 1 the directory, 2 to 9 the stream.
    std::string fat = le32(0xFFFFFFFD) + le32(endOfChain);
    for (uint32_t sector = 2; sector < 9; ++sector)
        fat += le32(sector + 1);
    fat += le32(endOfChain);
    while (fat.size() < 512)
        fat += le32(unused);
    const auto entry = [](const std::string &name, char type, uint32_t child, uint32_t start,
                          uint32_t size) {
        std::string bytes;
        for (char c : name)
            bytes += std::string{c, '\0'};
        if (!name.empty())
            bytes += std::string(2, '\0');
        const size_t nameBytes = bytes.size();
        bytes.resize(64, '\0');
        return bytes + le16(unsigned(nameBytes)) + type + char(type ? 1 : 0) + le32(unused) +
               le32(unused) + le32(child) + std::string(36, '\0') + le32(start) + le32(size) +
               le32(0);
    };
    const std::string directory = entry("Root Entry", 5, 1, endOfChain, 0) +
                                  entry("Book", 2, unused, 2, 4096) + entry("", 0, unused, 0, 0) +
                                  entry("", 0, unused, 0, 0);
    return header + fat + directory + book;
}

// A Lotus 1-2-3 worksheet (.wk1) with "old" in A1.
std::string lotusWorksheet() {
    return record(0x0000, le16(0x0406)) +
           record(0x000F, std::string("\xFF", 1) + le16(0) + le16(0) + "'old" + '\0') +
           record(0x0001, "");
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The answers of "office_helper modes" for `file` ("0 1": refused for
// editing, opened read-only), from another process.
std::string modesInAnotherProcess(const fs::path &file, const fixture::TestUser *user = nullptr) {
    const std::vector<std::string> argv{OFFICE_HELPER, "modes", file.string()};
    const auto lines = fixture::runAndCapture(user ? user->command(argv) : argv);
    return lines.empty() ? "(no answer)" : lines.back();
}

class WorkbookSafetyTest : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(recoveryFolder());
        workbook = copyOfWorkbook(folder.path() / "Test.xls");
    }
    void TearDown() override { ExcelTerminate(); }

    static fs::path copyOfWorkbook(const fs::path &to) {
        fs::copy_file(fixture::builtWorkbook(), to);
        return to;
    }

    fixture::TemporaryFolder folder;
    fs::path workbook;
};

// Two writers -----------------------------------------------------------

TEST_F(WorkbookSafetyTest, EditingElsewhereRefusesEditingHereUntilThatProgramIsKilled) {
    fixture::Child holder({OFFICE_HELPER, "hold", workbook.string()});
    ASSERT_FALSE(holder.readLine().empty()) << "the other program could not open the workbook";
    holder.readLine(); // profile
    holder.readLine(); // pipe
    ASSERT_EQ(ExcelInit(), 1);

    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 1), 1);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Test.xls"});
    holder.signal(SIGKILL);
    holder.wait();
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
}

TEST_F(WorkbookSafetyTest, EditingHereRefusesOthersAlsoAfterItsOwnSaveAndReopening) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "first"), 1);
    // The same file again: saved (a new file renamed over it), opened again.
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), "first");
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text first");

    EXPECT_EQ(modesInAnotherProcess(workbook), "0 1");
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(modesInAnotherProcess(workbook).substr(0, 1), "1");
}

// Changed behind the library's back ----------------------------------------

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

// The saved file's identity ---------------------------------------------------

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
void PrintTo(const IdentityCase &identity, std::ostream *out) {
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
void PrintTo(const Attributes &a, std::ostream *out) {
    *out << (a.symlink ? "link to " : "") << a.owner << ":" << a.group << " mode " << std::oct
         << a.mode << std::dec << " links " << a.links;
}

Attributes attributesOf(const fs::path &name) {
    struct stat link {
    }, file{};
    ::lstat(name.c_str(), &link);
    ::stat(name.c_str(), &file);
    return {S_ISLNK(link.st_mode), file.st_uid, file.st_gid, mode_t(file.st_mode & 07777),
            file.st_nlink};
}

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

using IdentityTest = LayoutTest;

TEST_P(IdentityTest, SavedWorkbookKeepsItsLinksOwnerGroupAndMode) {
    const char *text = "saved as the same file";
    if (GetParam().savedBySecondUser) {
        const auto lines =
            fixture::runAndCapture(user->command({OFFICE_HELPER, "edit", layout.opened, text}));
        ASSERT_FALSE(lines.empty()) << "the second user's program could not edit the workbook";
        EXPECT_EQ(lines.back(), "1");
    } else {
        ASSERT_EQ(ExcelInit(), 1);
        ASSERT_EQ(ExcelOpenFile(layout.opened.c_str(), 0), 1);
        ASSERT_EQ(ExcelSetData(0, "A1", "A1", text), 1);
        EXPECT_EQ(ExcelTerminate(), 1);
    }
    for (size_t i = 0; i < layout.names.size(); ++i) {
        EXPECT_EQ(attributesOf(layout.names[i]), before[i]) << layout.names[i];
        EXPECT_EQ(fixture::readXls(layout.names[i], "text 0 A1"), std::string("text ") + text)
            << layout.names[i];
        EXPECT_TRUE(fs::equivalent(layout.names[i], layout.names[0])) << layout.names[i];
    }
    EXPECT_EQ(filesIn(layout.names.back().parent_path()), filesBefore);
}

Layout hardLinked(const fs::path &folder, const fixture::TestUser *) {
    const fs::path workbook = folder / "Test.xls", other = folder / "Other name.xls";
    fs::create_hard_link(workbook, other);
    return {workbook, {other, workbook}};
}

Layout symlinked(const fs::path &folder, const fixture::TestUser *) {
    fs::create_directory(folder / "real");
    fs::rename(folder / "Test.xls", folder / "real" / "Test.xls");
    fs::permissions(folder / "real" / "Test.xls", fs::perms(0640));
    fs::create_symlink("real/Test.xls", folder / "Link.xls");
    return {folder / "Link.xls", {folder / "Link.xls", folder / "real" / "Test.xls"}};
}

Layout otherUsersFile(const fs::path &folder, const fixture::TestUser *user) {
    const fs::path workbook = folder / "Test.xls";
    ::chown(workbook.c_str(), user->uid(), user->gid());
    fs::permissions(workbook, fs::perms(0640));
    return {workbook, {workbook}};
}

// Another user's file in a folder shared by group: the second user may
// write it, but cannot give a new file its owner.
Layout sharedByGroup(const fs::path &folder, const fixture::TestUser *user) {
    fs::permissions(folder, fs::perms(0711));
    const fs::path shared = folder / "shared", workbook = shared / "Test.xls";
    fs::create_directory(shared);
    ::chown(shared.c_str(), 0, user->gid());
    fs::permissions(shared, fs::perms(02775));
    fs::rename(folder / "Test.xls", workbook);
    ::chown(workbook.c_str(), 0, user->gid());
    fs::permissions(workbook, fs::perms(0660));
    return {workbook, {workbook}};
}

INSTANTIATE_TEST_SUITE_P(
    Files, IdentityTest,
    testing::Values(IdentityCase{"HardLink", false, false, hardLinked},
                    IdentityCase{"Symlink", false, false, symlinked},
                    IdentityCase{"OtherUsersFileSavedByRoot", true, false, otherUsersFile},
                    IdentityCase{"GroupSharedFileSavedByAMember", true, true, sharedByGroup}),
    [](const auto &test) { return std::string(test.param.name); });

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

TEST_F(WorkbookSafetyTest, FailedWriteIntoTheFileRestoresItsOldContent) {
    const fs::path other = hardLinked(folder.path(), nullptr).names[0]; // so written in place
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const char *text = "more than the file may grow by";
    ASSERT_EQ(ExcelSetData(0, "A1", "Z300", text), 1);
    const std::string before = fixture::fileBytes(workbook);
    {
        const FileSizeLimit limit(before.size() + 4096);
        EXPECT_EQ(ExcelTerminate(), 0);
    }
    EXPECT_EQ(fixture::fileBytes(workbook), before);
    EXPECT_EQ(fs::hard_link_count(workbook), 2u);
    const auto copies = filesIn(recoveryFolder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fixture::readXls(copies[0], "text 0 Z300"), std::string("text ") + text);

    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(other, "text 0 Z300"), std::string("text ") + text);
}

TEST_F(WorkbookSafetyTest, ProgramKilledWhileWritingIntoTheFileLeavesItWhole) {
    const fs::path other = hardLinked(folder.path(), nullptr).names[0]; // so written in place
    fixture::Child program({OFFICE_HELPER, "die-saving", workbook.string()});
    ASSERT_FALSE(program.readLine().empty()) << "the program could not open the workbook";
    const fs::path profile = program.readLine();
    const int status = program.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "not ended in the write";

    // What it left is taken care of before its office's profile goes.
    EXPECT_TRUE(fixture::eventually([&] { return !fs::exists(profile); }, 30s));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"Other name.xls", "Test.xls"}));
    for (const fs::path &name : {workbook, other})
        EXPECT_EQ(fixture::readXls(name, "text 0 Z300"), "text more than the file may grow by")
            << name;
}

// Workbooks that could never be written back -------------------------------

struct RefusalCase {
    const char *name;
    bool shownByAnUnprivilegedUser; // root could write it back
    fs::path (*make)(const fs::path &folder, const fixture::TestUser *user);
};
void PrintTo(const RefusalCase &refusal, std::ostream *out) {
    *out << refusal.name;
}

class RefusalTest : public WorkbookSafetyTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, OpensReadOnlyButNeverForEditing) {
    std::unique_ptr<fixture::TestUser> user;
    if (GetParam().shownByAnUnprivilegedUser && ::geteuid() == 0) {
        std::string why;
        user = fixture::TestUser::make(why);
        if (!user)
            GTEST_SKIP() << why;
        fs::permissions(folder.path(), fs::perms(0711));
    }
    const fs::path file = GetParam().make(folder.path(), user.get());
    if (user) {
        EXPECT_EQ(modesInAnotherProcess(file, user.get()), "0 1");
    } else {
        ASSERT_EQ(ExcelInit(), 1);
        EXPECT_EQ(ExcelOpenFile(file.c_str(), 0), 0);
        EXPECT_EQ(ExcelOpenFile(file.c_str(), 1), 1);
    }
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    testing::Values(RefusalCase{"ReadOnlyFile", false,
                                [](const fs::path &folder, const fixture::TestUser *) {
                                    fs::permissions(folder / "Test.xls", fs::perms(0444));
                                    return folder / "Test.xls";
                                }},
                    RefusalCase{"FolderNotWritable", true,
                                [](const fs::path &folder, const fixture::TestUser *user) {
                                    const fs::path locked = folder / "locked";
                                    fs::create_directory(locked);
                                    fs::rename(folder / "Test.xls", locked / "Test.xls");
                                    if (user)
                                        ::chown((locked / "Test.xls").c_str(), user->uid(),
                                                user->gid());
                                    fs::permissions(locked, fs::perms(user ? 0755 : 0555));
                                    return locked / "Test.xls";
                                }},
                    RefusalCase{"ExcelFiveWorkbook", false,
                                [](const fs::path &folder, const fixture::TestUser *) {
                                    writeFile(folder / "old.xls", biff5Workbook());
                                    return folder / "old.xls";
                                }},
                    RefusalCase{"LotusWorksheet", false,
                                [](const fs::path &folder, const fixture::TestUser *) {
                                    writeFile(folder / "old.wk1", lotusWorksheet());
                                    return folder / "old.wk1";
                                }}),
    [](const auto &test) { return std::string(test.param.name); });

// The last chance ------------------------------------------------------------

TEST_F(WorkbookSafetyTest, SaveIntoARemovedFolderLeavesARecoveryCopy) {
    const fs::path away = folder.path() / "away";
    fs::create_directory(away);
    const fs::path inside = copyOfWorkbook(away / "Test.xls");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(inside.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "rescued"), 1);
    fs::remove_all(away);

    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(fs::status(recoveryFolder()).permissions(), fs::perms::owner_all);
    const auto copies = filesIn(recoveryFolder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                 std::regex(R"(Test \(recovered \d{4}-\d\d-\d\d \d{6}\)\.xls)")))
        << copies[0];
    EXPECT_EQ(fixture::readXls(copies[0], "text 0 A1"), "text rescued");
    // With the folder back, the workbook is still gone: the edits go to a
    // conflict copy there, and the session ends.
    fs::create_directory(away);
    EXPECT_EQ(ExcelTerminate(), 0);
    EXPECT_EQ(filesIn(away).size(), 1u);
    EXPECT_EQ(ExcelTerminate(), 1);
}

TEST_F(WorkbookSafetyTest, ProgramEndingWithoutTerminateLeavesARecoveryCopy) {
    const std::string before = fixture::fileBytes(workbook);
    fixture::Child program({OFFICE_HELPER, "leave", workbook.string()});
    for (int line = 0; line < 3; ++line)
        program.readLine(); // the office's pid, profile and pipe
    ASSERT_EQ(program.readLine(), "edited");
    program.signal(SIGUSR1);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto copies = filesIn(recoveryFolder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fixture::readXls(copies[0], "text 0 A1"), "text left unsaved");
    EXPECT_EQ(fixture::fileBytes(workbook), before);
}

TEST_F(WorkbookSafetyTest, ProgramExitingDuringACallOnAnotherThreadLeavesARecoveryCopy) {
    fixture::Child program({OFFICE_HELPER, "leave-in-a-call", workbook.string()});
    const std::string office = program.readLine();
    ASSERT_FALSE(office.empty()) << "the program could not open the workbook";
    program.readLine(); // profile
    program.readLine(); // pipe
    ASSERT_EQ(program.readLine(), "edited");
    const pid_t officePid = pid_t(std::stol(office));
    ::kill(officePid, SIGSTOP); // the call made during the exit waits for it
    program.signal(SIGUSR1);
    EXPECT_EQ(program.readLine(), "exiting");
    ::kill(officePid, SIGCONT);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto copies = filesIn(recoveryFolder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fixture::readXls(copies[0], std::vector<std::string>{"text 0 A1", "text 0 A2"}),
              (std::vector<std::string>{"text left unsaved", "text written while exiting"}));
}

TEST_F(WorkbookSafetyTest, HungOfficeDoesNotHoldUpTheProgramsExit) {
    ::setenv("SHEETLINK_CALL_TIMEOUT", "1", 1);
    fixture::Child program({OFFICE_HELPER, "leave", workbook.string()});
    ::unsetenv("SHEETLINK_CALL_TIMEOUT");
    const std::string office = program.readLine();
    program.readLine(); // profile
    program.readLine(); // pipe
    ASSERT_EQ(program.readLine(), "edited");
    const pid_t officePid = pid_t(std::stol(office));
    fixture::stopProcess(officePid);
    program.signal(SIGUSR1);

    // Its calls wait a second for the office; far longer means it hangs.
    const auto deadline = Clock::now() + 20s;
    while (fixture::processExists(program.pid()) && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fixture::processExists(program.pid())) << "the program hangs on its way out";
    if (fixture::processExists(officePid))
        ::kill(officePid, SIGKILL);
}

// The operator closes the workbook's window -----------------------------------

TEST_F(WorkbookSafetyTest, WorkbookClosedInTheOfficeIsLetGoAndTheNextOpenWorks) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "closed away unsaved"), 1);
    ASSERT_EQ(fixture::closeDocumentsInOffice(fixture::officeChildren().at(0)), 1);

    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "into nothing"), 0);
    EXPECT_EQ(ExcelGetData(0, "A1"), nullptr);
    EXPECT_EQ(modesInAnotherProcess(workbook), "1 1") << "still locked";
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "A1"), "");
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "after"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text after");
}

// The operator saves in the office: the file it wrote is still ours alone,
// is no change behind our back, and is the same file to its owner. The
// office replaces a file of one name, and writes into one of several.
using OfficeSaveTest = LayoutTest;

TEST_P(OfficeSaveTest, WorkbookSavedInTheOfficeStaysLockedAndSavesAgain) {
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(layout.opened.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "saved in the office"), 1);
    ASSERT_EQ(fixture::storeDocumentsInOffice(fixture::officeChildren().at(0)), 1);
    ASSERT_EQ(fixture::readXls(layout.opened, "text 0 A1"), "text saved in the office");
    for (size_t i = 0; i < layout.names.size(); ++i)
        EXPECT_EQ(attributesOf(layout.names[i]), before[i]) << layout.names[i];

    EXPECT_EQ(modesInAnotherProcess(layout.opened), "0 1") << "no longer locked";
    ASSERT_EQ(ExcelSetData(0, "A2", "A2", "then by the library"), 1);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(filesIn(layout.names.back().parent_path()), filesBefore);
    for (const auto &name : layout.names)
        EXPECT_EQ(fixture::readXls(name, "text 0 A2"), "text then by the library") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OfficeSaveTest,
    testing::Values(IdentityCase{"OneName", false, false,
                                 [](const fs::path &folder, const fixture::TestUser *) {
                                     return Layout{folder / "Test.xls", {folder / "Test.xls"}};
                                 }},
                    IdentityCase{"HardLink", false, false, hardLinked},
                    IdentityCase{"OtherUsersFileSavedByRoot", true, false, otherUsersFile}),
    [](const auto &test) { return std::string(test.param.name); });

// A failed second open ------------------------------------------------------

TEST_F(WorkbookSafetyTest, FailedSecondOpenLeavesTheFirstOpenAndUnsaved) {
    const fs::path csv = folder.path() / "numbers.csv";
    writeFile(csv, "1,2,3\n4,5,6\n");
    const fs::path readOnly = copyOfWorkbook(folder.path() / "read-only.xls");
    fs::permissions(readOnly, fs::perms(0444));
    const fs::path old = folder.path() / "old.xls";
    writeFile(old, biff5Workbook());
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    ASSERT_EQ(ExcelSetData(0, "A1", "A1", "still open"), 1);
    const std::string before = fixture::fileBytes(workbook);

    for (const fs::path &failing : {folder.path() / "missing.xls", csv, readOnly, old}) {
        EXPECT_EQ(ExcelOpenFile(failing.c_str(), 0), 0) << failing;
        EXPECT_STREQ(ExcelGetData(0, "A1"), "still open") << failing;
    }
    EXPECT_EQ(fixture::fileBytes(workbook), before);
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_EQ(fixture::readXls(workbook, "text 0 A1"), "text still open");
}

TEST_F(WorkbookSafetyTest, SecondOpenWhoseSaveOfTheFirstFailsKeepsTheFirstOpen) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small folder needs root";
    const fs::path small = folder.path() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    const fs::path first = copyOfWorkbook(small / "Test.xls");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(first.c_str(), 0), 1);
    const char *text = "more than the small folder can hold";
    ASSERT_EQ(ExcelSetData(0, "A1", "H800", text), 1);

    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 0);
    EXPECT_STREQ(ExcelGetData(0, "H800"), text);
    EXPECT_EQ(filesIn(recoveryFolder()).size(), 1u);
    EXPECT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_STREQ(ExcelGetData(0, "H800"), "");
    EXPECT_EQ(fixture::readXls(first, "text 0 H800"), std::string("text ") + text);
    ExcelTerminate();
    ::umount2(small.c_str(), MNT_DETACH);
}

} // namespace
