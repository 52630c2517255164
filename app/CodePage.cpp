#include "CodePage.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

// ICU's "windows-949" is the Windows table; the name "CP949" picks another.
static constexpr char kCodePage949[] = "windows-949";

std::optional<std::string> ToCodePage949(const QString &text) {
    QStringEncoder encoder(kCodePage949, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (!encoder.isValid() || encoder.hasError())
        return std::nullopt;
    return bytes.toStdString();
}

QString FromCodePage949(std::string_view bytes) {
    QStringDecoder decoder(kCodePage949, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

QString FirstOutsideCodePage949(const QString &text) {
    for (const uint code : text.toUcs4()) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        if (!ToCodePage949(character))
            return character;
    }
    return QString();
}
