#include "workbook/workbook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetAnnotationsSupplier.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include "cells/digit_width.h"
#include "failure/refusal.h"
#include "office/call_watchdog.h"
#include "office/dispose_flag.h"
#include "office/file_url.h"
#include "workbook/document_state.h"
#include "workbook/file_formats.h"
#include "workbook/load_arguments.h"
#include "workbook/posix_file.h"
#include "workbook/save_by_records.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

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

// An OLE compound file, as BIFF8 workbooks are.
bool isCompoundFile(int fd) {
    static const unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char start[sizeof kSignature] = {};
    return ::pread(fd, start, sizeof start, 0) == ssize_t(sizeof start) &&
           std::equal(start, start + sizeof start, kSignature);
}

bool isBiff8(const OUString &filter) {
    return filter == "MS Excel 97" || filter == "MS Excel 97 Vorlage/Template";
}

// What the office made of the file it was asked to load.
struct Loaded {
    uno::Reference<lang::XComponent> component;
    uno::Reference<sheet::XSpreadsheetDocument> document; // none: no spreadsheet
    uno::Reference<frame::XModel> model;
    OUString filter;
    bool askedForPassword = false;
};

// Loads the file with no macro run, no link updated and no question
// answered. A read-only workbook is loaded editable too, so that it can be
// changed in the office, and is simply never written back.
Loaded load(const uno::Reference<frame::XComponentLoader> &loader, const std::string &absolutePath,
            bool hidden) {
    const rtl::Reference<LoadQuestions> questions(new LoadQuestions);
    const auto args =
        properties(property("Hidden", uno::Any(hidden)),
                   property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
                   property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
                   property("Silent", uno::Any(true)),
                   property("InteractionHandler",
                            uno::Any(uno::Reference<task::XInteractionHandler>(questions.get()))));
    Loaded loaded;
    std::error_code unknownSize;
    CallWatchdog::allowForReading(std::filesystem::file_size(absolutePath, unknownSize));
    try {
        loaded.component = loader->loadComponentFromURL(fileUrlOf(absolutePath), "_blank", 0, args);
    } catch (const lang::IllegalArgumentException &) {
        // the office could not read it
    } catch (const io::IOException &) {
    }
    loaded.askedForPassword = questions->askedForPassword();
    loaded.document.set(loaded.component, uno::UNO_QUERY);
    loaded.model.set(loaded.component, uno::UNO_QUERY);
    if (loaded.model.is())
        for (const auto &arg : loaded.model->getArgs())
            if (arg.Name == "FilterName")
                arg.Value >>= loaded.filter;
    return loaded;
}

// Whether the library can work on what was loaded as asked (`forEditing`):
// false when the office read no spreadsheet; a Refusal where it cannot be
// read or edited as asked. Either way the document is closed.
bool workable(const uno::Reference<uno::XComponentContext> &context, const Loaded &loaded,
              const std::string &name, bool forEditing) {
    if (!loaded.component.is() && loaded.askedForPassword)
        throw Refusal(name + " is encrypted with a password, which the library cannot give");
    const auto refuse = [&](const std::string &why) {
        closeDocument(loaded.component);
        throw Refusal(why);
    };
    if (!loaded.document.is()) {
        closeDocument(loaded.component);
        return false;
    }
    if (isTextImport(loaded.filter))
        refuse(name + " is not a spreadsheet: the office would read it only as text");
    // Found now, not when the edits are to be saved.
    if (forEditing && !officeCanWrite(context, loaded.filter))
        refuse("the office can read " + name + " (" +
               OUStringToOString(loaded.filter, RTL_TEXTENCODING_UTF8).getStr() +
               ") but cannot write it");
    // The office opens a workbook that recommends read-only as read-only
    // even when asked to edit it. The operator asked to edit, and it is a
    // recommendation only; one opened read-only is made editable too, as
    // it was loaded. A password to modify still keeps it read-only.
    if (!makeEditable(context, loaded.model) && forEditing)
        refuse(asksPasswordToModify(loaded.model)
                   ? name + " may be edited only with its password to modify, which the library "
                            "cannot give"
                   : "the office opens " + name + " only read-only");
    return true;
}

// The limits of the workbook's format, and of the office's sheet.
SheetLimits limitsOf(const OUString &filter,
                     const std::vector<uno::Reference<sheet::XSpreadsheet>> &sheets) {
    SheetLimits limits = formatLimits(filter);
    if (!sheets.empty()) {
        uno::Reference<sheet::XCellRangeAddressable> whole(sheets[0], uno::UNO_QUERY_THROW);
        const auto extent = whole->getRangeAddress();
        limits.columns = std::min(limits.columns, extent.EndColumn + 1);
        limits.rows = std::min(limits.rows, extent.EndRow + 1);
    }
    return limits;
}

} // namespace

