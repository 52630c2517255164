#include "workbook_safety.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>

#include "old_formats.h"

namespace safety {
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
testing::Environment *const privateDataHome =
    testing::AddGlobalTestEnvironment(new PrivateDataHome);

} // namespace

fs::path dataHome() {
    return ::getenv("XDG_DATA_HOME");
}

fs::path recoveryFolder() {
    return dataHome() / "sheetlink" / "recovery";
}

std::vector<fs::path> recoveryCopies() {
    std::vector<fs::path> copies;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(recoveryFolder(), error))
        copies.push_back(entry.path());
    return copies;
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

std::string timeStamp(std::chrono::seconds offset) {
    const std::time_t when = std::time(nullptr) + offset.count();
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    return stamp;
}

std::unique_ptr<BindfsView> BindfsView::mount(const fs::path &folder, const fs::path &at,
                                              std::string &why) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/bindfs") || !fs::exists("/dev/fuse")) {
        why = "a FUSE view needs root, /dev/fuse and bindfs (scripts/setup.sh test)";
        return nullptr;
    }
    std::unique_ptr<BindfsView> view(new BindfsView(folder, at));
    fs::create_directories(at);
    if (!view->mountAgain()) {
        why = "bindfs could not mount " + at.string();
        return nullptr;
    }
    return view;
}

bool BindfsView::mountAgain() {
    struct stat under {};
    ::stat(folder_.c_str(), &under);
    daemon_ = std::make_unique<fixture::Child>(std::vector<std::string>{
        "/usr/bin/bindfs", "-f", "--force-user=root", "--force-group=root", folder_, at_});
    return fixture::eventually(
        [&] {
            struct stat view {};
            return ::stat(at_.c_str(), &view) == 0 && view.st_dev != under.st_dev;
        },
        std::chrono::seconds(10));
}

void BindfsView::unmount() {
    if (!daemon_)
        return;
    resume();
    fixture::runAndCapture({"/usr/bin/fusermount", "-u", "-z", at_});
    daemon_.reset();
}

BindfsView::~BindfsView() {
    unmount();
}

bool holdsAStagingFolder(const fs::path &folder) {
    for (const auto &name : namesIn(folder))
        if (name.rfind(".sheetlink-save-", 0) == 0)
            return true;
    return false;
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string modesInAnotherProcess(const fs::path &file, const fixture::TestUser *user) {
    const std::vector<std::string> argv{OFFICE_HELPER, "modes", file.string()};
    const auto lines = fixture::runAndCapture(user ? user->command(argv) : argv);
    return lines.empty() ? "(no answer)" : lines.back();
}

std::map<std::string, std::string> extendedAttributesOf(const fs::path &file) {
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

std::string aclGiving(uid_t named) {
    const uint32_t none = 0xFFFFFFFF;
    const auto entry = [](unsigned tag, unsigned rights, uint32_t id) {
        return le16(tag) + le16(rights) + le32(id);
    };
    return le32(2) + entry(0x01, 6, none) + entry(0x02, 6, named) + entry(0x04, 0, none) +
           entry(0x10, 6, none) + entry(0x20, 0, none);
}

void WorkbookSafetyTest::SetUp() {
    fs::remove_all(dataHome() / "sheetlink");
    OfficeWorkbookTest::SetUp();
}

fs::path WorkbookSafetyTest::copyOfWorkbook(const fs::path &to) {
    fs::copy_file(fixture::builtWorkbook(), to);
    return to;
}

fs::path WorkbookSafetyTest::linkedWorkbook(const fs::path &in) {
    fs::create_directories(in);
    const fs::path linked = fixture::copyOfWorkbook(in);
    fs::create_hard_link(linked, in / "Other name.xls");
    return linked;
}

Attributes attributesOf(const fs::path &name) {
    struct stat link {
    }, file{};
    ::lstat(name.c_str(), &link);
    ::stat(name.c_str(), &file);
    return {S_ISLNK(link.st_mode), file.st_uid, file.st_gid, mode_t(file.st_mode & 07777),
            file.st_nlink};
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

// The second user may write it, but cannot give a new file its owner.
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

} // namespace safety
