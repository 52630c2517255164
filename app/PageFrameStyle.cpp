#include "PageFrameStyle.h"

#include <QApplication>
#include <QStyleOption>

namespace {
constexpr int kFrame = 4;
constexpr int kTabHeight = 24;
} // namespace

PageFrameStyle::PageFrameStyle(QObject *owner) : QProxyStyle(QApplication::style()->name()) {
    setParent(owner);
}

QSize PageFrameStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                       const QSize &size, const QWidget *widget) const {
    QSize standard = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Only shrink to the stored height where the caption still fits.
    if (type == CT_TabBarTab && option && option->fontMetrics.height() + 2 * kFrame <= kTabHeight)
        standard.setHeight(kTabHeight);
    return standard;
}

QRect PageFrameStyle::subElementRect(SubElement element, const QStyleOption *option,
                                     const QWidget *widget) const {
    const auto *frame = qstyleoption_cast<const QStyleOptionTabWidgetFrame *>(option);
    if (element != SE_TabWidgetTabContents || !frame)
        return QProxyStyle::subElementRect(element, option, widget);
    const int top = std::max(kTabHeight, frame->tabBarSize.height());
    const QRect all = frame->rect;
    return QRect(all.left() + kFrame, all.top() + top, all.width() - 2 * kFrame,
                 all.height() - top - kFrame);
}
