#pragma once

#include <cstdint>
#include <string_view>

// A field's text (UTF-8) as a 32-bit integer: leading spaces, an optional
// sign, then decimal digits, or hexadecimal digits behind "$", "x", "X",
// "0x" or "0X", up to the end. Anything else, any byte of a non-ASCII
// character included, raises EConvertError quoting the whole text.
int32_t ParseIntegerField(std::string_view text);
