#include "app/coordinator/ui/PopoverDismissal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace mornex {

PopoverDismissal::PopoverDismissal(QWidget* popover, std::function<void()> dismiss)
    : QObject(popover), popover_(popover), dismiss_(std::move(dismiss)) {
    qApp->installEventFilter(this);
}

bool PopoverDismissal::inside(QObject* object) const {
    for (auto* w = qobject_cast<QWidget*>(object); w; w = w->parentWidget())
        if (w == popover_) return true;
    return false;
}

bool PopoverDismissal::eventFilter(QObject* watched, QEvent* event) {
    if (!popover_ || !popover_->isVisible() || !watched->isWidgetType()) return false;
    // An alert or a menu (a combo box's list too) has the keys and clicks first.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        dismiss_();
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress && !inside(watched)) {
        // By where the press is: a press the anchor ignores goes on to its parents.
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (popover_->frameGeometry().contains(at)) return false;
        if (anchor_ && QRect(anchor_->mapToGlobal(QPoint()), anchor_->size()).contains(at)) return false;
        dismiss_();
    }
    return false;
}

} // namespace mornex
