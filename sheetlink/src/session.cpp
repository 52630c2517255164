#include "session.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "call_watchdog.h"
#include "refusal.h"
#include "workbook_lock.h"

using namespace std::chrono_literals;

namespace sheetlink {
namespace {

constexpr auto kStartTimeout = 60s;
constexpr auto kExitTimeout = 10s;
// A new profile makes the office exit once with this code to be started again.
constexpr int kRestartRequested = 81;
constexpr int kMostRestarts = 2;

} // namespace

Workbook::TemporaryNote Session::temporaryNote() {
    return [this](const std::string *temporary) {
        if (temporary)
            process_->noteWriting(*temporary);
        else
            process_->noteWritten();
    };
}

// Writes the open workbook's edits back. When it cannot, the edits go to a
// recovery copy, the workbook stays open for another try, and the Refusal
// thrown says where they are. After a conflict the edits are in the conflict
// copy; what is returned then says so.
std::optional<std::string> Session::saveWorkbook() {
    const auto note = temporaryNote();
    const auto result = workbook_->saveIfModified(note);
    const std::string name = workbook_->fileName();
    if (result.saved == Workbook::Saved::Yes)
        return std::nullopt;
    if (result.saved == Workbook::Saved::Conflict)
        return name + " changed on disk since it was opened; your edits are in '" + result.detail +
               "'";
    std::string reason = "could not save " + name + " (" + result.detail + ")";
    try {
        reason += "; your edits are in '" + workbook_->storeRecoveryCopy(note) + "'";
    } catch (const std::exception &failure) {
        reason += ", nor store a recovery copy (" + std::string(failure.what()) + ")";
    }
    throw Refusal(reason);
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

void Session::rescueUnsavedEdits() {
    if (!workbook_ || !isAlive())
        return;
    try {
        CallWatchdog::Watch watch(officeGroup(), CallWatchdog::callLimit());
        if (workbook_->hasUnsavedEdits())
            workbook_->storeRecoveryCopy(temporaryNote());
    } catch (...) {
        // nothing more can be done on the way out
    }
}

Workbook *Session::workbook() {
    if (workbook_ && workbook_->closedInOffice())
        workbook_.reset(); // and its lock with it
    return isAlive() ? workbook_.get() : nullptr;
}

const css::uno::Reference<css::uno::XComponentContext> &Session::officeContext() const {
    return connection_->context();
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
        connection_ = OfficeConnection::tryConnect(process_->pipeName());
        if (connection_) {
            process_->rememberSockets();
            return true;
        }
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
    std::optional<std::string> conflict;
    if (workbook_) {
        conflict = saveWorkbook();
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
    if (conflict)
        throw Refusal(*conflict);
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
    struct stat file {};
    // An empty file would open as a new, empty workbook.
    if (::stat(absolutePath.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_size == 0 ||
        ::access(absolutePath.c_str(), R_OK) != 0)
        return false;

    // The same file again reads what the open one has: it is saved first,
    // and keeps its lock, which a second descriptor here would conflict with.
    const bool sameFile = workbook_ && workbook_->isFile(file);
    if (sameFile)
        if (auto conflict = saveWorkbook()) {
            workbook_.reset();
            throw Refusal(*conflict);
        }
    std::shared_ptr<WorkbookLock> lock;
    if (mode == 0)
        lock = sameFile && workbook_->lock() ? workbook_->lock() : WorkbookLock::take(absolutePath);
    // XDesktop2 is a component loader among other things.
    const css::uno::Reference<css::frame::XComponentLoader> loader(connection_->desktop().get());
    auto opened =
        Workbook::open(connection_->context(), loader, absolutePath, std::move(lock), headless_);
    if (!opened)
        return false;
    // Only now that the new one is open is the old one saved and closed. Should
    // that save fail, the new one closes again and the old one stays open.
    if (workbook_ && !sameFile)
        if (auto conflict = saveWorkbook()) {
            workbook_.reset();
            throw Refusal(*conflict);
        }
    workbook_ = std::move(opened);
    return true;
}

} // namespace sheetlink
