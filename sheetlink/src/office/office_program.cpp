#include "office/office_program.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#ifndef LIBREOFFICE_PROGRAM_DIR
#error "LIBREOFFICE_PROGRAM_DIR must name the office's program folder"
#endif

namespace fs = std::filesystem;

namespace sheetlink {
namespace {

bool isExecutable(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The launcher script and its helper fork the real program and return; we
// need the real program itself as our child.
std::optional<std::string> realProgramFor(const fs::path &named) {
    std::error_code error;
    const fs::path resolved = fs::canonical(named, error);
    if (error)
        return std::nullopt;
    const fs::path real =
        resolved.filename() == "soffice.bin" ? resolved : resolved.parent_path() / "soffice.bin";
    if (!isExecutable(real))
        return std::nullopt;
    return real.string();
}

std::optional<fs::path> findOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && isExecutable(fs::path(dir) / name))
            return fs::path(dir) / name;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> findOfficeProgram() {
    if (const char *named = std::getenv("SHEETLINK_OFFICE"); named && *named)
        return realProgramFor(named);
    if (auto onPath = findOnPath("soffice"))
        if (auto real = realProgramFor(*onPath))
            return real;
    return realProgramFor(LIBREOFFICE_PROGRAM_DIR "/soffice.bin");
}

bool wantHeadless() {
    const char *headless = std::getenv("SHEETLINK_HEADLESS");
    if (headless && std::string_view(headless) == "1")
        return true;
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
}

} // namespace sheetlink
