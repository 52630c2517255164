// Helpers for tests that drive a real office through the library and read
// the saved workbook back with an independent reader.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fixture {

// Runs a program and returns what it printed, one entry a line.
std::vector<std::string> runAndCapture(const std::vector<std::string> &argv);

// read_xls.py's answers to `queries` about `workbook`.
std::vector<std::string> readXls(const std::filesystem::path &workbook,
                                 const std::vector<std::string> &queries);
std::string readXls(const std::filesystem::path &workbook, const std::string &query);

// The office processes `parent` has started and not yet reaped.
std::vector<pid_t> officeChildren(pid_t parent = ::getpid());
bool processExists(pid_t pid);
// Stops a process as a hung one is, and waits until every thread of it has
// stopped: a stop signal reaches a busy process's threads one by one.
void stopProcess(pid_t pid);

// Asks `done` again and again until it holds or `limit` has passed.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit);
bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit);

// The private files an office was started with, from its command line.
struct OfficeFiles {
    std::filesystem::path profile;
    std::string pipeName;
    std::filesystem::path pipe; // its socket
};
OfficeFiles officeFiles(pid_t office);
// Where every office pipe socket of this user begins: a folder and a prefix.
std::string officePipePrefix();
// The inodes of the sockets a process holds open.
std::set<std::string> socketInodes(pid_t pid);
// The paths of the office pipe sockets in /tmp that the office listens on.
std::set<std::filesystem::path> officeSockets(pid_t office);

// A program running beside the test, ended by its pid when the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string> &argv);
    ~Child();
    // The next line it prints; empty once it has closed its output.
    std::string readLine();
    // All it prints from here until it closes its output.
    std::string readAll();
    void signal(int number);
    int wait(); // its exit status as waitpid gives it
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

// A fresh folder, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An environment variable set (or, with null, unset) while the object lives.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A text (in code page 949) whose row heights the office measures slowly,
// cell by cell: 100 characters of Korean, digits and punctuation.
extern const char kSlowText[];

// A log's text without the lines of saves that went through the office's
// export (one each, saying why): for tests about other lines.
std::string withoutExportLines(const std::string &log);

// The Test.xls made by the build, beside the test executables.
std::filesystem::path builtWorkbook();
// A copy of it in `folder`, replacing what has that name.
std::filesystem::path copyOfWorkbook(const std::filesystem::path &folder,
                                     const std::string &name = "Test.xls");
std::string fileBytes(const std::filesystem::path &file);

// Closes every document of that office, as its operator would at the
// window, through the office's own pipe; returns how many it closed.
int closeDocumentsInOffice(pid_t office);
// Saves every document of that office in the office itself, as its operator
// would at the window; returns how many it saved.
int storeDocumentsInOffice(pid_t office);
// Rows `first` to `last` (0 = row 1) of sheet `sheet` of that office's one
// document, asked one row at a time: "<twips> <hidden 0|1> <custom 0|1>".
std::vector<std::string> rowStatesInOffice(pid_t office, int sheet, int first, int last);
// Types `text` into A3 of every document of that office, as its operator
// would at the window; returns how many it changed.
int editDocumentsInOffice(pid_t office, const std::string &text);

// A second user for tests about other users' files: made (with a group of
// its own name) only when running as root, removed when the object goes.
class TestUser {
public:
    // Null, and `why` says why, when none can be made.
    static std::unique_ptr<TestUser> make(std::string &why);
    ~TestUser();
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // `argv` as this user, with a home, cache and data folder of its own.
    std::vector<std::string> command(const std::vector<std::string> &argv) const;

private:
    TestUser() = default;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    TemporaryFolder home_;
};

} // namespace fixture
