// One open workbook in the office.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "cell_reference.h"
#include "range_cursor.h"
#include "reaper.h"

namespace sheetlink {

class Workbook {
public:
    // Loads a spreadsheet file with no macro run and no link updated;
    // a read-only one is never written back.
    // Nothing when the file holds no spreadsheet the office can read.
    static std::unique_ptr<Workbook> open(const css::uno::Reference<css::frame::XComponentLoader> &,
                                          const css::uno::Reference<css::uno::XComponentContext> &,
                                          const std::string &absolutePath, bool readOnly,
                                          bool hidden);
    ~Workbook(); // closes it without saving

    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Writes it back, in its own format, when editable and modified. The file
    // is replaced whole or not at all; `reaper` is told of the temporary file.
    bool saveIfModified(Reaper &reaper);

    // The cursor of a sheet, made at first use; null for an index out of range.
    RangeCursor *cursor(int32_t index);
    // Opened read-only: changed in the office only, never written back.
    bool readOnly() const { return readOnly_; }
    // What both the office and the file format can hold.
    SheetLimits limits() const { return limits_; }
    const css::uno::Reference<css::sheet::XSpreadsheetDocument> &document() const {
        return document_;
    }
    // Width of the widest digit of the default font, in twips: the unit of
    // column widths in characters.
    int32_t digitWidthTwips();

private:
    Workbook() = default;
    bool storeAtomically(Reaper &reaper);

    css::uno::Reference<css::uno::XComponentContext> officeContext_;
    css::uno::Reference<css::sheet::XSpreadsheetDocument> document_;
    std::vector<css::uno::Reference<css::sheet::XSpreadsheet>> sheets_;
    std::vector<std::unique_ptr<RangeCursor>> cursors_;
    std::string path_;
    rtl::OUString filterName_;
    bool readOnly_ = false;
    bool hidden_ = true;
    SheetLimits limits_;
    int32_t digitWidthTwips_ = 0;
};

} // namespace sheetlink
