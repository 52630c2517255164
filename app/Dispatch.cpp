#include "Dispatch.h"

#include <QApplication>

#include "ErrorBox.h"
#include "Exception.h"

namespace {

// A handler may wait long on the library (an office starts in seconds): the
// operator sees a busy cursor meanwhile, gone before any error box shows.
// The window system takes the cursor at once; no other event may run here,
// or a close queued behind the click would end the library under the
// handler's feet.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

bool Dispatch(const std::function<void()> &handler) {
    try {
        {
            BusyCursor busy;
            handler();
        }
        return true;
    } catch (const Exception &error) {
        ShowErrorBox(error.Message());
    } catch (...) {
        ShowErrorBox(std::string());
    }
    return false;
}

int RunGuarded(const std::function<void()> &program) {
    try {
        program();
    } catch (const Exception &error) {
        ShowErrorBox(error.Message());
    } catch (...) {
        // Anything else shows as an Exception with no message would.
        ShowErrorBox(std::string());
    }
    return 0;
}
