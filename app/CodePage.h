// The window's texts meet the library as code page 949 bytes, by the very
// table the library decodes them with (code_page_949.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

// Nothing when a character has no code page 949 form, or is U+0000, at
// which the library's C text would end.
std::optional<std::string> ToCodePage949(const QString &text);
QString FromCodePage949(std::string_view bytes);

// The first character of the text that has no code page 949 form, as the
// operator can tell it: in quotes, or as U+XXXX where it shows as nothing
// (U+FEFF, U+200B ...). Empty when every character has a form.
QString FirstOutsideCodePage949(const QString &text);
