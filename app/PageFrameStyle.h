// Gives a tab widget the proportions of the stored layout: tabs 24 pixels
// high, and each page framed by 4 pixels at the sides and bottom.
#pragma once

#include <QProxyStyle>

class PageFrameStyle : public QProxyStyle {
public:
    explicit PageFrameStyle(QObject *owner);
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
};
