#include "workbook/document_state.h"

#include <vector>

#include <com/sun/star/beans/PropertyState.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/FilterOptionsRequest.hpp>
#include <com/sun/star/document/XInteractionFilterOptions.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/XProtectable.hpp>

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// ErrCode's own mark of a warning, as the office's error codes carry it.
constexpr sal_uInt32 kWarning = 0x80000000;

template <typename Continuation>
bool choose(const uno::Sequence<uno::Reference<task::XInteractionContinuation>> &continuations) {
    for (const auto &continuation : continuations)
        if (uno::Reference<Continuation>(continuation, uno::UNO_QUERY).is()) {
            continuation->select();
            return true;
        }
    return false;
}

uno::Reference<beans::XPropertySet> settingsOf(const uno::Reference<frame::XModel> &document) {
    uno::Reference<lang::XMultiServiceFactory> factory(document, uno::UNO_QUERY_THROW);
    return uno::Reference<beans::XPropertySet>(
        factory->createInstance("com.sun.star.document.Settings"), uno::UNO_QUERY_THROW);
}

bool isReadOnly(const uno::Reference<frame::XModel> &document) {
    return uno::Reference<frame::XStorable>(document, uno::UNO_QUERY_THROW)->isReadonly();
}

std::string utf8(const OUString &text) {
    return OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr();
}

} // namespace

void LoadQuestions::handle(const uno::Reference<task::XInteractionRequest> &request) {
    try {
        const uno::Any question = request->getRequest();
        const auto continuations = request->getContinuations();
        if (task::PasswordRequest password; question >>= password) {
            askedForPassword_ = true;
            choose<task::XInteractionAbort>(continuations);
            return;
        }
        if (document::FilterOptionsRequest options; question >>= options) {
            for (const auto &continuation : continuations)
                if (uno::Reference<document::XInteractionFilterOptions> keep{continuation,
                                                                             uno::UNO_QUERY};
                    keep.is()) {
                    keep->setFilterOptions(options.rProperties);
                    keep->select();
                    return;
                }
        }
        if (task::ErrorCodeRequest error; (question >>= error) &&
                                          (sal_uInt32(error.ErrCode) & kWarning) != 0 &&
                                          choose<task::XInteractionApprove>(continuations))
            return;
        choose<task::XInteractionAbort>(continuations);
    } catch (const uno::Exception &) {
        // unanswered, the office gives up on its own
    }
}

bool asksPasswordToModify(const uno::Reference<frame::XModel> &document) {
    const auto settings = settingsOf(document);
    // A hash in the binary formats of other offices, an algorithm's
    // parameters in the others.
    sal_Int32 hash = 0;
    uno::Sequence<beans::PropertyValue> info;
    settings->getPropertyValue("ModifyPasswordHash") >>= hash;
    settings->getPropertyValue("ModifyPasswordInfo") >>= info;
    return hash != 0 || info.hasElements();
}

bool makeEditable(const uno::Reference<uno::XComponentContext> &context,
                  const uno::Reference<frame::XModel> &document) {
    if (!isReadOnly(document))
        return true;
    if (asksPasswordToModify(document))
        return false;
    // The office marks the file itself read-only as it loads (that is what
    // a recommendation becomes), and reloading it from the file would mark
    // it again. Told it is not, the document keeps only the read-only view,
    // which "Edit Document" lifts without a reload.
    std::vector<beans::PropertyValue> args;
    for (const auto &arg : document->getArgs())
        if (arg.Name != "ReadOnly")
            args.push_back(arg);
    args.emplace_back("ReadOnly", 0, uno::Any(false), beans::PropertyState_DIRECT_VALUE);
    document->attachResource(document->getURL(), uno::Sequence<beans::PropertyValue>(
                                                     args.data(), sal_Int32(args.size())));
    const auto controller = document->getCurrentController();
    if (isReadOnly(document) && controller.is()) {
        uno::Reference<frame::XDispatchProvider> frame(controller->getFrame(), uno::UNO_QUERY);
        if (frame.is())
            frame::DispatchHelper::create(context)->executeDispatch(frame, ".uno:EditDoc", "", 0,
                                                                    {});
    }
    return !isReadOnly(document);
}

bool isProtectedSheet(const uno::Reference<sheet::XSpreadsheet> &sheet) {
    return uno::Reference<util::XProtectable>(sheet, uno::UNO_QUERY_THROW)->isProtected();
}

bool hasLockedCells(const uno::Reference<beans::XPropertySet> &range) {
    // Of cells locked and not, the range shows no one value.
    if (uno::Reference<beans::XPropertyState>(range, uno::UNO_QUERY_THROW)
            ->getPropertyState("CellProtection") == beans::PropertyState_AMBIGUOUS_VALUE)
        return true;
    util::CellProtection protection;
    range->getPropertyValue("CellProtection") >>= protection;
    return protection.IsLocked;
}

std::string protectedSheetReason(const uno::Reference<sheet::XSpreadsheet> &sheet,
                                 int32_t sheetIndex) {
    return "sheet " + std::to_string(sheetIndex) + " (\"" +
           utf8(uno::Reference<container::XNamed>(sheet, uno::UNO_QUERY_THROW)->getName()) +
           "\") is protected";
}

std::optional<std::string> whyChangesAreRefused(const uno::Reference<frame::XModel> &document,
                                                int32_t sheetIndex) {
    try {
        if (isReadOnly(document))
            return asksPasswordToModify(document)
                       ? "the workbook is read-only in the office: it may be changed only with "
                         "its password to modify"
                       : "the workbook is read-only in the office";
        uno::Reference<sheet::XSpreadsheetDocument> spreadsheets(document, uno::UNO_QUERY_THROW);
        uno::Reference<container::XIndexAccess> sheets(spreadsheets->getSheets(),
                                                       uno::UNO_QUERY_THROW);
        uno::Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(sheetIndex),
                                                  uno::UNO_QUERY_THROW);
        if (isProtectedSheet(sheet))
            return protectedSheetReason(sheet, sheetIndex);
    } catch (const uno::Exception &) {
        // gone, or no longer the document it was
    }
    return std::nullopt;
}

} // namespace sheetlink
