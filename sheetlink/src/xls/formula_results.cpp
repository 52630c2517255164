/*
 * Compares the result cached in a FORMULA record with the live one, and builds the bytes that
 * replace it. Both directions rest on the same reading of bytes 6 to 13: a plain double, or a
 * special result marked by 0xFFFF at byte 12. A text lives outside those bytes, in a STRING
 * record, which the last two functions read and write.
 */
#include "xls/formula_results.h"

#include "xls/byte_order.h"

#include <cmath>
#include <cstring>

namespace sheetlink::xls {
namespace {

// The result bytes (6..13 of FORMULA): 0xFFFF in their last two marks a
// special result, its kind in the first: text, truth value, error, empty.
constexpr uint8_t kText = 0, kTruth = 1, kError = 2, kEmpty = 3;
constexpr size_t kLongestText = 4000; // one STRING record, no CONTINUE

bool special(const uint8_t *formula) {
    return read16(formula + 12) == 0xFFFF;
}

} // namespace

bool resultHolds(const CachedResult &cached, const FormulaResult *live) {
    const uint8_t *d = cached.formula;
    // Without a live result the cell shows an error, so a cached error of whatever code holds.
    if (!live)
        return special(d) && d[6] == kError;
    if (const double *number = std::get_if<double>(&live->value)) {
        if (special(d))
            return d[6] == kTruth && double(d[8] != 0) == *number;
        double held = 0;
        std::memcpy(&held, d + 6, sizeof held);
        return held == *number;
    }
    const auto &text = std::get<std::u16string>(live->value);
    if (!special(d))
        return false;
    if (d[6] == kEmpty)
        return text.empty();
    return d[6] == kText && cached.text && *cached.text == text;
}

std::optional<NewResult> resultFor(const CachedResult &cached, const FormulaResult &live) {
    NewResult made;
    if (const double *number = std::get_if<double>(&live.value)) {
        // An infinity or NaN has no exact cached form, and a NaN's top bytes could read as the
        // 0xFFFF mark.
        if (!std::isfinite(*number))
            return std::nullopt;
        bool truth = special(cached.formula) && cached.formula[6] == kTruth;
        // A truth value stays one only for 0 or 1; a live 2 is written as a plain double.
        if (truth && (*number == 0 || *number == 1)) {
            std::memcpy(made.bytes.data(), cached.formula + 6, 8);
            made.bytes[2] = *number == 1 ? 1 : 0;
            return made;
        }
        std::memcpy(made.bytes.data(), number, 8);
        return made;
    }
    const auto &text = std::get<std::u16string>(live.value);
    if (text.size() > kLongestText)
        return std::nullopt;
    made.bytes = {text.empty() ? kEmpty : kText, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!text.empty())
        made.text = text;
    return made;
}

std::optional<std::u16string> stringRecordText(const uint8_t *data, size_t length) {
    if (length < 3)
        return std::nullopt;
    size_t count = read16(data);
    bool wide = data[2] & 0x01;
    // The character count is checked against the length first: 3 wide characters need 3 + 6 = 9
    // bytes.
    if (3 + count * (wide ? 2 : 1) > length)
        return std::nullopt;
    std::u16string text(count, u'\0');
    for (size_t k = 0; k < count; ++k)
        text[k] = wide ? char16_t(read16(data + 3 + 2 * k)) : char16_t(data[3 + k]);
    return text;
}

Bytes stringRecord(const std::u16string &text) {
    Bytes data;
    append16(data, static_cast<uint32_t>(text.size()));
    // The flag 0x01 marks two-byte characters, written even where one byte each would do.
    data.push_back(0x01);
    for (char16_t c : text)
        append16(data, c);
    return data;
}

} // namespace sheetlink::xls
