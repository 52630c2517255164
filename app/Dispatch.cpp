#include "Dispatch.h"

#include <QApplication>

#include "ErrorBox.h"
#include "Exception.h"

namespace {

// A handler may wait long on the library (an office starts in seconds): the
// operator sees a busy cursor meanwhile, gone before any error box shows.
class BusyCursor {
public:
    BusyCursor() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The handler blocks the event loop, which would show the cursor only
        // after it; let the window system have it now, and nothing else run.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::X11ExcludeTimers);
    }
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
