#include "Dispatch.h"

#include "ErrorBox.h"
#include "Exception.h"

bool Dispatch(const std::function<void()> &handler) {
    try {
        handler();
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
        // Anything else is shown as an Exception with no message.
        try {
            throw Exception(std::string());
        } catch (const Exception &error) {
            ShowErrorBox(error.Message());
        }
    }
    return 0;
}
