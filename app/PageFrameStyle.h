// Gives each page of a tab widget the client area of the stored layout:
// a 4-pixel frame at the sides and bottom, the pages starting 24 pixels down.
#pragma once

#include <QProxyStyle>

class PageFrameStyle : public QProxyStyle {
public:
    explicit PageFrameStyle(QObject *owner);
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override;
};
