#include "cells/digit_width.h"

#include <algorithm>
#include <cmath>

#include <com/sun/star/awt/FontDescriptor.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XDevice.hpp>
#include <com/sun/star/awt/XFont.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>

using namespace css;

namespace sheetlink {

int32_t widestDigitTwips(const uno::Reference<uno::XComponentContext> &office,
                         const uno::Reference<sheet::XSpreadsheetDocument> &document) {
    uno::Reference<style::XStyleFamiliesSupplier> families(document, uno::UNO_QUERY_THROW);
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

    auto device = awt::Toolkit::create(office)->createScreenCompatibleDevice(1, 1);
    const auto widths = device->getFont(font)->getCharWidths(u'0', u'9');
    sal_Int32 widest = 0;
    for (sal_Int16 width : widths)
        widest = std::max<sal_Int32>(widest, width);
    return widest > 0 ? widest : sal_Int32(std::lround(points * 11));
}

} // namespace sheetlink
