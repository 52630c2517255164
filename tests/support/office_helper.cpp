// A process that uses the library and then ends in a way a test chooses.
//   office_helper exit            starts an office and exits without ExcelTerminate
//   office_helper hold WORKBOOK   opens WORKBOOK and waits to be killed
//   office_helper save WORKBOOK   changes WORKBOOK a lot, says "saving" and saves it
//   office_helper visible WORKBOOK  fills some cells, says "filled", saves on a line of input
//   office_helper die-saving WORKBOOK  fills A1:Z300 and saves it, but may write no more
//                                  than 4 KiB past the file's size: SIGXFSZ ends it there
//                                  (as a PID namespace's first process, a handler of it)
// Each first prints the office's pid, its profile folder and its pipe, a line each.
// For the workbook safety tests:
//   office_helper modes WORKBOOK     prints what opening WORKBOOK with mode 0, then 1, gives
//   office_helper edit WORKBOOK TEXT  puts TEXT in A1 and prints what ExcelTerminate gives
//   office_helper leave WORKBOOK [FIRST]  puts a text in A1, says "edited" and on SIGUSR1
//                                    returns from main without ExcelTerminate; with FIRST,
//                                    edits and saves that before, by opening WORKBOOK
//   office_helper leave-in-a-call WORKBOOK  the same, but on SIGUSR1 starts a call on
//                                    another thread and, while it runs, says "exiting"
//                                    and calls exit()
//   office_helper leave-in-a-long-call WORKBOOK  the same with a fill that keeps the
//                                    office busy for many seconds
//   office_helper leave-in-an-open WORKBOOK OTHER [FIRST]  the same, but the call opens
//                                    OTHER (which saves WORKBOOK: first if it is OTHER, else
//                                    once OTHER is loaded); with FIRST, edits and saves that
//                                    before, by opening WORKBOOK
//   office_helper exit-in-a-handler WORKBOOK  starts a long fill; a signal handler
//                                    calls exit() in the middle of it
//   office_helper streams-taken WORKBOOK FDS [OWN]  after ExcelInit closes the standard
//                                    streams FDS ("2", "012"), opens OWN (its own file,
//                                    which takes the lowest of them), opens WORKBOOK, makes
//                                    a call fail with SHEETLINK_LOG=stderr, edits and exits
//                                    with the edits unsaved and the log unset; exits with 4
//                                    when a standard stream is the workbook
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "office_fixture.h"
#include "sheetlink.h"

namespace {

void printOffice() {
    for (pid_t office : fixture::officeChildren()) {
        const auto files = fixture::officeFiles(office);
        std::printf("%d\n%s\n%s\n", int(office), files.profile.c_str(), files.pipe.c_str());
    }
    std::fflush(stdout);
}

// The workbook safety modes; nothing for the others.
std::optional<int> runSafetyMode(int argc, char **argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    const bool inALongCall = mode == "leave-in-a-long-call";
    const bool inAnOpen = mode == "leave-in-an-open" && argc > 3;
    const bool inACall = mode == "leave-in-a-call" || inALongCall || inAnOpen;
    if (mode != "modes" && mode != "edit" && mode != "leave" && !inACall)
        return std::nullopt;
    // Blocked before the library starts any thread, so that none of them
    // takes the signal meant for sigwait.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (mode == "leave" || inACall)
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
    if (ExcelInit() != 1)
        return 1;
    if (mode == "modes") {
        const int32_t forEditing = ExcelOpenFile(argv[2], 0);
        std::printf("%d %d\n", forEditing, ExcelOpenFile(argv[2], 1));
        return ExcelTerminate() == 1 ? 0 : 1;
    }
    const int first = mode == "leave" ? 3 : inAnOpen ? 4 : 0;
    if (first > 0 && argc > first &&
        (ExcelOpenFile(argv[first], 0) != 1 || ExcelSetData(0, "A1", "A1", "saved first") != 1))
        return 1;
    const char *text = mode == "edit" && argc > 3 ? argv[3] : "left unsaved";
    if (ExcelOpenFile(argv[2], 0) != 1 || ExcelSetData(0, "A1", "A1", text) != 1)
        return 1;
    if (mode == "edit") {
        std::printf("%d\n", ExcelTerminate());
        return 0;
    }
    if (inALongCall) // a second format: the office measures every cell's text
        ExcelSetColor(0, "A3", "A3", 1, 2, 3);
    printOffice();
    std::puts("edited");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&usr1, &signal);
    if (inACall) {
        std::atomic<bool> calling{false};
        const char *other = inAnOpen ? argv[3] : nullptr;
        std::thread([&calling, inALongCall, other] {
            calling = true;
            if (other)
                ExcelOpenFile(other, 0);
            else if (inALongCall)
                ExcelSetData(0, "A2", "A30000", fixture::kSlowText);
            else
                ExcelSetData(0, "A2", "A2", "written while exiting");
        }).detach();
        while (!calling)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Inside the call by now, when the test has stopped the office.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::puts("exiting");
        std::fflush(stdout);
        std::exit(0);
    }
    return 0; // exit() runs the library's exit handler
}

