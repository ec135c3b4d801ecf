/*
 * Keeps an overlay's visibility and size in step with its area. Application-wide focus changes and
 * the area's Show event lead to follow(), which decides whether the ring belongs on screen; the
 * event filter handles the area's resizing, hiding and new children directly.
 */
#include "app/coordinator/ui/FocusFrame.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace mornex {

FocusFrame::FocusFrame(QWidget* area) : QWidget(area), area_(area) {
    setObjectName("focusFrame");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    area->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this] { follow(); });
}

void FocusFrame::follow() {
    if (!area_) return;
    QWidget* focused = QApplication::focusWidget();
    const bool inside = focused && (focused == area_ || area_->isAncestorOf(focused)) && area_->isVisible();
    // Focus moving between two widgets of the same area changes nothing and stops here.
    if (inside == isVisible()) return;
    if (inside) {
        // Size and stacking are set before showing, so the ring appears in place and on top.
        setGeometry(area_->rect());
        raise();
    }
    setVisible(inside);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_) {
        switch (event->type()) {
        case QEvent::Resize: setGeometry(area_->rect()); break;
        // A view added to the pane later would lie over the ring.
        case QEvent::ChildAdded: if (isVisible()) raise(); break;
        case QEvent::Hide: hide(); break;
        case QEvent::Show: follow(); break;
        default: break;
        }
    }
    // The area still handles its own events; the filter only listens.
    return false;
}

void FocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFocusFrame(&painter, rect(), palette());
}

} // namespace mornex
