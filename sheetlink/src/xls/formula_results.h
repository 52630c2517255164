// A FORMULA record's cached result against the live document's: whether it
// still holds, and the bytes that make it hold.
#pragma once

#include "xls/edits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sheetlink::xls {

struct CachedResult {
    const uint8_t *formula = nullptr;     // the FORMULA record's data (20 bytes at least)
    const std::u16string *text = nullptr; // its STRING record's text, if any
};

// Whether the file's result reads as `live` (none: the cell shows an error).
bool resultHolds(const CachedResult &cached, const FormulaResult *live);

// What a FORMULA takes to show `live`: its 8 result bytes and, for a text,
// the STRING record after it. Nothing where that cannot be exact.
struct NewResult {
    std::array<uint8_t, 8> bytes{};
    std::optional<std::u16string> text;
};
std::optional<NewResult> resultFor(const CachedResult &cached, const FormulaResult &live);

// A STRING record's text, and one written for a text.
std::optional<std::u16string> stringRecordText(const uint8_t *data, size_t length);
Bytes stringRecord(const std::u16string &text);

} // namespace sheetlink::xls
