// A recovery copy as the last chance: edits that a save cannot write, or that
// a program exits with, are kept, once for each version, and one line says
// where; a hung office never holds the exit up.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {
using Clock = std::chrono::steady_clock;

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

// What a save by records notes (a colour of a full palette taken as the
// nearest) is said by the file that holds the edits: where the save has
// nowhere to go, once, by its recovery copy; and not again when that copy
// stands for the same edits.
TEST_F(WorkbookSafetyTest, SaveIntoARemovedFolderNotesWhatItsRecoveryCopyWroteOnce) {
    const fs::path log = folder.path() / "log";
    const fixture::ScopedEnv logTo("SHEETLINK_LOG", log.c_str());
    const fs::path away = folder.path() / "away";
    fs::create_directory(away);
    const fs::path inside = copyOfWorkbook(away / "Test.xls");
    ASSERT_EQ(ExcelInit(), 1);
    ASSERT_EQ(ExcelOpenFile(inside.c_str(), 0), 1);
    for (int i = 0; i < 70; ++i) { // more colours than the palette has entries
        const std::string cell = "B" + std::to_string(40 + i);
        ASSERT_EQ(ExcelSetColor(0, cell.c_str(), cell.c_str(), (i * 37) % 256, (i * 91) % 256,
                                (i * 53 + 7) % 256),
                  1);
    }
    fs::remove_all(away);
    const auto notes = [&](size_t from) {
        std::vector<std::string> found;
        std::istringstream lines(fixture::fileBytes(log).substr(from));
        for (std::string line; std::getline(lines, line);)
            if (line.find(" has no free palette entry") != std::string::npos)
                found.push_back(line);
        return found;
    };

    EXPECT_EQ(ExcelTerminate(), 0);
    const auto first = notes(0);
    ASSERT_FALSE(first.empty()) << "the palette was not filled";
    auto once = first;
    std::sort(once.begin(), once.end());
    once.erase(std::unique(once.begin(), once.end()), once.end());
    std::vector<std::string> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, once) << "a note said by the save that stored nothing";
    const size_t said = fixture::fileBytes(log).size();
    EXPECT_EQ(ExcelTerminate(), 0); // given up, its copy kept
    EXPECT_EQ(notes(said), std::vector<std::string>{});
    EXPECT_EQ(ExcelTerminate(), 1);
}

// Also after a save earlier on, whose signing of its staging folder started
// OpenSSL, which then ends at exit before the library's own exit handler.
class ProgramEndingTest : public WorkbookSafetyTest, public testing::WithParamInterface<bool> {};

TEST_P(ProgramEndingTest, WithoutTerminateLeavesARecoveryCopy) {
    const std::string before = fixture::fileBytes(workbook);
    const fs::path first = folder.path() / "First.xls";
    fs::copy_file(workbook, first);
    std::vector<std::string> argv{OFFICE_HELPER, "leave", workbook.string()};
    if (GetParam())
        argv.push_back(first.string());
    fixture::Child program(argv);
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
    if (GetParam()) {
        EXPECT_EQ(fixture::readXls(first, "text 0 A1"), "text saved first");
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramEndingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &saved) {
                             return std::string(saved.param ? "AfterASave" : "WithNoSave");
                         });

// A program that exits while a call of another thread runs: the call ends
// first, and the edits are kept with it. An open of the same workbook saves
// it first, after an earlier save of another (the first save of each keeps
// its original, and looks at those kept).
enum class Opens { Nothing, TheSameAfterASave };
struct CallAtExitCase {
    const char *name;
    const char *mode;
    Opens opens;
    std::vector<std::string> expected; // A1 and A2 of the recovery copy, or of the workbook
};
void PrintTo(const CallAtExitCase &call, std::ostream *out) {
    *out << call.name;
}

class CallAtExitTest : public WorkbookSafetyTest,
                       public testing::WithParamInterface<CallAtExitCase> {};