std::unique_ptr<Workbook> Workbook::open(const uno::Reference<uno::XComponentContext> &context,
                                         const uno::Reference<frame::XComponentLoader> &loader,
                                         const std::string &absolutePath,
                                         std::shared_ptr<WorkbookLock> lock, bool hidden) {
    // Before loading: a change made while the office reads is a change too.
    const auto identity = lock ? identityOfDescriptor(lock->fd()) : identityOfPath(absolutePath);
    if (!identity)
        return nullptr;
    // Read under the lock and after the identity: a change after this is
    // found before a save replaces the file.
    std::optional<xls::Bytes> opened;
    if (lock && isCompoundFile(lock->fd()))
        opened = readWhole(lock->fd());
    const Loaded loaded = load(loader, absolutePath, hidden);
    if (!workable(context, loaded, std::filesystem::path(absolutePath).filename().string(),
                  lock != nullptr))
        return nullptr;
    std::unique_ptr<Workbook> workbook(new Workbook);
    workbook->officeContext_ = context;
    workbook->path_ = absolutePath;
    workbook->lock_ = std::move(lock);
    workbook->identity_ = *identity;
    workbook->hidden_ = hidden;
    workbook->openedAt_ = std::time(nullptr);
    workbook->build(loaded.component, loaded.filter, std::move(opened));
    return workbook;
}

void Workbook::build(const uno::Reference<lang::XComponent> &component, const OUString &filter,
                     std::optional<xls::Bytes> opened) {
    const uno::Reference<sheet::XSpreadsheetDocument> document(component, uno::UNO_QUERY_THROW);
    if (hidden_) {
        // Nobody can undo through the library, and every change would keep
        // a copy of what it replaced.
        uno::Reference<beans::XPropertySet>(document, uno::UNO_QUERY_THROW)
            ->setPropertyValue("IsUndoEnabled", uno::Any(false));
    }
    document_ = document; // closed with the workbook from now on
    filterName_ = filter;
    sheetsByName_ = document_->getSheets();
    uno::Reference<container::XIndexAccess> sheets(sheetsByName_, uno::UNO_QUERY_THROW);
    for (sal_Int32 i = 0, count = sheets->getCount(); i < count; ++i)
        sheets_.emplace_back(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
    // Watched unseen too: whatever reaches the office's pipe can change it,
    // and a change the calls did not make is one the records do not hold.
    if (opened && isBiff8(filter)) {
        edits_.keep(std::move(*opened), document_);
        edits_.keepFormulaResults(readFormulaResults(sheets_));
    }
    component->addEventListener(new DisposeFlag(closed_));
    if (lock_ && ::fstat(lock_->fd(), &officeSave_->original) == 0)
        uno::Reference<document::XDocumentEventBroadcaster>(component, uno::UNO_QUERY_THROW)
            ->addDocumentEventListener(new OfficeSaveWatch(path_, officeSave_));
    limits_ = limitsOf(filter, sheets_);
    cursors_.resize(sheets_.size());
    protected_.resize(sheets_.size());
    hasNotes_.resize(sheets_.size());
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

std::string Workbook::folder() const {
    return std::filesystem::path(path_).parent_path().string();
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
    edits_.refuse("it was saved at the office's window");
}

void Workbook::refuseRecordsForNotesIn(int32_t index, const CellRange &range) {
    RangeCursor *at = cursor(index);
    if (!at || edits_.whyNot())
        return;
    // Notes come only from the file or the office's window, which the save
    // by records never follows anyway: a sheet without is asked once.
    auto &known = hasNotes_[size_t(index)];
    if (!known)
        known =
            uno::Reference<container::XIndexAccess>(
                uno::Reference<sheet::XSheetAnnotationsSupplier>(at->sheet(), uno::UNO_QUERY_THROW)
                    ->getAnnotations(),
                uno::UNO_QUERY_THROW)
                ->getCount() > 0;
    if (!*known)
        return;
    at->moveTo(range);
    if (at->query()->queryContentCells(sheet::CellFlags::ANNOTATION)->getCount() > 0)
        edits_.refuse("a fill cleared notes, which a save by records does not remove");
}

int32_t Workbook::digitWidthTwips() {
    if (digitWidthTwips_ <= 0)
        digitWidthTwips_ = widestDigitTwips(officeContext_, document_);
    return digitWidthTwips_;
}

} // namespace sheetlink
