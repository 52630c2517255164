#include "workbook.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include <com/sun/star/awt/FontDescriptor.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XDevice.hpp>
#include <com/sun/star/awt/XFont.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include "call_watchdog.h"
#include "file_url.h"
#include "random_name.h"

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

// Import filters that turn any text into a sheet; what they read is no
// spreadsheet.
bool isTextImport(const OUString &filter) {
    for (const char *text : {"Text - txt - csv (StarCalc)", "HTML (StarCalc)", "calc_HTML_WebQuery",
                             "Rich Text Format (StarCalc)"})
        if (filter.equalsAscii(text))
            return true;
    return false;
}

// So that nothing is silently dropped when the workbook is written back.
SheetLimits formatLimits(const OUString &filter) {
    if (filter.startsWith("MS Excel 97"))
        return {256, 65536};
    if (filter.startsWith("MS Excel"))
        return {256, 16384};
    return {16384, 1048576};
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

bool syncPath(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

std::unique_ptr<Workbook> Workbook::open(const uno::Reference<frame::XComponentLoader> &loader,
                                         const std::string &absolutePath, bool readOnly,
                                         bool hidden) {
    // A read-only workbook is loaded editable, so that it can be changed in
    // the office, and is simply never written back.
    const auto args =
        properties(property("Hidden", uno::Any(hidden)),
                   property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
                   property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
                   property("Silent", uno::Any(true)));
    uno::Reference<lang::XComponent> component;
    std::error_code unknownSize;
    CallWatchdog::allowForReading(std::filesystem::file_size(absolutePath, unknownSize));
    try {
        component = loader->loadComponentFromURL(fileUrlOf(absolutePath), "_blank", 0, args);
    } catch (const lang::IllegalArgumentException &) {
        return nullptr; // the office could not read it
    } catch (const io::IOException &) {
        return nullptr;
    }
    uno::Reference<sheet::XSpreadsheetDocument> document(component, uno::UNO_QUERY);
    OUString filter;
    if (uno::Reference<frame::XModel> model{component, uno::UNO_QUERY}; model.is())
        for (const auto &arg : model->getArgs())
            if (arg.Name == "FilterName")
                arg.Value >>= filter;
    if (!document.is() || isTextImport(filter)) {
        closeDocument(component);
        return nullptr;
    }

    if (hidden) {
        // Nobody can undo through the library, and every change would keep
        // a copy of what it replaced.
        uno::Reference<beans::XPropertySet>(document, uno::UNO_QUERY_THROW)
            ->setPropertyValue("IsUndoEnabled", uno::Any(false));
    }

    std::unique_ptr<Workbook> workbook(new Workbook);
    workbook->document_ = document;
    workbook->path_ = absolutePath;
    workbook->filterName_ = filter;
    workbook->readOnly_ = readOnly;
    workbook->hidden_ = hidden;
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
    return workbook;
}

Workbook::~Workbook() {
    closeDocument(document_);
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

bool Workbook::saveIfModified(const TemporaryNote &note) {
    if (readOnly_)
        return true;
    uno::Reference<util::XModifiable> modifiable(document_, uno::UNO_QUERY_THROW);
    if (!modifiable->isModified())
        return true;
    if (!storeAtomically(note))
        return false;
    modifiable->setModified(false);
    return true;
}

bool Workbook::storeAtomically(const TemporaryNote &note) {
    struct stat original {};
    const bool hadFile = ::stat(path_.c_str(), &original) == 0;

    // The office writes files of its own beside what it stores, so it
    // stores into a folder of ours in the same place; the finished file is
    // then renamed over the workbook, which is replaced whole or not at all.
    // Named and announced before it exists, so that no moment leaves a
    // folder nobody knows of.
    std::string staging;
    for (int attempt = 0; staging.empty() && attempt < 8; ++attempt) {
        std::string name = folderOf(path_) + "/.sheetlink-save-" + randomHex(8);
        note(&name);
        if (::mkdir(name.c_str(), 0700) == 0)
            staging = name;
        else if (errno != EEXIST)
            break;
    }
    if (staging.empty()) {
        note(nullptr);
        return false;
    }
    const std::string temporary = staging + "/" + std::filesystem::path(path_).filename().string();
    const auto cleanUp = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        note(nullptr);
    };

    bool stored = false;
    try {
        uno::Reference<frame::XStorable> storable(document_, uno::UNO_QUERY_THROW);
        storable->storeToURL(fileUrlOf(temporary),
                             properties(property("FilterName", uno::Any(filterName_)),
                                        property("Overwrite", uno::Any(true))));
        stored = true;
    } catch (const uno::Exception &) {
        // refused, or the office went down while writing
    }
    struct stat written {};
    stored = stored && ::stat(temporary.c_str(), &written) == 0 && written.st_size > 0;
    if (stored && hadFile)
        ::chmod(temporary.c_str(), original.st_mode & 07777);
    stored =
        stored && syncPath(temporary, O_RDONLY) && ::rename(temporary.c_str(), path_.c_str()) == 0;
    cleanUp();
    if (stored)
        syncPath(folderOf(path_), O_RDONLY | O_DIRECTORY);
    return stored;
}

int32_t Workbook::digitWidthTwips(const uno::Reference<uno::XComponentContext> &context) {
    if (digitWidthTwips_ > 0)
        return digitWidthTwips_;
    uno::Reference<style::XStyleFamiliesSupplier> families(document_, uno::UNO_QUERY_THROW);
    uno::Reference<container::XNameAccess> cellStyles(
        families->getStyleFamilies()->getByName("CellStyles"), uno::UNO_QUERY_THROW);
    uno::Reference<beans::XPropertySet> defaultStyle(cellStyles->getByName("Default"),
                                                     uno::UNO_QUERY_THROW);
    awt::FontDescriptor font;
    defaultStyle->getPropertyValue("CharFontName") >>= font.Name;
    float points = 10;
    defaultStyle->getPropertyValue("CharHeight") >>= points;
    // A font as many pixels high as the real one is twips high measures its
    // digits in twips, with no rounding to screen pixels.
    font.Height = sal_Int16(std::lround(points * 20));

    auto device = awt::Toolkit::create(context)->createScreenCompatibleDevice(1, 1);
    const auto widths = device->getFont(font)->getCharWidths(u'0', u'9');
    sal_Int32 widest = 0;
    for (sal_Int16 width : widths)
        widest = std::max<sal_Int32>(widest, width);
    digitWidthTwips_ = widest > 0 ? widest : sal_Int32(std::lround(points * 11));
    return digitWidthTwips_;
}

} // namespace sheetlink
