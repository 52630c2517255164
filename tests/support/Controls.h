// The window's controls, found by the names its layout gives them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

template <typename Control = QWidget> Control *Find(const QObject *form, const QString &name) {
    auto *control = form->findChild<Control *>(name);
    if (!control)
        qFatal("no control %s of that kind", qPrintable(name));
    return control;
}
