// The window's texts meet the library as code page 949 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

// Nothing when a character has no code page 949 form.
std::optional<std::string> ToCodePage949(const QString &text);
QString FromCodePage949(std::string_view bytes);

// The first character of the text that has no code page 949 form, or an
// empty text when every one has.
QString FirstOutsideCodePage949(const QString &text);
