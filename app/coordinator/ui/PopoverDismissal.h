#pragma once

// Closes a popover window the way a popover closes: Escape, wherever the keyboard focus is
// (a popover shown beside its anchor rarely takes the focus), and a click outside it. Alerts
// and menus the popover opens do not close it. Main thread.

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace mornex {

class PopoverDismissal : public QObject {
public:
    // Watches while `popover` is shown; `dismiss` closes it. Owned by `popover`.
    PopoverDismissal(QWidget* popover, std::function<void()> dismiss);
    // A click on the anchor is left to the anchor, which toggles the popover itself.
    void setAnchor(QWidget* anchor) { anchor_ = anchor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inside(QObject* object) const;
    QPointer<QWidget> popover_;
    QPointer<QWidget> anchor_;
    std::function<void()> dismiss_;
};

// Draws a popover window as the style draws a menu: the menu's background and frame, in
// either palette, so it reads as a popup of the app rather than as a tooltip. The popover's
// own frame is dropped; its layout keeps its margins inside the menu frame.
void giveMenuLook(QFrame* popover);

} // namespace mornex
