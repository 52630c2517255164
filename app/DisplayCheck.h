// Whether the bench has a display for its window, found before Qt starts:
// without one Qt aborts with a message of its own.
#pragma once

#include <optional>
#include <string>

// What is missing, as one phrase ("DISPLAY is not set"), or nothing when
// one of the window systems Qt would try can be reached. Platforms that
// need no display server (offscreen, minimal, vnc ...) are left to Qt.
std::optional<std::string> MissingDisplay();
