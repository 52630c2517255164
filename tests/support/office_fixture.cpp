#include "office_fixture.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "office/office_pipe.h"

#ifndef READ_XLS_SCRIPT
#error "READ_XLS_SCRIPT must name read_xls.py"
#endif
#ifndef CLOSE_DOCUMENTS_SCRIPT
#error "CLOSE_DOCUMENTS_SCRIPT must name close_documents.py"
#endif

namespace fs = std::filesystem;

namespace fixture {

#define SLOW_TEXT_PART "\xc3\xa4\xbf\xf2 \xb0\xa1\xb3\xaa\xb4\xd9 123, " // 채움 가나다 123,
const char kSlowText[] = SLOW_TEXT_PART SLOW_TEXT_PART SLOW_TEXT_PART SLOW_TEXT_PART SLOW_TEXT_PART
    SLOW_TEXT_PART SLOW_TEXT_PART;
#undef SLOW_TEXT_PART

std::vector<std::string> runAndCapture(const std::vector<std::string> &argv) {
    Child child(argv);
    std::vector<std::string> lines;
    std::istringstream stream(child.readAll());
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    child.wait();
    return lines;
}

std::vector<std::string> readXls(const fs::path &workbook,
                                 const std::vector<std::string> &queries) {
    std::vector<std::string> argv{"/usr/bin/python3", READ_XLS_SCRIPT, workbook.string()};
    argv.insert(argv.end(), queries.begin(), queries.end());
    return runAndCapture(argv);
}

std::string readXls(const fs::path &workbook, const std::string &query) {
    const auto lines = readXls(workbook, std::vector<std::string>{query});
    return lines.empty() ? "(no answer)" : lines[0];
}

std::vector<pid_t> officeChildren(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (comm == "soffice.bin" && ppid == std::to_string(parent) && state != "Z")
            found.push_back(pid_t(std::stol(entry.path().filename().string())));
    }
    return found;
}

bool processExists(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    return line.find(") Z") == std::string::npos;
}

void stopProcess(pid_t pid) {
    ::kill(pid, SIGSTOP);
    const auto allStopped = [pid] {
        std::error_code error;
        for (const auto &task :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            if (std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "T")
                return false;
        }
        return true;
    };
    eventually(allStopped, std::chrono::seconds(10));
}

bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
    return eventually([pid] { return !processExists(pid); }, limit);
}

OfficeFiles officeFiles(pid_t office) {
    OfficeFiles files;
    std::ifstream cmdline("/proc/" + std::to_string(office) + "/cmdline");
    const std::string profile = "-env:UserInstallation=file://", pipe = "--accept=pipe,name=";
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
        if (arg.rfind(profile, 0) == 0)
            files.profile = arg.substr(profile.size());
        if (arg.rfind(pipe, 0) == 0) {
            files.pipeName = arg.substr(pipe.size(), arg.find(';') - pipe.size());
            files.pipe = sheetlink::pipeSocketPath(files.pipeName);
        }
    }
    return files;
}

std::string officePipePrefix() {
    return sheetlink::pipeSocketPath("");
}

std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

std::set<fs::path> officeSockets(pid_t office) {
    const auto inodes = socketInodes(office);
    const std::string prefix = officePipePrefix();
    std::set<fs::path> paths;
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (inodes.count(inode) && path.rfind(prefix, 0) == 0)
            paths.insert(path);
    }
    return paths;
}

Child::Child(const std::vector<std::string> &argv) {
    int out[2];
    if (::pipe(out) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> args;
        for (const auto &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0)
        ::close(out_);
}

std::string Child::readLine() {
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0)
            return std::exchange(buffered_, std::string());
        buffered_.append(buffer, size_t(got));
    }
}

std::string Child::readAll() {
    std::string text = std::exchange(buffered_, std::string());
    char buffer[4096];
    for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    return text;
}

void Child::signal(int number) {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

int Child::wait() {
    int status = 0;
    if (pid_ > 0 && !reaped_) {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "sheetlink-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name))
        old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str());
}

std::string withoutExportLines(const std::string &log) {
    std::string kept;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(": saved through the office's export, as ") == std::string::npos)
            kept += line + "\n";
    return kept;
}

fs::path builtWorkbook() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "Test.xls";
}

fs::path copyOfWorkbook(const fs::path &folder, const std::string &name) {
    const fs::path copy = folder / name;
    fs::copy_file(builtWorkbook(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

std::string fileBytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

int runOnDocuments(pid_t office, std::vector<std::string> argv) {
    argv.insert(argv.begin(),
                {"/usr/bin/python3", CLOSE_DOCUMENTS_SCRIPT, officeFiles(office).pipeName});
    const auto lines = runAndCapture(argv);
    return lines.empty() ? -1 : std::stoi(lines.back());
}

} // namespace

int closeDocumentsInOffice(pid_t office) {
    return runOnDocuments(office, {});
}

int storeDocumentsInOffice(pid_t office) {
    return runOnDocuments(office, {"store"});
}

std::vector<std::string> rowStatesInOffice(pid_t office, int sheet, int first, int last) {
    auto lines =
        runAndCapture({"/usr/bin/python3", CLOSE_DOCUMENTS_SCRIPT, officeFiles(office).pipeName,
                       "rows", std::to_string(sheet), std::to_string(first), std::to_string(last)});
    if (!lines.empty())
        lines.pop_back(); // how many documents
    return lines;
}

int editDocumentsInOffice(pid_t office, const std::string &text) {
    return runOnDocuments(office, {"edit", text});
}

namespace {

int runQuietly(const std::vector<std::string> &argv) {
    Child child(argv);
    child.readAll();
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// useradd and userdel refuse while another one holds the user database.
bool runUntilNotBusy(const std::vector<std::string> &argv) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (runQuietly(argv) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

std::unique_ptr<TestUser> TestUser::make(std::string &why) {
    if (::geteuid() != 0) {
        why = "needs a second user, which only root can make here";
        return nullptr;
    }
    std::unique_ptr<TestUser> user(new TestUser);
    user->name_ = "sheetlink-t" + std::to_string(::getpid());
    if (!runUntilNotBusy({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home",
                          "--home-dir", user->home_.path().string(), "--shell", "/usr/sbin/nologin",
                          user->name_})) {
        user->name_.clear();
        why = "useradd failed";
        return nullptr;
    }
    const passwd *entry = ::getpwnam(user->name_.c_str());
    if (!entry) {
        why = "the new user cannot be found";
        return nullptr;
    }
    user->uid_ = entry->pw_uid;
    user->gid_ = entry->pw_gid;
    for (const char *sub : {"cache", "data"})
        fs::create_directory(user->home_.path() / sub);
    for (const auto &file : fs::recursive_directory_iterator(user->home_.path()))
        ::chown(file.path().c_str(), user->uid_, user->gid_);
    ::chown(user->home_.path().c_str(), user->uid_, user->gid_);
    return user;
}

TestUser::~TestUser() {
    if (!name_.empty())
        runUntilNotBusy({"/usr/sbin/userdel", name_});
}

std::vector<std::string> TestUser::command(const std::vector<std::string> &argv) const {
    const fs::path &home = home_.path();
    std::vector<std::string> full{"/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(gid_),
                                  "--init-groups",
                                  "/usr/bin/env",
                                  "-u",
                                  "XDG_RUNTIME_DIR",
                                  "-u",
                                  "TMPDIR",
                                  "HOME=" + home.string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string()};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

} // namespace fixture
