#include "CodePage.h"

#include "cells/code_page_949.h"

std::optional<std::string> ToCodePage949(const QString &text) {
    const QStringView view(text);
    return cp949::encode(std::u16string_view(view.utf16(), size_t(view.size())));
}

QString FromCodePage949(std::string_view bytes) {
    const std::u16string text = cp949::decodeReplacing(bytes);
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

QString FirstOutsideCodePage949(const QString &text) {
    // Taken as it stands, never through UCS-4, which would drop a U+FEFF
    // as a byte order mark.
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype units =
            text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2
                                                                                                : 1;
        const QString character = text.mid(at, units);
        at += units;
        if (ToCodePage949(character))
            continue;
        const char32_t code = units == 2 ? QChar::surrogateToUcs4(character[0], character[1])
                                         : character[0].unicode();
        if (QChar::isPrint(code))
            return '"' + character + '"';
        return QStringLiteral("U+%1").arg(uint(code), 4, 16, QChar(u'0')).toUpper();
    }
    return QString();
}
