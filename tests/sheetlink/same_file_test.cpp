// Whole or not at all, and the same file: a saved workbook keeps its names,
// owner, group, mode and attributes, and a write into the file that fails,
// or is cut off however the program ends, never leaves it half written.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {

const std::string kFilled = "text more than the file may grow by"; // office_helper die-saving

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

INSTANTIATE_TEST_SUITE_P(
    Files, IdentityTest,
    testing::Values(IdentityCase{"HardLink", false, false, hardLinked},
                    IdentityCase{"Symlink", false, false, symlinked},
                    IdentityCase{"OtherUsersFileSavedByRoot", true, false, otherUsersFile},
                    IdentityCase{"GroupSharedFileSavedByAMember", true, true, sharedByGroup}),
    [](const auto &test) { return std::string(test.param.name); });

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

class CutOffWriteTest : public WorkbookSafetyTest,
                        public testing::WithParamInterface<CutOffCase> {};

TEST_P(CutOffWriteTest, WorkbookIsWholeAndNothingIsLeftBehind) {
    const CutOffCase &cut = GetParam();
    if (cut.inAContainer && ::geteuid() != 0)
        GTEST_SKIP() << "a PID namespace needs root";
    const fs::path in = folder.path() / cut.folder, linked = linkedWorkbook(in);
    const std::string original = fixture::fileBytes(linked);
    std::vector<std::string> argv{OFFICE_HELPER, "die-saving", linked.string()};
    if (cut.inAContainer)
        argv.insert(argv.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"});
    fixture::OfficeFiles office;
    // Its original kept where no other test keeps one.
    fixture::TemporaryFolder ownDataHome;
    const fixture::ScopedEnv data("XDG_DATA_HOME", ownDataHome.path().c_str());
    {
        fixture::Child program(argv);
        ASSERT_FALSE(program.readLine().empty()) << "the program could not open the workbook";
        office.profile = program.readLine();
        office.pipe = program.readLine();
        program.wait();
    }
    const bool opening = cut.then == Then::OpenForEditing || cut.then == Then::OpenReadOnly;
    if (opening) // its note lost: only opening it finds it
        for (const auto &note : filesIn(dataHome() / "sheetlink" / "saves"))
            fs::remove(note);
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
    // Kept before the first byte of it changed.
    const auto originals = filesIn(dataHome() / "sheetlink" / "originals");
    ASSERT_EQ(originals.size(), 1u) << "the original was not kept";
    EXPECT_TRUE(fixture::fileBytes(originals[0]) == original) << originals[0];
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

// A write into the file cut off with its watcher in a container, as
// CutOffWriteTest does: true once the hidden folder holds it.
bool cutOffInAContainer(const fs::path &linked) {
    fixture::OfficeFiles office;
    {
        fixture::Child program({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                OFFICE_HELPER, "die-saving", linked.string()});
        if (program.readLine().empty())
            return false;
        office.profile = program.readLine();
        office.pipe = program.readLine();
        program.wait();
    }
    fs::remove_all(office.profile);
    fs::remove(office.pipe);
    return holdsAStagingFolder(linked.parent_path());
}

// What a user does to a cut-off write's workbook before the library is
// back, and what the journal's identity and digests make of it then.
struct MeddledCase {
    const char *name;
    void (*meddle)(const fs::path &linked, const std::string &original);
    const char *opened; // the name opened after ExcelInit
    int32_t mode;
    bool theirsStays; // the file as the user left it, the new version beside
};
void PrintTo(const MeddledCase &meddled, std::ostream *out) {
    *out << meddled.name;
}

class MeddledCutOffTest : public WorkbookSafetyTest,
                          public testing::WithParamInterface<MeddledCase> {};

TEST_P(MeddledCutOffTest, WhatTheFileNowIsDecides) {
    const MeddledCase &meddled = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "a PID namespace needs root";
    const fs::path in = folder.path() / "plain", linked = linkedWorkbook(in);
    const std::string original = fixture::fileBytes(linked);
    fixture::TemporaryFolder ownDataHome;
    const fixture::ScopedEnv data("XDG_DATA_HOME", ownDataHome.path().c_str());
    ASSERT_TRUE(cutOffInAContainer(linked)) << "nothing was cut off";
    meddled.meddle(linked, original);

    ASSERT_EQ(ExcelInit(), 1);
    const fs::path opened = in / meddled.opened;
    ASSERT_EQ(ExcelOpenFile(opened.c_str(), meddled.mode), 1);
    auto names = namesIn(in);
    if (meddled.theirsStays) {
        EXPECT_TRUE(fixture::fileBytes(opened) == original) << "not the user's version";
        EXPECT_EQ(ExcelGetData(0, "Z300"), std::string());
        const auto copy = std::find_if(names.begin(), names.end(), [](const std::string &name) {
            return name.rfind("Test (conflict ", 0) == 0;
        });
        ASSERT_NE(copy, names.end()) << testing::PrintToString(names);
        EXPECT_EQ(fixture::readXls(in / *copy, "text 0 Z300"), kFilled);
        names.erase(copy);
    } else {
        EXPECT_EQ(ExcelGetData(0, "Z300"), kFilled.substr(5));
        for (const fs::path &name : {opened, in / "Other name.xls"})
            EXPECT_EQ(fixture::readXls(name, "text 0 Z300"), kFilled) << name;
    }
    std::vector<std::string> expected{"Other name.xls", meddled.opened};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(namesIn(dataHome() / "sheetlink" / "saves"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Meddled, MeddledCutOffTest,
                         testing::Values(
                             // Found by its identity under its new name.
                             MeddledCase{"MovedThenOpenedReadOnly",
                                         [](const fs::path &linked, const std::string &) {
                                             fs::rename(linked, linked.parent_path() / "Moved.xls");
                                         },
                                         "Moved.xls", 1, false},
                             // The user's restore is never written over.
                             MeddledCase{
                                 "PutBackByHandThenOpenedForEditing",
                                 [](const fs::path &linked, const std::string &original) {
                                     std::ofstream(linked, std::ios::binary | std::ios::trunc)
                                         << original;
                                 },
                                 "Test.xls", 0, true}),
                         [](const auto &test) { return std::string(test.param.name); });

std::string sha256Of(const fs::path &file) {
    const auto lines = fixture::runAndCapture({"/usr/bin/sha256sum", file.string()});
    return lines.empty() ? "" : lines[0].substr(0, 64);
}

// A shared folder whose file system shows every file as the user's: another
// user, who may not write the workbook, plants the folder of a cut-off save
// beside it, its journal naming the workbook as it is, and a version of
// their own. Opening the workbook never writes theirs, nor removes it.
struct PlantedCase {
    const char *name;
    bool signedAsOurs; // with a mark and signature line, made with a key not ours
};
void PrintTo(const PlantedCase &planted, std::ostream *out) {
    *out << planted.name;
}

class PlantedSaveTest : public WorkbookSafetyTest,
                        public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedSaveTest, IsIgnored) {
    const fs::path shared = folder.path() / "shared", view = folder.path() / "view";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    const fs::path underneath = fixture::copyOfWorkbook(shared);
    fs::permissions(underneath, fs::perms(0644));
    std::string why;
    const auto mounted = BindfsView::mount(shared, view, why);
    if (!mounted)
        GTEST_SKIP() << why;
    const fs::path shown = view / "Test.xls";
    const std::string original = fixture::fileBytes(shown);

    const fs::path planted = shared / ".sheetlink-save-0123456789abcdef";
    fs::create_directory(planted);
    writeFile(planted / "previous", original);
    writeFile(planted / "Test.xls", "their version\n");
    struct stat now {};
    ASSERT_EQ(::stat(shown.c_str(), &now), 0);
    std::string journal = std::to_string(now.st_dev) + " " + std::to_string(now.st_ino) + " " +
                          std::to_string(now.st_size) + " " + std::to_string(now.st_mtim.tv_sec) +
                          " " + std::to_string(now.st_mtim.tv_nsec) + " " +
                          std::to_string(now.st_ctim.tv_sec) + " " +
                          std::to_string(now.st_ctim.tv_nsec) + " " + sha256Of(shown) + " " +
                          sha256Of(planted / "Test.xls") + " 0 8\nTest.xls";
    if (GetParam().signedAsOurs) {
        const std::string signature = "0 " + std::string(64, 'a');
        journal += "\n" + signature;
        writeFile(planted / "saver", signature);
    }
    writeFile(planted / "writing", journal);
    for (const auto &entry : fs::recursive_directory_iterator(planted))
        ::lchown(entry.path().c_str(), kSomeoneElse, kSomeoneElse);
    ::lchown(planted.c_str(), kSomeoneElse, kSomeoneElse);
    const auto plantedFiles = namesIn(planted);

    ASSERT_EQ(ExcelInit(), 1);
    EXPECT_EQ(ExcelOpenFile(shown.c_str(), 1), 1);
    EXPECT_EQ(ExcelTerminate(), 1); // before the view goes
    EXPECT_TRUE(fixture::fileBytes(underneath) == original) << "their version was written";
    EXPECT_EQ(namesIn(planted), plantedFiles);
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedSaveTest,
                         testing::Values(PlantedCase{"Unsigned", false},
                                         PlantedCase{"SignedWithAnotherKey", true}),
                         [](const auto &test) { return std::string(test.param.name); });

// A write into a workbook on a share (FUSE), cut off with its watcher: the
// note it leaves is settled by a later start, which never waits on the
// share, and is dropped only once its save is settled.
struct ShareCase {
    const char *name;
    const char *subfolder; // where on the share the workbook lies
    bool stopped;          // the share's daemon stopped at the next start, else the share unmounted
                           // then and mounted again before the start after
    bool renumbered = false; // mounted again under another device number
};
void PrintTo(const ShareCase &share, std::ostream *out) {
    *out << share.name;
}

dev_t deviceOf(const fs::path &path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_dev;
}

class NotedShareTest : public WorkbookSafetyTest, public testing::WithParamInterface<ShareCase> {};

TEST_P(NotedShareTest, IsSettledByALaterStartThatNeverWaitsOnIt) {
    const ShareCase &share = GetParam();
    const fs::path shared = folder.path() / "shared", view = folder.path() / "view";
    // Its second name made underneath: the view shows it at once.
    linkedWorkbook(shared / share.subfolder);
    std::string why;
    const auto mounted = BindfsView::mount(shared, view, why);
    if (!mounted)
        GTEST_SKIP() << why;
    const fs::path in = view / share.subfolder, linked = in / "Test.xls";
    fixture::TemporaryFolder ownDataHome;
    const fixture::ScopedEnv data("XDG_DATA_HOME", ownDataHome.path().c_str());
    ASSERT_TRUE(cutOffInAContainer(linked)) << "nothing was cut off";
    const fs::path notes = dataHome() / "sheetlink" / "saves";
    ASSERT_EQ(namesIn(notes).size(), 1u);

    if (share.stopped) {
        mounted->stop();
        std::atomic<bool> started{false};
        std::thread init([&] {
            EXPECT_EQ(ExcelInit(), 1);
            started = true;
        });
        EXPECT_TRUE(fixture::eventually([&] { return started.load(); }, 60s))
            << "ExcelInit waits on the share";
        mounted->resume();
        init.join();
        // Settled once the share answers.
        EXPECT_TRUE(fixture::eventually([&] { return namesIn(notes).empty(); }, 30s));
    } else {
        const dev_t device = deviceOf(view);
        mounted->unmount();
        ASSERT_EQ(ExcelInit(), 1);
        ASSERT_EQ(ExcelTerminate(), 1);
        EXPECT_EQ(namesIn(notes).size(), 1u) << "dropped while the share was away";
        // Another mount takes the number the share had.
        std::unique_ptr<BindfsView> squatter;
        if (share.renumbered) {
            fs::create_directories(folder.path() / "other");
            squatter = BindfsView::mount(folder.path() / "other", folder.path() / "squat", why);
        }
        ASSERT_TRUE(mounted->mountAgain());
        // Mounts of suites running beside this one can take the number the
        // squatter was to take: then there is no renumbering to try.
        if (share.renumbered && deviceOf(view) == device)
            GTEST_SKIP() << "the share came back under the same number";
        ASSERT_EQ(ExcelInit(), 1);
        EXPECT_EQ(namesIn(notes), std::vector<std::string>{});
    }
    EXPECT_EQ(namesIn(in), (std::vector<std::string>{"Other name.xls", "Test.xls"}));
    for (const fs::path &name : {linked, in / "Other name.xls"})
        EXPECT_EQ(fixture::readXls(name, "text 0 Z300"), kFilled) << name;
    EXPECT_EQ(ExcelTerminate(), 1); // before the view goes
}

INSTANTIATE_TEST_SUITE_P(Shares, NotedShareTest,
                         testing::Values(ShareCase{"DaemonStopped", "", true},
                                         ShareCase{"UnmountedThenBack", "in a folder", false},
                                         ShareCase{"UnmountedThenBackAtItsTop", "", false},
                                         ShareCase{"UnmountedThenBackUnderAnotherNumber",
                                                   "in a folder", false, true}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(WorkbookSafetyTest, FolderThatStopsBeingWritableDuringASaveIsClearedLater) {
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

struct AttributeCase {
    const char *name;
    const char *attribute;
    std::string value;
    bool savedByItsOwner; // a second user's, saved by that user; else root's
};
void PrintTo(const AttributeCase &attribute, std::ostream *out) {
    *out << attribute.name;
}

class AttributeTest : public WorkbookSafetyTest,
                      public testing::WithParamInterface<AttributeCase> {};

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
    const auto before = extendedAttributesOf(workbook);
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
    EXPECT_EQ(extendedAttributesOf(workbook), before);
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

} // namespace
