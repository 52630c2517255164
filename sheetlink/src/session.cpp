#include "session.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

namespace sheetlink {
namespace {

constexpr auto kStartTimeout = 60s;
constexpr auto kExitTimeout = 10s;
// A new profile makes the office exit once with this code to be started again.
constexpr int kRestartRequested = 81;
constexpr int kMostRestarts = 2;

} // namespace

bool Session::saveWorkbook() {
    return workbook_->saveIfModified(process_->reaper());
}

bool Session::isAlive() {
    return connection_ && connection_->isAlive() && process_ && process_->isRunning();
}

void Session::end() {
    workbook_.reset();
    connection_.reset();
    process_.reset();
}

void Session::noticeFailure() {
    if (!isAlive())
        end(); // the proxies are dead; dropping them costs nothing
}

void Session::abandon() {
    (void)workbook_.release();
    (void)connection_.release();
    process_.reset();
}

Workbook *Session::workbook() {
    return isAlive() ? workbook_.get() : nullptr;
}

bool Session::init() {
    if (isAlive())
        return true;
    end();
    const auto program = findOfficeProgram();
    if (!program)
        return false;
    if (startOffice(*program, wantHeadless()))
        return true;
    // An office that cannot show a window (no window-system plugin, a
    // display it cannot open) can still work unseen.
    return !headless_ && startOffice(*program, true);
}

bool Session::startOffice(const std::string &program, bool headless) {
    end();
    headless_ = headless;
    process_ = OfficeProcess::start({program, headless_});
    if (!process_)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    int restarts = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto exit = process_->exitCode()) {
            if (*exit != kRestartRequested || ++restarts > kMostRestarts || !process_->restart())
                break;
            continue;
        }
        if (process_->isListening())
            connection_ = OfficeConnection::tryConnect(process_->pipeName());
        if (connection_)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    end();
    return false;
}

bool Session::terminate() {
    if (!process_)
        return true;
    if (!isAlive()) {
        // Whatever was not saved died with the office.
        const bool lostWork = workbook_ != nullptr;
        end();
        return !lostWork;
    }
    if (workbook_) {
        if (!saveWorkbook())
            return false;
        workbook_.reset();
    }
    try {
        connection_->desktop()->terminate();
    } catch (const css::uno::Exception &) {
        // the bridge goes down with the office
    }
    connection_.reset();
    if (process_->waitForExit(kExitTimeout))
        process_->keepProfileAsTemplate();
    process_.reset();
    return true;
}

bool Session::openFile(const std::string &path, int32_t mode) {
    if (mode != 0 && mode != 1)
        return false;
    if (!isAlive())
        return false;
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return false;
    const std::string absolutePath(real);
    ::free(real);
    std::error_code error;
    // An empty file would open as a new, empty workbook.
    if (!std::filesystem::is_regular_file(absolutePath, error) ||
        std::filesystem::file_size(absolutePath, error) == 0 || error ||
        ::access(absolutePath.c_str(), R_OK) != 0)
        return false;
    if (workbook_) {
        if (!saveWorkbook())
            return false;
        workbook_.reset();
    }
    // XDesktop2 is a component loader among other things.
    const css::uno::Reference<css::frame::XComponentLoader> loader(connection_->desktop().get());
    workbook_ = Workbook::open(loader, connection_->context(), absolutePath, mode == 1, headless_);
    return workbook_ != nullptr;
}

} // namespace sheetlink
