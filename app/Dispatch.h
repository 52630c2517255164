// Runs event handlers so that nothing escapes into Qt's own event handling.
#pragma once

#include <functional>

// Runs one handler. What escapes it is shown in the error box and the
// program goes on; false then.
bool Dispatch(const std::function<void()> &handler);

// Runs the program's start-up and event loop; what escapes them is shown in
// the error box. Always 0, the exit code.
int RunGuarded(const std::function<void()> &program);
