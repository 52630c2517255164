#pragma once

#include <cstdint>
#include <string_view>

// A field's text (code page 949 bytes) as a 32-bit integer: leading spaces,
// an optional sign, then decimal digits, or hexadecimal digits behind "$",
// "x", "X", "0x" or "0X", up to the end. Anything else raises EConvertError.
int32_t ParseIntegerField(std::string_view text);
