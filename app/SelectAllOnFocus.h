// An edit field selects its whole text whenever it gets the focus other
// than by a mouse click: by Tab, by a page switch, when its window is
// active again, when a box over it closes.
#pragma once

#include <QObject>

class QLineEdit;

class SelectAllOnFocus : public QObject {
public:
    explicit SelectAllOnFocus(QObject *owner);
    void watch(QLineEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
