#include "code_page.h"

#include <cstring>

#include <rtl/string.hxx>
#include <rtl/textcvt.h>

namespace sheetlink {

std::optional<rtl::OUString> decodeCp949(const char *bytes) {
    if (!bytes)
        return std::nullopt;
    rtl_uString *target = nullptr;
    const bool ok = rtl_convertStringToUString(
        &target, bytes, sal_Int32(std::strlen(bytes)), RTL_TEXTENCODING_MS_949,
        RTL_TEXTTOUNICODE_FLAGS_UNDEFINED_ERROR | RTL_TEXTTOUNICODE_FLAGS_MBUNDEFINED_ERROR |
            RTL_TEXTTOUNICODE_FLAGS_INVALID_ERROR);
    if (!target)
        return std::nullopt;
    rtl::OUString text(target, SAL_NO_ACQUIRE);
    if (!ok)
        return std::nullopt;
    return text;
}

std::string encodeCp949(const rtl::OUString &text) {
    rtl::OString bytes;
    text.convertToString(&bytes, RTL_TEXTENCODING_MS_949,
                         RTL_UNICODETOTEXT_FLAGS_UNDEFINED_QUESTIONMARK |
                             RTL_UNICODETOTEXT_FLAGS_INVALID_QUESTIONMARK);
    return std::string(bytes.getStr(), size_t(bytes.getLength()));
}

} // namespace sheetlink
