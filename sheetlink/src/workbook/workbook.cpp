#include "workbook/workbook.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XModifyBroadcaster.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include "cells/digit_width.h"
#include "failure/refusal.h"
#include "office/call_watchdog.h"
#include "office/dispose_flag.h"
#include "office/file_url.h"
#include "workbook/document_state.h"
#include "workbook/file_formats.h"
#include "workbook/file_replacement.h"
#include "workbook/originals.h"
#include "workbook/posix_file.h"
#include "workbook/recovery.h"
#include "workbook/staging_folder.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

beans::PropertyValue property(const char *name, const uno::Any &value) {
    return beans::PropertyValue(OUString::createFromAscii(name), 0, value,
                                beans::PropertyState_DIRECT_VALUE);
}

template <typename... Values> uno::Sequence<beans::PropertyValue> properties(Values... values) {
    const beans::PropertyValue list[] = {values...};
    return uno::Sequence<beans::PropertyValue>(list, sal_Int32(sizeof...(values)));
}

void closeDocument(const uno::Reference<uno::XInterface> &document) {
    try {
        uno::Reference<util::XCloseable> closeable(document, uno::UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else if (uno::Reference<lang::XComponent> component{document, uno::UNO_QUERY};
                 component.is())
            component->dispose();
    } catch (const uno::Exception &) {
        // the office is going or gone; nothing left to close
    }
}

std::string folderOf(const std::string &path) {
    return std::filesystem::path(path).parent_path().string();
}

// Told by the office when it has saved the document itself. A file it wrote
// in place of the workbook is locked at once, on the office's thread, so
// that no other editor can take it before our next call.
class OfficeSaveWatch : public cppu::WeakImplHelper1<document::XDocumentEventListener> {
public:
    OfficeSaveWatch(std::string path, std::shared_ptr<OfficeSave> save)
        : path_(std::move(path)), save_(std::move(save)) {}

    void SAL_CALL documentEventOccured(const document::DocumentEvent &event) override {
        if (event.EventName != "OnSaveDone")
            return;
        try {
            std::unique_ptr<WorkbookLock> lock;
            try {
                lock = WorkbookLock::take(path_);
            } catch (const Refusal &) {
                // written into the file we hold, or gone to another editor
            }
            if (lock) {
                // The office gives a file it makes its own owner: root's, say,
                // for a user's workbook.
                (void)giveOwner(save_->original, lock->fd());
                (void)giveMode(save_->original, lock->fd());
            }
            const auto written = lock ? identityOfDescriptor(lock->fd()) : identityOfPath(path_);
            const std::lock_guard guard(save_->mutex);
            save_->written = written;
            save_->lock = std::move(lock);
        } catch (...) {
            // nothing may be thrown back into the office
        }
    }
    void SAL_CALL disposing(const lang::EventObject &) override {}

private:
    std::string path_;
    std::shared_ptr<OfficeSave> save_;
};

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

} // namespace

