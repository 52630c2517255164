#include "ErrorBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>

#include "CodePage.h"

QString ApplicationTitleFor(const QString &executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    name.truncate(255);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ApplicationTitle() {
    return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}

std::string ErrorBoxText(const std::string &message) {
    // The last character is compared with '.' from its first byte on. A
    // double-byte character's lead byte is above '.', and so is every trail
    // byte, so the last byte alone decides.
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
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                    FromCodePage949(ErrorBoxText(message)), QMessageBox::Ok,
                    QApplication::activeWindow());
    // The operator may copy the message, to report it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}
