// Refused at once, not at the end: a workbook that could never be written
// back opens read-only, never for editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits.h>
#include <unistd.h>

#include "old_formats.h"
#include "workbook_safety.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace safety;

namespace {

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

class DeepPathTest : public WorkbookSafetyTest, public testing::WithParamInterface<DepthCase> {};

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
