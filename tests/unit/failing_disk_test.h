// What the tests of a save and of a settle on a failing disk share: a
// folder of their own, a reaper as the library has one, and the real calls
// again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "office/reaper.h"

#include "failing_disk.h"

namespace failing_disk {

template <typename Case> class FailingDiskTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sheetlink-failing-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        reaper_ = sheetlink::Reaper::start((root_ / "profile").string(), (root_ / "pipe").string());
        ASSERT_TRUE(reaper_);
    }
    void TearDown() override {
        heal();
        reaper_.reset();
        ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::unique_ptr<sheetlink::Reaper> reaper_;
};

} // namespace failing_disk