std::unique_ptr<Workbook> Workbook::open(const uno::Reference<uno::XComponentContext> &context,
                                         const uno::Reference<frame::XComponentLoader> &loader,
                                         const std::string &absolutePath,
                                         std::shared_ptr<WorkbookLock> lock, bool hidden) {
    // Before loading: a change made while the office reads is a change too.
    const auto identity = lock ? identityOfDescriptor(lock->fd()) : identityOfPath(absolutePath);
    if (!identity)
        return nullptr;
    // A read-only workbook is loaded editable, so that it can be changed in
    // the office, and is simply never written back.
    const rtl::Reference<LoadQuestions> questions(new LoadQuestions);
    const auto args =
        properties(property("Hidden", uno::Any(hidden)),
                   property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
                   property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
                   property("Silent", uno::Any(true)),
                   property("InteractionHandler",
                            uno::Any(uno::Reference<task::XInteractionHandler>(questions.get()))));
    const std::string name = std::filesystem::path(absolutePath).filename().string();
    uno::Reference<lang::XComponent> component;
    std::error_code unknownSize;
    CallWatchdog::allowForReading(std::filesystem::file_size(absolutePath, unknownSize));
    try {
        component = loader->loadComponentFromURL(fileUrlOf(absolutePath), "_blank", 0, args);
    } catch (const lang::IllegalArgumentException &) {
        // the office could not read it
    } catch (const io::IOException &) {
    }
    if (!component.is() && questions->askedForPassword())
        throw Refusal(name + " is encrypted with a password, which the library cannot give");
    uno::Reference<sheet::XSpreadsheetDocument> document(component, uno::UNO_QUERY);
    uno::Reference<frame::XModel> model(component, uno::UNO_QUERY);
    OUString filter;
    if (model.is())
        for (const auto &arg : model->getArgs())
            if (arg.Name == "FilterName")
                arg.Value >>= filter;
    if (!document.is()) {
        closeDocument(component);
        return nullptr;
    }
    if (isTextImport(filter)) {
        closeDocument(component);
        throw Refusal(name + " is not a spreadsheet: the office would read it only as text");
    }
    // Found now, not when the edits are to be saved.
    if (lock && !officeCanWrite(context, filter)) {
        closeDocument(component);
        throw Refusal("the office can read " + name + " (" +
                      OUStringToOString(filter, RTL_TEXTENCODING_UTF8).getStr() +
                      ") but cannot write it");
    }
    // The office opens a workbook that recommends read-only as read-only
    // even when asked to edit it. The operator asked to edit, and it is a
    // recommendation only; one opened read-only is made editable too, as
    // above. A password to modify still keeps it read-only.
    if (!makeEditable(context, model) && lock) {
        const bool password = asksPasswordToModify(model);
        closeDocument(component);
        throw Refusal(password ? name + " may be edited only with its password to modify, which "
                                        "the library cannot give"
                               : "the office opens " + name + " only read-only");
    }

    if (hidden) {
        // Nobody can undo through the library, and every change would keep
        // a copy of what it replaced.
        uno::Reference<beans::XPropertySet>(document, uno::UNO_QUERY_THROW)
            ->setPropertyValue("IsUndoEnabled", uno::Any(false));
    }

    std::unique_ptr<Workbook> workbook(new Workbook);
    workbook->officeContext_ = context;
    workbook->document_ = document;
    workbook->path_ = absolutePath;
    workbook->filterName_ = filter;
    workbook->lock_ = std::move(lock);
    workbook->identity_ = *identity;
    workbook->hidden_ = hidden;
    workbook->openedAt_ = std::time(nullptr);
    component->addEventListener(new DisposeFlag(workbook->closed_));
    if (workbook->lock_ && ::fstat(workbook->lock_->fd(), &workbook->officeSave_->original) == 0)
        uno::Reference<document::XDocumentEventBroadcaster>(component, uno::UNO_QUERY_THROW)
            ->addDocumentEventListener(new OfficeSaveWatch(absolutePath, workbook->officeSave_));
    uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
    const sal_Int32 count = sheets->getCount();
    for (sal_Int32 i = 0; i < count; ++i)
        workbook->sheets_.emplace_back(sheets->getByIndex(i), uno::UNO_QUERY_THROW);

    SheetLimits limits = formatLimits(filter);
    if (!workbook->sheets_.empty()) {
        uno::Reference<sheet::XCellRangeAddressable> whole(workbook->sheets_[0],
                                                           uno::UNO_QUERY_THROW);
        const auto extent = whole->getRangeAddress();
        limits.columns = std::min(limits.columns, extent.EndColumn + 1);
        limits.rows = std::min(limits.rows, extent.EndRow + 1);
    }
    workbook->limits_ = limits;
    workbook->cursors_.resize(workbook->sheets_.size());
    workbook->protected_.resize(workbook->sheets_.size());
    return workbook;
}

Workbook::~Workbook() {
    closeDocument(document_);
    // The office may hold its listener a while longer; the lock goes now.
    const std::lock_guard guard(officeSave_->mutex);
    officeSave_->lock.reset();
}

RangeCursor *Workbook::cursor(int32_t index) {
    if (index < 0 || size_t(index) >= sheets_.size())
        return nullptr;
    auto &cursor = cursors_[size_t(index)];
    if (!cursor)
        // In a window the operator may edit the sheet too.
        cursor =
            std::make_unique<RangeCursor>(document_, sheets_[size_t(index)], limits_, !hidden_);
    return cursor.get();
}

std::optional<std::string> Workbook::whyLocked(int32_t index, const CellRange &range) {
    RangeCursor *at = cursor(index);
    if (!at)
        return std::nullopt;
    auto &known = protected_[size_t(index)];
    const bool isProtected = known ? *known : isProtectedSheet(at->sheet());
    if (hidden_)
        known = isProtected;
    if (!isProtected || !hasLockedCells(at->properties(range)))
        return std::nullopt;
    return protectedSheetReason(at->sheet(), index);
}

