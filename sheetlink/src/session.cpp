#include "session.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "refusal.h"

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
    const bool saved = workbook_->saveIfModified(process_->reaper());
    if (saved)
        unsavedEdits_ = false;
    return saved;
}

bool Session::isAlive() {
    return connection_ && connection_->isAlive() && process_ && process_->isRunning();
}

void Session::end() {
    workbook_.reset();
    unsavedEdits_ = false;
    connection_.reset();
    process_.reset();
}

void Session::noteEdited() {
    if (workbook_ && !workbook_->readOnly())
        unsavedEdits_ = true;
}

void Session::noticeFailure() {
    if (isAlive())
        return;
    // Asked of what we noted, not of the office: it is gone.
    editsLost_ = editsLost_ || unsavedEdits_;
    end(); // the proxies are dead; dropping them costs nothing
}

bool Session::takeLostEdits() {
    return std::exchange(editsLost_, false);
}

void Session::abandon() {
    (void)workbook_.release();
    (void)connection_.release();
    process_.reset();
}

Workbook *Session::workbook() {
    return isAlive() ? workbook_.get() : nullptr;
}

void Session::requireOffice() {
    if (!process_)
        throw Refusal("no office is running");
    if (!isAlive())
        throw Refusal("the office has died");
}

Workbook &Session::requireWorkbook() {
    if (Workbook *open = workbook())
        return *open;
    requireOffice();
    throw Refusal("no workbook is open");
}

std::string &Session::answer() {
    thread_local std::string answer;
    return answer;
}

void Session::init() {
    if (isAlive())
        return;
    noticeFailure();
    const auto program = findOfficeProgram();
    if (!program)
        throw Refusal("no office program was found");
    if (wantHeadless()) {
        startOffice(*program, true);
        return;
    }
    try {
        startOffice(*program, false);
    } catch (const Refusal &) {
        // An office that cannot show a window (no window-system plugin, a
        // display it cannot open) can still work unseen.
        startOffice(*program, true);
    }
}

void Session::startOffice(const std::string &program, bool headless) {
    end();
    headless_ = headless;
    process_ = OfficeProcess::start({program, headless_});
    if (!process_)
        throw Refusal("no profile, pipe or process could be made for the office");

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    int restarts = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto exit = process_->exitCode()) {
            if (*exit != kRestartRequested) {
                end();
                throw Refusal("the office ended while starting, with exit status " +
                              std::to_string(*exit));
            }
            if (++restarts > kMostRestarts || !process_->restart()) {
                end();
                throw Refusal("the office could not be started again on its new profile");
            }
            continue;
        }
        if (process_->isListening())
            connection_ = OfficeConnection::tryConnect(process_->pipeName());
        if (connection_)
            return;
        std::this_thread::sleep_for(10ms);
    }
    end();
    throw Refusal("the office did not accept a connection within " +
                  std::to_string(kStartTimeout.count()) + " s");
}

bool Session::terminate() {
    if (!process_)
        return true;
    if (!isAlive()) {
        // Whatever was not saved died with the office.
        const bool lostWork = workbook_ != nullptr;
        end();
        if (lostWork)
            throw Refusal("the office died with the workbook open; what was not saved is lost");
        return true;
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
        throw Refusal("mode " + std::to_string(mode) +
                      " is neither 0 (for editing) nor 1 (read-only)");
    requireOffice();
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        throw Refusal(std::string("the path names no file: ") + std::strerror(errno));
    const std::string absolutePath(real);
    ::free(real);
    std::error_code error;
    if (!std::filesystem::is_regular_file(absolutePath, error))
        throw Refusal("the path names no regular file");
    // An empty file would open as a new, empty workbook.
    if (std::filesystem::file_size(absolutePath, error) == 0 || error)
        throw Refusal("the file is empty");
    if (::access(absolutePath.c_str(), R_OK) != 0)
        throw Refusal(std::string("the file cannot be read: ") + std::strerror(errno));
    if (workbook_) {
        if (!saveWorkbook())
            throw Refusal("the workbook already open could not be saved");
        workbook_.reset();
    }
    // XDesktop2 is a component loader among other things.
    const css::uno::Reference<css::frame::XComponentLoader> loader(connection_->desktop().get());
    workbook_ = Workbook::open(loader, connection_->context(), absolutePath, mode == 1, headless_);
    if (!workbook_)
        throw Refusal("the office could not read the file as a spreadsheet");
    return true;
}

} // namespace sheetlink
