#include "ErrorBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>

namespace {
constexpr qsizetype kTitleLength = 255;
} // namespace

QString ApplicationTitleFor(const QString &executablePath) {
    const QString name = QFileInfo(executablePath).fileName();
    // Counted and cased by whole characters, so that none is cut in half.
    QList<uint> characters = name.left(name.indexOf(u'.')).toUcs4();
    if (characters.size() > kTitleLength)
        characters.resize(kTitleLength);
    for (qsizetype i = 1; i < characters.size(); ++i)
        characters[i] = QChar::toLower(characters[i]);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()),
                             characters.size());
}

QString ApplicationTitle() {
    return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}

std::string ErrorBoxText(const std::string &message) {
    // Every byte of a character beyond ASCII is above '.', so the last
    // byte alone decides for the last character.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void ShowErrorBox(const std::string &message) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // No window system yet: the box cannot exist.
        fprintf(stderr, "%s\n", ErrorBoxText(message).c_str());
        return;
    }
    const QPointer<QWidget> owner = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                    QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok, owner);
    // The operator may copy the message, to report it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
    // Not every window system gives the activation back by itself; with it
    // the keyboard focus returns where it was.
    if (owner && owner->isVisible())
        owner->activateWindow();
}
