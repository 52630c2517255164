// Notes every message box that shows while it lives, as it shows, and
// answers it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool busyCursor = false;     // still shown under the box
    bool overOpenWindow = false; // it belongs to a window still shown
};

class BoxWatcher : public QObject {
public:
    BoxWatcher() { qApp->installEventFilter(this); }
    QList<SeenBox> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box || event->type() != QEvent::Show)
            return false;
        const QWidget *owner = box->parentWidget();
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                        QApplication::overrideCursor() != nullptr, owner && owner->isVisible()});
        QTimer::singleShot(0, box, [box = QPointer<QMessageBox>(box)] {
            if (box && box->isVisible())
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click()
                                             : box->reject();
        });
        return false;
    }
};
