#include "app/coordinator/ui/PopoverDismissal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace mornex {

namespace {

class MenuLook : public QObject {
public:
    explicit MenuLook(QFrame* popover) : QObject(popover) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* w = static_cast<QWidget*>(watched);
        QPainter painter(w);
        QStyleOption option;
        option.initFrom(w);
        option.state |= QStyle::State_Enabled;
        w->style()->drawPrimitive(QStyle::PE_PanelMenu, &option, &painter, w);
        w->style()->drawPrimitive(QStyle::PE_FrameMenu, &option, &painter, w);
        return false;  // the frame itself draws nothing more
    }
};

} // namespace

void giveMenuLook(QFrame* popover) {
    if (!popover) return;
    popover->setFrameShape(QFrame::NoFrame);
    popover->setAutoFillBackground(false);
    popover->setBackgroundRole(QPalette::Base);
    popover->installEventFilter(new MenuLook(popover));
}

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
    // A key sent to a list or menu window is that window's, even once it closed on the way
    // (Escape closes a combo box's list before the key reaches the list's window).
    if (static_cast<QWidget*>(watched)->window()->windowType() == Qt::Popup) return false;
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
