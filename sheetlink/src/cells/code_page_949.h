// Code page 949 as Windows has it, from ICU: the one table the bench and the
// library share, so that every character the bench lets through is the
// character the library puts in the cell. No UNO and no Qt here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cp949 {

// Nothing when the bytes are no code page 949 text.
std::optional<std::u16string> decode(std::string_view bytes);
// Each byte sequence that is no character becomes U+FFFD.
std::u16string decodeReplacing(std::string_view bytes);

// Nothing when a character has no code page 949 form. Invisible characters
// the table lacks (U+FEFF, U+200B ...) count like any other, and so does
// U+0000, at which a C text would end.
std::optional<std::string> encode(std::u16string_view text);
// The same, with '?' for each character that has no form.
std::string encodeReplacing(std::u16string_view text);

} // namespace cp949
