// ParseIntegerField against a second, independent reading of its rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "Exception.h"
#include "ParseIntegerField.h"

namespace {

// The rule, read with a regular expression and wide arithmetic.
std::optional<int32_t> model(const std::string &text) {
    static const std::regex form("^ *([+-]?)(\\$|0[xX]|[xX])?([0-9A-Fa-f]+)$");
    std::smatch match;
    if (text.find('\0') != std::string::npos || !std::regex_match(text, match, form))
        return std::nullopt;
    const bool negative = match[1] == "-";
    const bool hex = match[2].matched;
    const std::string digits = match[3];
    __int128 value = 0;
    for (char c : digits) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (!hex && digit > 9)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        if (value > (__int128(1) << 40))
            return std::nullopt;
    }
    if (hex) {
        if (value > 0xFFFFFFFF)
            return std::nullopt;
        uint32_t bits = uint32_t(value);
        return int32_t(negative ? 0u - bits : bits);
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return int32_t(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::optional<int32_t> parsed;
    try {
        parsed = ParseIntegerField(text);
    } catch (const EConvertError &error) {
        if (error.Message() != "'" + text + "' is not a valid integer value")
            std::abort();
    }
    if (parsed != model(text)) {
        std::fprintf(stderr, "disagreement on [%s]\n", text.c_str());
        std::abort();
    }
    return 0;
}
