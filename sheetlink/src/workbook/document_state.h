// What the office knows of a document's state that decides whether it can
// be changed: encryption, a password to modify, read-only, protected sheets.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/implbase1.hxx>

namespace sheetlink {

// Answers the office's questions while a document loads as an unseen office
// does on its own (warnings taken, the default import options kept,
// everything else declined), so that no dialog ever waits for an answer.
// A password is never given; that one was asked for is noted.
class LoadQuestions : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest> &) override;
    bool askedForPassword() const { return askedForPassword_; }

private:
    std::atomic<bool> askedForPassword_{false};
};

// True when the document may be changed only after its password to modify
// is given.
bool asksPasswordToModify(const css::uno::Reference<css::frame::XModel> &document);

// Lifts the read-only state the office puts on a document that only
// recommends it, as the office's own "Edit Document" does; a document with
// a password to modify keeps it. True when the document can be changed.
bool makeEditable(const css::uno::Reference<css::uno::XComponentContext> &,
                  const css::uno::Reference<css::frame::XModel> &document);

bool isProtectedSheet(const css::uno::Reference<css::sheet::XSpreadsheet> &);
// True when some cell of the range the properties are of is locked, which
// a protected sheet keeps as it is.
bool hasLockedCells(const css::uno::Reference<css::beans::XPropertySet> &range);
// "sheet 0 ("Sheet1") is protected", for the sheet of that index.
std::string protectedSheetReason(const css::uno::Reference<css::sheet::XSpreadsheet> &,
                                 int32_t sheetIndex);

// Why the office refuses changes to sheet `sheetIndex` (or to the whole
// document), in words; nothing when its state does not explain it, or the
// office cannot be asked.
std::optional<std::string> whyChangesAreRefused(const css::uno::Reference<css::frame::XModel> &,
                                                int32_t sheetIndex);

} // namespace sheetlink
