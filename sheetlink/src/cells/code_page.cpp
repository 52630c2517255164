#include "cells/code_page.h"

#include <vector>

#include "cells/code_page_949.h"

namespace sheetlink {

std::optional<rtl::OUString> decodeCp949(const char *bytes) {
    if (!bytes)
        return std::nullopt;
    const auto text = cp949::decode(bytes);
    if (!text)
        return std::nullopt;
    const std::vector<sal_Unicode> units(text->begin(), text->end());
    return rtl::OUString(units.data(), sal_Int32(units.size()));
}

std::string encodeCp949(const rtl::OUString &text) {
    return cp949::encodeReplacing(std::u16string(text.getStr(), text.getStr() + text.getLength()));
}

} // namespace sheetlink
