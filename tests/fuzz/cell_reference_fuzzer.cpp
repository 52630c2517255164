// The cell-reference parser against a second, independent reading of its rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "cells/cell_reference.h"

using sheetlink::CellAddress;

namespace {

constexpr sheetlink::SheetLimits kXls{256, 65536};

std::optional<CellAddress> model(const std::string &text) {
    static const std::regex form("^\\$?([A-Za-z]+)\\$?([0-9]+)$");
    std::smatch match;
    if (text.find('\0') != std::string::npos || !std::regex_match(text, match, form))
        return std::nullopt;
    __int128 column = 0, row = 0;
    for (char c : std::string(match[1])) {
        column = column * 26 + ((c | 0x20) - 'a' + 1);
        if (column > kXls.columns)
            return std::nullopt;
    }
    for (char c : std::string(match[2])) {
        row = row * 10 + (c - '0');
        if (row > kXls.rows)
            return std::nullopt;
    }
    if (row < 1)
        return std::nullopt;
    return CellAddress{int32_t(column - 1), int32_t(row - 1)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (sheetlink::parseCellReference(text, kXls) != model(text)) {
        std::fprintf(stderr, "disagreement on [%s]\n", text.c_str());
        std::abort();
    }
    // Ranges name the same rectangle whichever corner comes first.
    const size_t half = size / 2;
    const std::string a = text.substr(0, half), b = text.substr(half);
    if (sheetlink::parseCellRange(a, b, kXls) != sheetlink::parseCellRange(b, a, kXls))
        std::abort();
    return 0;
}
