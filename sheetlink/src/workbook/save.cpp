// The save and the recovery copies; the calling sequence is in save.h.
#include "workbook/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XModifyBroadcaster.hpp>
#include <cppuhelper/implbase1.hxx>

#include "failure/diagnostics.h"
#include "failure/standard_streams.h"
#include "office/call_watchdog.h"
#include "office/file_url.h"
#include "workbook/data_folders.h"
#include "workbook/file_replacement.h"
#include "workbook/load_arguments.h"
#include "workbook/originals.h"
#include "workbook/posix_file.h"
#include "workbook/save_by_records.h"
#include "workbook/staging_folder.h"
#include "workbook/workbook.h"

using namespace css;

namespace sheetlink {
namespace {

// Raises a flag at the document's every change; only sets it, as the
// office calls it in the middle of its work.
class ChangeFlag : public cppu::WeakImplHelper1<util::XModifyListener> {
public:
    explicit ChangeFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    void SAL_CALL modified(const lang::EventObject &) override { *flag_ = true; }
    void SAL_CALL disposing(const lang::EventObject &) override {}

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// How many cells the export writes: the used area of every sheet the
// document has now (someone else may have added one), or none when nothing
// changed since it was loaded or saved.
int64_t cellsToSave(const uno::Reference<sheet::XSpreadsheetDocument> &document,
                    const uno::Reference<util::XModifiable> &modifiable) {
    if (!modifiable->isModified())
        return 0;
    uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
    int64_t cells = 0;
    for (sal_Int32 i = 0, count = sheets->getCount(); i < count; ++i) {
        uno::Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
        uno::Reference<sheet::XUsedAreaCursor> used(sheet->createCursor(), uno::UNO_QUERY_THROW);
        used->gotoEndOfUsedArea(false);
        const auto end = uno::Reference<sheet::XCellRangeAddressable>(used, uno::UNO_QUERY_THROW)
                             ->getRangeAddress();
        cells += int64_t(end.EndColumn + 1) * (end.EndRow + 1);
    }
    return cells;
}

} // namespace

const uno::Reference<util::XModifiable> &Workbook::modifiable() {
    if (!modifiable_.is())
        modifiable_.set(document_, uno::UNO_QUERY_THROW);
    return modifiable_;
}

bool Workbook::hasUnsavedEdits() {
    if (!lock_ || closedInOffice())
        return false;
    return modifiable()->isModified();
}

void Workbook::storeTo(const std::string &path) {
    // Only the export needs the time to write the whole workbook; asking
    // its size costs a save by records more than its writing.
    CallWatchdog::allowForSaving(cellsToSave(document_, modifiable()));
    uno::Reference<frame::XStorable> storable(document_, uno::UNO_QUERY_THROW);
    try {
        storable->storeToURL(fileUrlOf(path),
                             properties(property("FilterName", uno::Any(filterName_)),
                                        property("Overwrite", uno::Any(true))));
    } catch (const uno::Exception &) {
        // refused, or the office went down while writing
        throw std::runtime_error("the office could not write it");
    }
    // On disk before anything else depends on it.
    const Descriptor written(openDescriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (written.get() < 0 || ::fstat(written.get(), &status) != 0 || status.st_size == 0)
        throw std::runtime_error("the office wrote nothing");
    if (::fsync(written.get()) != 0)
        throwErrno("sync");
}

std::optional<xls::Bytes> Workbook::writeContent(const std::function<std::string()> &destination,
                                                 bool tell, bool closing) {
    auto why = edits_.whyNot();
    if (!why) {
        const std::function rowsOf = [this](int32_t index) { return cursor(index)->rows(); };
        // Nothing of the view moves for a save that cannot be stored.
        const std::function throughTheView = [&] { return closing && !destination().empty(); };
        auto written = writeByRecords(
            edits_, document_, {sheetsByName_, sheets_, rowsOf},
            [this] { return digitWidthTwips(); }, throughTheView);
        if (auto *saved = std::get_if<xls::RecordSave>(&written)) {
            const std::string path = destination(); // what it notes, only once it has a place
            for (const auto &note : saved->notes)
                if (tell)
                    reportFailure("save", fileName() + ": " + note);
            try {
                {
                    const CallWatchdog::OwnWork ours;
                    writeSynced(path, saved->file);
                }
                return std::move(saved->file);
            } catch (const std::system_error &failure) {
                // This process may be limited where the office is not (a
                // file size limit, say): the edits are worth the export.
                why = std::string("the file written by records could not be stored (") +
                      failure.what() + ")";
            }
        } else {
            why = std::get<std::string>(written);
        }
    }
    // All of it by the export, never a mix; said once it has a place.
    const std::string path = destination();
    if (tell)
        reportFailure("save", fileName() + ": " + exportReason(*why, edits_.opened()));
    storeTo(path);
    return std::nullopt;
}

void Workbook::startOverFrom(std::optional<xls::Bytes> written) {
    if (written) {
        edits_.startOver(std::move(*written)); // with the formulas' results unchanged
        return;
    }
    // The export's file, read back, where nothing keeps the next save from
    // being by records.
    if (!edits_.canStartOverFromExport())
        return;
    try {
        edits_.startOver(readWhole(lock_->fd()));
        edits_.keepFormulaResults(readFormulaResults(sheets_));
    } catch (const std::system_error &) {
        edits_.refuse("its file could not be read back after a save");
    }
}

SaveResult Workbook::saveIfModified(Reaper &reaper, bool thenClosed) {
    if (!hasUnsavedEdits())
        return {};
    // Made while the office answers the save's questions (where no thread
    // can be started, once it is wanted).
    auto making = std::async(std::launch::async | std::launch::deferred,
                             [&] { return std::make_unique<StagingFolder>(folder(), reaper); });
    std::unique_ptr<StagingFolder> staging;
    std::string staged;
    // Every save of the workbook itself is followed by its close.
    auto written = writeContent(
        [&] {
            if (!staging) // asked again where the records could not be stored
                staging = making.get();
            staged = staging->newContent(fileName());
            return staged;
        },
        true, true);
    std::optional<int> nowHeld;
    try {
        // The first save over the file keeps it, before any of it changes.
        if (identityOfPath(path_) == identity_)
            nowHeld = replaceKeepingIdentity(*staging, path_, lock_->fd(), identity_, reaper, [&] {
                return !std::exchange(replacedOnce_, true) &&
                       keepOriginal(path_, openedAt_, staging->oldContent(), lock_->fd());
            });
    } catch (const std::system_error &) {
        // A write into the file that was undone still changed its time.
        identity_ = identityOfDescriptor(lock_->fd()).value_or(identity_);
        throw;
    }
    if (!nowHeld) {
        // Changed behind our back: both versions are kept.
        takeOwnerAndMode(staged, lock_->fd());
        const std::string copy = moveToTimeStampedName(staged, folder(), fileName(), "conflict");
        modifiable()->setModified(false);
        // The copy holds the edits so far; the next one starts from it.
        if (written)
            edits_.startOver(std::move(*written));
        return {copy};
    }
    const bool renamed = *nowHeld != lock_->fd();
    if (renamed)
        lock_->adopt(*nowHeld);
    identity_ = identityOfDescriptor(lock_->fd()).value_or(FileIdentity{});
    // Until then a crash could bring the old file back; the edits stay
    // unsaved, and the next save renames again.
    if (renamed)
        syncFolderOf(path_);
    // The file is in place: the save stands whatever the office does now.
    try {
        startOverFrom(std::move(written));
        // Told, the office tells every listener of the document, each a
        // round trip, for a flag the close then drops.
        if (thenClosed)
            return {};
        modifiable()->setModified(false);
        if (changeWatch_.is()) {
            // Saved: no recovery copy is needed any longer.
            uno::Reference<util::XModifyBroadcaster>(document_, uno::UNO_QUERY_THROW)
                ->removeModifyListener(changeWatch_);
            changeWatch_.clear();
            lastCopy_.reset();
        }
    } catch (const uno::Exception &) {
        // Gone, or it refused: what the next save starts from is not known.
        edits_.refuse("the office did not take note of the last save");
    }
    return {};
}

std::string Workbook::storeCopyIn(const std::string &folder, Reaper &reaper, bool tell) {
    const StagingFolder staging(folder, reaper);
    const std::string staged = staging.newContent(fileName());
    (void)writeContent([&] { return staged; }, tell); // the workbook's own edits stay to be saved
    ::chmod(staged.c_str(), 0600);
    return folder + "/" + moveToTimeStampedName(staged, folder, fileName(), "recovered");
}

Workbook::RecoveryCopy Workbook::storeRecoveryCopy(Reaper &reaper, bool lastOfAll) {
    if (lastCopy_ && !*changedSinceCopy_ && identityOfPath(lastCopy_->path) == lastCopy_->identity)
        return {lastCopy_->path, true};
    if (!lastOfAll && !changeWatch_.is()) {
        changeWatch_ = new ChangeFlag(changedSinceCopy_);
        uno::Reference<util::XModifyBroadcaster>(document_, uno::UNO_QUERY_THROW)
            ->addModifyListener(changeWatch_);
    }
    *changedSinceCopy_ = false; // before: a change made meanwhile counts
    std::string path;
    try {
        path = storeCopyIn(recoveryFolder(), reaper, true);
    } catch (const std::exception &inRecovery) {
        // Any private place rather than lose the edits.
        std::string elsewhere;
        try {
            elsewhere = privateTemporaryFolder();
            path = storeCopyIn(elsewhere, reaper, false); // one line a copy
        } catch (const std::exception &inTemporary) {
            if (!elsewhere.empty())
                ::rmdir(elsewhere.c_str());
            throw std::runtime_error(std::string(inRecovery.what()) +
                                     "; in the temporary folder: " + inTemporary.what());
        }
    }
    lastCopy_ = LastCopy{path, identityOfPath(path).value_or(FileIdentity{})};
    return {path, false};
}

} // namespace sheetlink
