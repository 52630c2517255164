#include "ParseIntegerField.h"

#include <string>

#include "Exception.h"

namespace {

[[noreturn]] void fail(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

int32_t ParseIntegerField(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';

    const std::string_view rest = text.substr(pos);
    size_t hexPrefix = 0;
    if (rest.starts_with("0x") || rest.starts_with("0X"))
        hexPrefix = 2;
    else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        hexPrefix = 1;

    if (hexPrefix) {
        const std::string_view digits = rest.substr(hexPrefix);
        if (digits.empty())
            fail(text);
        uint64_t value = 0;
        for (char c : digits) {
            const int digit = hexDigit(c);
            if (digit < 0)
                fail(text);
            value = value * 16 + uint64_t(digit);
            if (value > 0xFFFFFFFFu)
                fail(text);
        }
        // All 32 bits count, read as two's complement; "-" negates within them.
        uint32_t bits = uint32_t(value);
        if (negative)
            bits = 0u - bits;
        return int32_t(bits);
    }

    if (rest.empty())
        fail(text);
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            fail(text);
        value = value * 10 + uint64_t(c - '0');
        if (value > limit)
            fail(text);
    }
    return negative ? int32_t(0 - uint32_t(value)) : int32_t(value);
}
