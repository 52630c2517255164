#include "PageFrameStyle.h"

#include <QApplication>
#include <QStyleOption>

namespace {
constexpr int kFrame = 4;
constexpr int kPagesTop = 24;
} // namespace

PageFrameStyle::PageFrameStyle(QObject *owner) : QProxyStyle(QApplication::style()->name()) {
    setParent(owner);
}

QRect PageFrameStyle::subElementRect(SubElement element, const QStyleOption *option,
                                     const QWidget *widget) const {
    const QRect standard = QProxyStyle::subElementRect(element, option, widget);
    if (element != SE_TabWidgetTabContents || !widget)
        return standard;
    // Taller tabs (a larger font) push the pages down rather than overlap.
    const int pane = QProxyStyle::subElementRect(SE_TabWidgetTabPane, option, widget).top();
    const int top = std::max(kPagesTop, pane + 2);
    const QRect all = widget->rect();
    return QRect(all.left() + kFrame, top, all.width() - 2 * kFrame, all.bottom() - kFrame - top + 1);
}
