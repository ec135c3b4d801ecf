/*
 * Lays the outline over the whole pane with the sync bar on top, and reports the first showing
 * once. Placing and resizing both derive the bar's position from barShown_, which holds the state
 * a slide is heading for. The first showing comes from the pane's own show event or, through an
 * event filter that follows reparenting, from its parent's.
 */
#include "app/sidebar/SidebarPane.h"

#include <QEvent>
#include <QPropertyAnimation>

namespace mornex {

SidebarPane::SidebarPane(QWidget* parent) : QWidget(parent) { setObjectName("sidebar"); }

void SidebarPane::setContent(QWidget* outline, QWidget* syncBar) {
    outline_ = outline;
    syncBar_ = syncBar;
    outline->setParent(this);
    syncBar->setParent(this);
    syncBar->raise();
    syncBar->move(barPosition());
}

// At height 600 the bar's top is at 560 while shown and at 600 while hidden.
QPoint SidebarPane::barPosition() const { return {0, barShown_ ? height() - syncBarHeight : height()}; }

void SidebarPane::placeSyncBar(bool shown, int durationMs) {
    barShown_ = shown;
    if (!syncBar_) return;
    if (animation_) animation_->stop();
    if (durationMs <= 0 || !isVisible()) {
        syncBar_->move(barPosition());
        return;
    }
    // No start value is set, so a slide that interrupts another continues from where the bar is.
    auto* animation = new QPropertyAnimation(syncBar_, "pos", this);
    animation->setDuration(durationMs);
    animation->setEndValue(barPosition());
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SidebarPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (outline_) outline_->setGeometry(rect());
    if (syncBar_) {
        // A running slide aims at the old height and would override the new position.
        if (animation_) animation_->stop();
        syncBar_->setGeometry(QRect(barPosition(), QSize(width(), syncBarHeight)));
    }
}

bool SidebarPane::event(QEvent* event) {
    if (event->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
    if (event->type() == QEvent::ParentChange && parentWidget()) parentWidget()->installEventFilter(this);
    return QWidget::event(event);
}

bool SidebarPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Show) firstShown();
    return QWidget::eventFilter(watched, event);
}

void SidebarPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    firstShown();
}

void SidebarPane::firstShown() {
    if (shownOnce_) return;
    // Set before the callback, so a show event it causes cannot call it again.
    shownOnce_ = true;
    if (onFirstShow) onFirstShow();
}

} // namespace mornex