std::string Workbook::fileName() const {
    return std::filesystem::path(path_).filename().string();
}

void Workbook::takeOverOfficeSave() {
    std::optional<FileIdentity> written;
    std::unique_ptr<WorkbookLock> lock;
    {
        const std::lock_guard guard(officeSave_->mutex);
        written = std::exchange(officeSave_->written, std::nullopt);
        lock = std::move(officeSave_->lock);
    }
    // Only what is still there as the office left it: a later change is
    // someone else's.
    if (!written || !lock_ || identityOfPath(path_) != *written)
        return;
    if (lock)
        lock_ = std::move(lock);
    else if (identityOfDescriptor(lock_->fd()).value_or(FileIdentity{}).inode != written->inode)
        return; // a new file that another editor holds
    identity_ = *written;
}

bool Workbook::hasUnsavedEdits() {
    if (!lock_ || closedInOffice())
        return false;
    uno::Reference<util::XModifiable> modifiable(document_, uno::UNO_QUERY_THROW);
    return modifiable->isModified();
}

void Workbook::storeTo(const std::string &path) {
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
    const Descriptor written(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (written.get() < 0 || ::fstat(written.get(), &status) != 0 || status.st_size == 0)
        throw std::runtime_error("the office wrote nothing");
    if (::fsync(written.get()) != 0)
        throwErrno("sync");
}

Workbook::SaveResult Workbook::saveIfModified(Reaper &reaper) {
    if (!hasUnsavedEdits())
        return {Saved::Yes, {}};
    try {
        StagingFolder staging(folderOf(path_), reaper);
        const std::string staged = staging.newContent(fileName());
        storeTo(staged);
        int nowHeld = lock_->fd();
        try {
            if (identityOfPath(path_) != identity_)
                throw ChangedOnDisk();
            nowHeld = replaceKeepingIdentity(staging, path_, lock_->fd(), identity_, reaper);
        } catch (const ChangedOnDisk &) {
            // Changed behind our back: both versions are kept.
            takeOwnerAndMode(staged, lock_->fd());
            const std::string copy =
                moveToTimeStampedName(staged, folderOf(path_), fileName(), "conflict");
            uno::Reference<util::XModifiable>(document_, uno::UNO_QUERY_THROW)->setModified(false);
            return {Saved::Conflict, copy};
        } catch (const std::system_error &) {
            // A write into the file that was undone still changed its time.
            identity_ = identityOfDescriptor(lock_->fd()).value_or(identity_);
            throw;
        }
        if (!std::exchange(replacedOnce_, true))
            keepOriginal(fileName(), openedAt_, staging.oldContent(),
                         nowHeld != lock_->fd() ? lock_->fd() : -1);
        const bool renamed = nowHeld != lock_->fd();
        if (renamed)
            lock_->adopt(nowHeld);
        identity_ = identityOfDescriptor(lock_->fd()).value_or(FileIdentity{});
        // Until then a crash could bring the old file back; the edits stay
        // unsaved, and the next save renames again.
        if (renamed)
            syncFolderOf(path_);
    } catch (const std::exception &failure) {
        return {Saved::Failed, failure.what()};
    }
    uno::Reference<util::XModifiable>(document_, uno::UNO_QUERY_THROW)->setModified(false);
    if (changeWatch_.is()) {
        // Saved: no recovery copy is needed any longer.
        uno::Reference<util::XModifyBroadcaster>(document_, uno::UNO_QUERY_THROW)
            ->removeModifyListener(changeWatch_);
        changeWatch_.clear();
        lastCopy_.reset();
    }
    return {Saved::Yes, {}};
}

std::string Workbook::storeCopyIn(const std::string &folder, Reaper &reaper) {
    const StagingFolder staging(folder, reaper);
    const std::string staged = staging.newContent(fileName());
    storeTo(staged);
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
        path = storeCopyIn(recoveryFolder(), reaper);
    } catch (const std::exception &inRecovery) {
        // Any private place rather than lose the edits.
        std::string elsewhere;
        try {
            elsewhere = privateTemporaryFolder();
            path = storeCopyIn(elsewhere, reaper);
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

int32_t Workbook::digitWidthTwips() {
    if (digitWidthTwips_ <= 0)
        digitWidthTwips_ = widestDigitTwips(officeContext_, document_);
    return digitWidthTwips_;
}

} // namespace sheetlink
