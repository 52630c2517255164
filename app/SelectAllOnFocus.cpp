#include "SelectAllOnFocus.h"

#include <QFocusEvent>
#include <QLineEdit>

SelectAllOnFocus::SelectAllOnFocus(QObject *owner) : QObject(owner) {}

void SelectAllOnFocus::watch(QLineEdit *field) {
    field->installEventFilter(this);
}

bool SelectAllOnFocus::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn) {
        // A click places the cursor itself. A context menu of the field's
        // own only lends the focus: its Paste must not replace everything.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
            static_cast<QLineEdit *>(watched)->selectAll();
    }
    return false;
}
