// How an exception that no handler catches reaches the operator.
#pragma once

#include <QString>
#include <string>

// The title the program carries when it sets none: the executable's name
// without its folder, cut before its first ".", its first character as it
// is and every later one lower case, at most 255 characters.
QString ApplicationTitleFor(const QString &executablePath);
QString ApplicationTitle();

// The message (UTF-8) with one "." added when its last character sorts
// after ".".
std::string ErrorBoxText(const std::string &message);

// A modal critical box with one OK button, captioned with the title.
void ShowErrorBox(const std::string &message);
