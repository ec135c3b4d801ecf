/*
 * Shows a frameless tool window under an anchor widget without activating it, and hides it on
 * Escape, a click outside or a switch to another application. While it is visible, an
 * application-wide event filter offers key presses to the results and watches for those
 * dismissals. Moves and size changes lead back to keepPlace, which holds the window at its anchor.
 */
#include "app/shell/SearchPopover.h"

#include "app/articles/search/SearchResultsView.h"
#include "app/coordinator/ui/PopoverDismissal.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace mornex {

SearchPopover::SearchPopover(QWidget* parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName("searchPopover");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    giveMenuLook(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // The window follows its content's size hint, so results that grow or shrink resize it and
    // reach resizeEvent.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void SearchPopover::setContent(QWidget* content) {
    // Deleted from the event loop, so the old content may still be handling an event when it is
    // replaced.
    if (content_) content_->deleteLater();
    content_ = content;
    if (content) layout()->addWidget(content);
}

void SearchPopover::showRelativeTo(QWidget* anchor) {
    anchor_ = anchor;
    replaced_ = 0;
    emit willShow();
    adjustSize();
    move(anchoredPosition());
    show();
}

// Lines up the right edges, but never left of x = 0: with an anchor 200 wide at global x 100 and a
// popover 360 wide, 100 + 200 - 360 = -60 becomes 0.
QPoint SearchPopover::anchoredPosition() const {
    if (!anchor_) return pos();
    const QPoint below = anchor_->mapToGlobal(QPoint(anchor_->width() - width(), anchor_->height()));
    return {std::max(0, below.x()), below.y()};
}

// move() can raise another moveEvent, which returns here. Reaching the wanted position ends that
// loop; the cap of eight corrections per showRelativeTo ends it when the window keeps landing
// elsewhere.
void SearchPopover::keepPlace() {
    if (!isVisible() || !anchor_ || replaced_ >= 8) return;
    const QPoint at = anchoredPosition();
    if (pos() == at) return;
    ++replaced_;
    move(at);
}

void SearchPopover::moveEvent(QMoveEvent* event) {
    QFrame::moveEvent(event);
    keepPlace();
}

void SearchPopover::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    keepPlace();
}

void SearchPopover::performClose() { hide(); }

void SearchPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    qApp->installEventFilter(this);
}

void SearchPopover::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QFrame::hideEvent(event);
}

bool SearchPopover::eventFilter(QObject* watched, QEvent* event) {
    // The user went to another application (clicked outside our windows): closed, as a menu is.
    if (event->type() == QEvent::ApplicationStateChange &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive) {
        performClose();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys typed in the field (or aimed at the popover) that choose a result go to the results.
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* results = qobject_cast<SearchResultsView*>(content_.data());
        const bool ours = widget && (widget == anchor_ || widget == this || isAncestorOf(widget));
        // The results come before the Escape check, and a key they take goes no further.
        if (results && ours && results->handleKey(*key)) return true;
        if (key->key() == Qt::Key_Escape) {
            performClose();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto inside = [widget](const QWidget* area) { return area && (widget == area || area->isAncestorOf(widget)); };
        // The click still reaches what it was aimed at.
        if (widget && !inside(this) && !inside(anchor_)) performClose();
    }
    return false;
}

} // namespace mornex
