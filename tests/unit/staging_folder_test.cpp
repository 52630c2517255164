// A write into a file cut off at any point, settled as the next start or
// open of the library settles it: made again where the file holds nothing
// but the two versions, left alone where someone else wrote it since.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "office/reaper.h"
#include "workbook/file_identity.h"
#include "workbook/staging_folder.h"

namespace fs = std::filesystem;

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

struct CutCase {
    const char *name;
    std::string fresh;  // what was being written
    std::string target; // what the file holds when the library is back
    bool settled;       // written whole, else left as it is with a conflict copy
};
void PrintTo(const CutCase &cut, std::ostream *out) {
    *out << cut.name;
}

class SettleTest : public testing::TestWithParam<CutCase> {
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

TEST_P(SettleTest, CutOffWriteIsMadeAgainOnlyOverItsOwnVersions) {
    const CutCase &cut = GetParam();
    const fs::path folder = root_ / "work", workbook = folder / "Test.xls";
    write(workbook, kOld);
    auto reaper = sheetlink::Reaper::start((root_ / "profile").string(), (root_ / "pipe").string());
    ASSERT_TRUE(reaper);
    {
        // As a save leaves it when its program and watcher die in the write.
        sheetlink::StagingFolder staging(folder.string(), *reaper);
        write(staging.newContent("Test.xls"), cut.fresh);
        write(staging.oldContent(), kOld);
        staging.noteWritingInto(*sheetlink::identityOfPath(workbook), "Test.xls");
        write(workbook, cut.target);
        staging.keep();
    }
    reaper.reset();

    const int held = ::open(workbook.c_str(), O_RDWR | O_CLOEXEC);
    sheetlink::settleStrandedSaves(folder.string(), held);
    ::close(held);
    std::vector<std::string> others;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path() != workbook)
            others.push_back(entry.path().filename().string());
    if (cut.settled) {
        EXPECT_EQ(bytesOf(workbook), cut.fresh);
        EXPECT_EQ(others, std::vector<std::string>{});
    } else {
        EXPECT_EQ(bytesOf(workbook), cut.target);
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(others[0].rfind("Test (conflict ", 0), 0u) << others[0];
        EXPECT_EQ(bytesOf(folder / others[0]), cut.fresh);
    }
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "sheetlink" / "saves"));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SettleTest,
    testing::Values(
        CutCase{"NotBegun", kShorter, kOld, true},
        CutCase{"CutEarly", kLonger, kLonger.substr(0, 512) + kOld.substr(512), true},
        CutCase{"CutPastTheOldEnd", kLonger, kLonger.substr(0, 4096), true},
        CutCase{"WrittenNotYetShortened", kShorter, kShorter + kOld.substr(2000), true},
        CutCase{"Done", kShorter, kShorter, true},
        // Cut while the old content was being put back after a failed write.
        CutCase{"CutWhileUndoing", kLonger, kOld.substr(0, 1000) + kLonger.substr(1000), true},
        CutCase{"WrittenBySomeoneElse", kShorter, "the other program's version\n", false},
        CutCase{"SomeoneElseWroteItsEnd", kShorter, kShorter.substr(0, 1000) + version("x", 2000),
                false}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