// Whether descriptor 0, 1 or 2 is the file at `path`.
bool aStandardStreamIs(const char *path) {
    struct stat file {
    }, stream{};
    if (::stat(path, &file) != 0)
        return false;
    for (int fd = 0; fd <= 2; ++fd)
        if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev &&
            stream.st_ino == file.st_ino)
            return true;
    return false;
}

int runStreamsTaken(int argc, char **argv) {
    if (argc < 4 || ExcelInit() != 1)
        return 1;
    for (const char *fd = argv[3]; *fd; ++fd)
        ::close(*fd - '0');
    if (argc > 4 && ::open(argv[4], O_RDWR) < 0)
        return 2;
    if (ExcelOpenFile(argv[2], 0) != 1)
        return 3;
    if (aStandardStreamIs(argv[2]))
        return 4;
    ::setenv("SHEETLINK_LOG", "stderr", 1);
    if (ExcelGetData(7, "A1") != nullptr || ExcelSetData(0, "A1", "A1", "left unsaved") != 1)
        return 5;
    ::unsetenv("SHEETLINK_LOG");
    std::exit(0); // the exit line has no log to go to
}

} // namespace

int main(int argc, char **argv) {
    if (const auto exitCode = runSafetyMode(argc, argv))
        return *exitCode;
    if (argc > 1 && std::string(argv[1]) == "streams-taken")
        return runStreamsTaken(argc, argv);
    if (argc < 2 || ExcelInit() != 1)
        return 1;
    const std::string mode = argv[1];
    if (mode != "exit" && (argc < 3 || ExcelOpenFile(argv[2], 0) != 1))
        return 1;
    printOffice();
    if (mode == "hold") {
        for (;;)
            ::pause();
    }
    if (mode == "visible") {
        std::puts(ExcelSetData(0, "A1", "D8", "shown in the office") == 1 ? "filled"
                                                                          : "not filled");
        std::fflush(stdout);
        char line[16];
        std::fgets(line, sizeof line, stdin);
        return ExcelTerminate() == 1 ? 0 : 1;
    }
    if (mode == "die-saving") {
        // A container's first process, which that signal would not end,
        // ends itself there.
        if (::getpid() == 1)
            ::signal(SIGXFSZ, [](int) { ::_exit(128 + SIGXFSZ); });
        ExcelSetData(0, "A1", "Z300", "more than the file may grow by");
        struct stat file {};
        ::stat(argv[2], &file);
        const rlimit limit{rlim_t(file.st_size) + 4096, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ExcelTerminate();
        return 0;
    }
    if (mode == "exit-in-a-handler") {
        ExcelSetColor(0, "A3", "A3", 1, 2, 3); // the office measures every cell
        ::signal(SIGALRM, [](int) { std::exit(0); });
        ::alarm(1);
        ExcelSetData(0, "A1", "A30000", fixture::kSlowText);
        return 2; // the fill ended before the alarm
    }
    if (mode == "save") {
        ExcelSetData(0, "A1", "Z4000", "a text long enough to make the save take a while");
        std::puts("saving");
        std::fflush(stdout);
        std::printf("%d\n", ExcelTerminate());
    }
    return 0; // no ExcelTerminate for "exit"
}
