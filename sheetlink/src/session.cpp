#include "session.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "cells/cell_operations.h"
#include "failure/diagnostics.h"
#include "failure/refusal.h"
#include "office/call_watchdog.h"
#include "workbook/office_lock_file.h"
#include "workbook/staging_folder.h"
#include "workbook/workbook_lock.h"

using namespace std::chrono_literals;

namespace sheetlink {
namespace {

constexpr auto kStartTimeout = 60s;
constexpr auto kExitTimeout = 10s;
// A new profile makes the office exit once with this code to be started again.
constexpr int kRestartRequested = 81;
constexpr int kMostRestarts = 2;

// A save that failed, its edits in a recovery copy where one could be made.
class SaveFailure : public Refusal {
public:
    SaveFailure(const std::string &reason, bool failedBefore)
        : Refusal(reason), again(failedBefore) {}
    const bool again; // with nothing changed since it last failed
};

// A save of the workbook at `path` cut off together with its watcher (as
// when a container ends) is settled before the workbook is read. Opened
// read-only, it is settled where it could be written.
void settleStrandedSavesOf(const std::string &path, const WorkbookLock *lock) {
    std::unique_ptr<WorkbookLock> own;
    if (!lock) {
        try {
            own = WorkbookLock::take(path);
        } catch (const Refusal &) {
            return;
        }
        lock = own.get();
    }
    settleStrandedSaves(std::filesystem::path(path).parent_path().string(), lock->fd());
}

std::string refusalOf(const css::uno::Exception &refused) {
    return "the office refused: " +
           std::string(rtl::OUStringToOString(refused.Message, RTL_TEXTENCODING_UTF8).getStr());
}

// Where a save put the edits instead of the workbook's file, for the call
// to refuse with.
std::string conflictReason(const Workbook &workbook, const std::string &copy) {
    return workbook.fileName() + " changed on disk since it was opened; your edits are in '" +
           copy + "'";
}

} // namespace

// Writes the open workbook's edits back. When it cannot, the edits go to a
// recovery copy, the workbook stays open for another try, and the
// SaveFailure thrown says where they are. After a conflict the edits are in
// the conflict copy the result names. Step 1 of the calling sequence in
// workbook/save.h.
SaveResult Session::saveWorkbook(bool thenClosed) {
    std::string reason;
    try {
        const SaveResult result = workbook_->saveIfModified(process_->reaper(), thenClosed);
        unsavedEdits_ = false;
        return result;
    } catch (const std::exception &failure) {
        reason = "could not save " + workbook_->fileName() + " (" + failure.what() + ")";
    } catch (const css::uno::Exception &refused) {
        // An office gone has taken the edits with it: the caller says so.
        if (!isAlive())
            throw;
        reason = "could not save " + workbook_->fileName() + " (" + refusalOf(refused) + ")";
    }
    bool again = false;
    try {
        const auto copy = workbook_->storeRecoveryCopy(process_->reaper());
        again = copy.madeBefore;
        reason +=
            "; your edits are " + std::string(again ? "still " : "") + "in '" + copy.path + "'";
    } catch (const std::exception &failure) {
        reason += ", nor store a recovery copy (" + std::string(failure.what()) + ")";
    } catch (const css::uno::Exception &refused) {
        if (!isAlive())
            throw;
        reason += ", nor store a recovery copy (" + refusalOf(refused) + ")";
    }
    throw SaveFailure(reason, again);
}

void Session::saveBeforeOpening(bool thenClosed) {
    const SaveResult saved = saveWorkbook(thenClosed);
    if (!saved.conflictCopy)
        return;
    const std::string reason = conflictReason(*workbook_, *saved.conflictCopy);
    workbook_.reset();
    throw Refusal(reason);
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

void Session::markUnsavedEdit() {
    if (workbook_ && !workbook_->readOnly())
        unsavedEdits_ = true;
}

void Session::forgetOfficeIfDead() {
    if (isAlive())
        return;
    // Asked of what we noted, not of the office: it is gone.
    editsLost_ = editsLost_ || unsavedEdits_;
    end(); // the proxies are dead; dropping them costs nothing
}

void Session::countBridgeErrorAsLoss(const css::uno::Exception &error) {
    if (connection_)
        (void)connection_->lostBy(error);
}

bool Session::takeLostEdits() {
    return std::exchange(editsLost_, false);
}

void Session::abandon() {
    (void)workbook_.release();
    (void)connection_.release();
    process_.reset();
}

void Session::rescueUnsavedEdits() {
    if (!workbook_) {
        if (editsLost_)
            reportAlways("exit", "unsaved edits died with the office and could not be kept");
        return;
    }
    // Nothing else tells the program where they went, or that they are gone.
    const std::string edits = "the unsaved edits of " + workbook_->fileName();
    std::string lost = "the office has died";
    try {
        if (isAlive()) {
            CallWatchdog::Watch watch(officeGroup(), CallLimit::Workbook);
            if (!workbook_->hasUnsavedEdits())
                return;
            const auto copy = workbook_->storeRecoveryCopy(process_->reaper(), true);
            reportAlways("exit", edits + " are in '" + copy.path + "'");
            return;
        }
    } catch (const std::exception &failure) {
        lost = failure.what();
    } catch (...) {
        lost = "the office did not answer";
    }
    if (unsavedEdits_)
        reportAlways("exit", edits + " could not be kept (" + lost + ")");
}

void Session::followOfficeWindow() {
    if (!workbook_)
        return;
    if (workbook_->closedInOffice()) {
        workbook_.reset();     // and its lock with it
        unsavedEdits_ = false; // the operator's choice, at the office's window
        return;
    }
    workbook_->takeOverOfficeSave();
}

Workbook *Session::workbook() {
    followOfficeWindow();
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
    forgetOfficeIfDead();
    settleNotedStrandedSaves();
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

void Session::terminate() {
    if (!process_)
        return;
    if (!isAlive()) {
        // Whatever was not saved died with the office.
        const bool lostWork = workbook_ != nullptr;
        end();
        if (lostWork)
            throw Refusal("the office died with the workbook open; what was not saved is lost");
        return;
    }
    followOfficeWindow();
    std::optional<std::string> notSaved; // why the edits are elsewhere
    if (workbook_) {
        try {
            if (const auto saved = saveWorkbook(true); saved.conflictCopy)
                notSaved = conflictReason(*workbook_, *saved.conflictCopy);
        } catch (const SaveFailure &failure) {
            // Failed before with these very edits: given up, its copy kept.
            if (!failure.again)
                throw;
            unsavedEdits_ = false;
            notSaved = std::string(failure.what()) +
                       "; as it failed before with the same edits, it is given up";
        } catch (const css::uno::Exception &error) {
            countBridgeErrorAsLoss(error);
            if (isAlive())
                throw;
            // Found dead only now: this call reports the loss, and the next
            // has nothing more to report.
            end();
            throw Refusal("the office died with the workbook open; what was not saved is lost");
        }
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
    if (notSaved)
        throw Refusal(*notSaved);
}

void Session::openFile(const std::string &path, int32_t mode) {
    if (mode != 0 && mode != 1)
        throw Refusal("mode " + std::to_string(mode) +
                      " is neither 0 (for editing) nor 1 (read-only)");
    requireOffice();
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        throw Refusal(std::string("the path names no file: ") + std::strerror(errno));
    const std::string absolutePath(real);
    ::free(real);
    struct stat file {};
    if (::stat(absolutePath.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        throw Refusal("the path names no regular file");
    // An empty file would open as a new, empty workbook.
    if (file.st_size == 0)
        throw Refusal("the file is empty");
    if (::access(absolutePath.c_str(), R_OK) != 0)
        throw Refusal(std::string("the file cannot be read: ") + std::strerror(errno));

    // The same file again reads what the open one has: it is saved first,
    // and keeps its lock, which a second descriptor here would conflict with.
    // It stays open should the new one not open.
    followOfficeWindow();
    const bool sameFile = workbook_ && workbook_->isFile(file);
    if (sameFile)
        saveBeforeOpening(false);
    std::shared_ptr<WorkbookLock> lock;
    if (mode == 0 && sameFile && workbook_->lock()) {
        lock = workbook_->lock();
    } else if (mode == 0) {
        refuseIfEditedInAnotherOffice(absolutePath, officeGroup());
        lock = WorkbookLock::take(absolutePath);
    }
    settleStrandedSavesOf(absolutePath, lock.get());
    // XDesktop2 is a component loader among other things.
    const css::uno::Reference<css::frame::XComponentLoader> loader(connection_->desktop().get());
    auto opened =
        Workbook::open(connection_->context(), loader, absolutePath, std::move(lock), headless_);
    if (!opened)
        throw Refusal("the office could not read the file as a spreadsheet");
    // Only now that the new one is open is the old one saved and closed. Should
    // that save fail, the new one closes again and the old one stays open.
    if (workbook_ && !sameFile)
        saveBeforeOpening(true);
    workbook_ = std::move(opened);
}

} // namespace sheetlink