TEST_P(CallAtExitTest, ProgramExitingDuringACallOnAnotherThreadLeavesARecoveryCopy) {
    const CallAtExitCase &call = GetParam();
    const fs::path first = folder.path() / "First.xls";
    fs::copy_file(workbook, first);
    // Its standard error too, where the exit line goes.
    std::vector<std::string> argv{"/bin/sh",     "-c",      "exec \"$0\" \"$@\" 2>&1",
                                  OFFICE_HELPER, call.mode, workbook.string()};
    if (call.opens == Opens::TheSameAfterASave) {
        argv.push_back(workbook.string());
        argv.push_back(first.string());
    }
    fixture::Child program(argv);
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
    const std::string printed = program.readAll();
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::vector<std::string> cells{"text 0 A1", "text 0 A2"};
    if (call.opens == Opens::TheSameAfterASave) { // saved before the exit went on
        EXPECT_EQ(fixture::readXls(workbook, cells), call.expected) << printed;
        return;
    }
    EXPECT_NE(printed.find("sheetlink: exit: the unsaved edits of Test.xls are in '"),
              std::string::npos)
        << printed;
    const auto copies = filesIn(recoveryFolder());
    ASSERT_EQ(copies.size(), 1u) << printed;
    EXPECT_EQ(fixture::readXls(copies[0], cells), call.expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallAtExitTest,
                         testing::Values(CallAtExitCase{"AFill",
                                                        "leave-in-a-call",
                                                        Opens::Nothing,
                                                        {"text left unsaved",
                                                         "text written while exiting"}},
                                         CallAtExitCase{"AnOpenOfTheSameAfterASave",
                                                        "leave-in-an-open",
                                                        Opens::TheSameAfterASave,
                                                        {"text left unsaved", "empty "}}),
                         [](const auto &test) { return std::string(test.param.name); });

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

TEST_F(WorkbookSafetyTest, SaveThatFailsForGoodKeepsEachVersionOnceAndIsGivenUpOnASecondTry) {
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
// SHEETLINK_LOG: unset, a file, or a file in a folder that does not exist,
// whose line goes to standard error.
enum class Log { Unset, File, InAMissingFolder };
struct RecoveryPlaceCase {
    const char *name;
    bool needsRoot;
    // Spoils the recovery folder under `dataHome` (a folder of `user`'s).
    void (*spoil)(const fs::path &dataHome, const fixture::TestUser *user);
    KeptIn keptIn;
    Log log;
};
void PrintTo(const RecoveryPlaceCase &place, std::ostream *out) {
    *out << place.name;
}

class RecoveryPlaceTest : public WorkbookSafetyTest,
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
        const fs::path missing = folder.path() / "missing" / "log";
        fixture::ScopedEnv logEnv("SHEETLINK_LOG", place.log == Log::File ? log.c_str()
                                                   : place.log == Log::InAMissingFolder
                                                       ? missing.c_str()
                                                       : nullptr);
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

    const std::string said =
        place.log == Log::File ? fixture::withoutExportLines(fixture::fileBytes(log)) : printed;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (place.log == Log::File) {
        EXPECT_EQ(printed, "");
    }
    if (place.log == Log::InAMissingFolder) {
        EXPECT_NE(said.find(" (SHEETLINK_LOG is not used: it cannot be opened (No such file or "
                            "directory))\n"),
                  std::string::npos)
            << said;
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
    testing::Values(RecoveryPlaceCase{"Usable", false, nullptr, KeptIn::RecoveryFolder, Log::Unset},
                    RecoveryPlaceCase{"LogInAMissingFolder", false, nullptr, KeptIn::RecoveryFolder,
                                      Log::InAMissingFolder},
                    RecoveryPlaceCase{"DataHomeIsAFile", false,
                                      [](const fs::path &home, const fixture::TestUser *) {
                                          fs::remove(home);
                                          std::ofstream(home) << "no folder";
                                      },
                                      KeptIn::TemporaryFolder, Log::Unset},
                    RecoveryPlaceCase{"RecoveryFolderIsASymlink", false,
                                      [](const fs::path &home, const fixture::TestUser *) {
                                          fs::create_directories(home / "elsewhere");
                                          fs::create_directories(home / "sheetlink");
                                          fs::create_directory_symlink(
                                              home / "elsewhere", home / "sheetlink" / "recovery");
                                      },
                                      KeptIn::TemporaryFolder, Log::File},
                    RecoveryPlaceCase{"RecoveryFolderOfAnotherUser", true,
                                      [](const fs::path &home, const fixture::TestUser *user) {
                                          fs::create_directories(home / "sheetlink" / "recovery");
                                          ::chown((home / "sheetlink" / "recovery").c_str(),
                                                  user->uid(), user->gid());
                                      },
                                      KeptIn::TemporaryFolder, Log::Unset},
                    RecoveryPlaceCase{"FullDisk", true,
                                      [](const fs::path &home, const fixture::TestUser *) {
                                          if (::mount("tmpfs", home.c_str(), "tmpfs", 0,
                                                      "size=16k") != 0)
                                              return;
                                          std::ofstream fill(home / "fill");
                                          fill << std::string(64 * 1024, 'x');
                                      },
                                      KeptIn::TemporaryFolder, Log::File},
                    RecoveryPlaceCase{"HungOffice", false, nullptr, KeptIn::Nowhere, Log::Unset}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
