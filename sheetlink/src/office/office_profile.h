// The office's user profile: a folder of its own for each office, started
// from a template in the user's cache when there is one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace sheetlink {

class OfficeProfile {
public:
    // A new folder that is the user's alone, for an office run from
    // `program`. Nothing when it cannot be made.
    static std::unique_ptr<OfficeProfile> create(const std::string &program);
    ~OfficeProfile(); // removes the folder

    OfficeProfile(const OfficeProfile &) = delete;
    OfficeProfile &operator=(const OfficeProfile &) = delete;

    const std::string &folder() const { return folder_; }
    // The office's own temporary folder, inside the profile: whatever the
    // office leaves there (a killed one leaves a copy of what it was saving)
    // goes with the profile, however we end.
    std::string temporaryFolder() const { return folder_ + "/tmp"; }

    // Once an office has set it up and ended cleanly: lets later offices
    // start from a copy of it instead of a new one.
    void keepAsTemplate() const;

private:
    OfficeProfile() = default;

    std::string folder_;
    std::filesystem::path template_; // empty when there is no cache to keep it in
};

} // namespace sheetlink
