#include "DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Nothing when an X server answers on $DISPLAY.
std::optional<std::string> MissingX() {
    const std::string display = Environment("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    const bool failed = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (failed)
        return "the X display \"" + display + "\" (DISPLAY) cannot be opened";
    return std::nullopt;
}

// Nothing when a Wayland compositor listens where $WAYLAND_DISPLAY says.
std::optional<std::string> MissingWayland() {
    const std::string display = Environment("WAYLAND_DISPLAY");
    if (display.empty())
        return "WAYLAND_DISPLAY is not set";
    const std::string path =
        display.front() == '/' ? display : Environment("XDG_RUNTIME_DIR") + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool answered = false;
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        answered = socket >= 0 &&
                   ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (socket >= 0)
            ::close(socket);
    }
    if (!answered)
        return "the Wayland display \"" + display + "\" (WAYLAND_DISPLAY) cannot be reached";
    return std::nullopt;
}

// The platforms Qt tries, in its order: those QT_QPA_PLATFORM lists (each
// may carry options behind a ":"), else Wayland in a Wayland session, then
// X, its own default here.
std::vector<std::string> PlatformsToTry() {
    std::vector<std::string> platforms;
    const std::string listed = Environment("QT_QPA_PLATFORM");
    if (listed.empty()) {
        if (!Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland")
            platforms.push_back("wayland");
        platforms.push_back("xcb");
        return platforms;
    }
    size_t start = 0;
    while (start <= listed.size()) {
        const size_t end = std::min(listed.find(';', start), listed.size());
        const std::string entry = listed.substr(start, end - start);
        platforms.push_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    return platforms;
}

} // namespace

std::optional<std::string> MissingDisplay() {
    std::vector<std::string> missing;
    for (const std::string &platform : PlatformsToTry()) {
        std::optional<std::string> reason;
        if (platform == "xcb")
            reason = MissingX();
        else if (std::string_view(platform).starts_with("wayland"))
            reason = MissingWayland();
        else if (!platform.empty())
            return std::nullopt; // one Qt judges for itself
        if (!reason)
            return std::nullopt;
        if (std::find(missing.begin(), missing.end(), *reason) == missing.end())
            missing.push_back(*reason);
    }
    if (missing.empty())
        return std::nullopt;
    std::string all = missing.front();
    for (size_t i = 1; i < missing.size(); ++i)
        all += ", and " + missing[i];
    return all;
}
