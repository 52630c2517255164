#include "workbook/file_formats.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

// SfxFilterFlags::EXPORT of the office's filter configuration.
constexpr sal_Int32 kFilterCanExport = 0x2;

} // namespace

bool isTextImport(const OUString &filter) {
    for (const char *text : {"Text - txt - csv (StarCalc)", "HTML (StarCalc)", "calc_HTML_WebQuery",
                             "Rich Text Format (StarCalc)"})
        if (filter.equalsAscii(text))
            return true;
    return false;
}

SheetLimits formatLimits(const OUString &filter) {
    if (filter.startsWith("MS Excel 97"))
        return {256, 65536};
    if (filter.startsWith("MS Excel"))
        return {256, 16384};
    return {16384, 1048576};
}

bool officeCanWrite(const uno::Reference<uno::XComponentContext> &context, const OUString &filter) {
    uno::Reference<container::XNameAccess> filters(
        context->getServiceManager()->createInstanceWithContext(
            "com.sun.star.document.FilterFactory", context),
        uno::UNO_QUERY_THROW);
    uno::Sequence<beans::PropertyValue> settings;
    if (!filters->hasByName(filter) || !(filters->getByName(filter) >>= settings))
        return false;
    for (const auto &setting : settings)
        if (sal_Int32 flags = 0; setting.Name == "Flags" && (setting.Value >>= flags))
            return (flags & kFilterCanExport) != 0;
    return false;
}

} // namespace sheetlink
