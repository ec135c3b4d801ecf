#pragma once

// Closes a popover window the way a popover closes: Escape, wherever the keyboard focus is
// (a popover shown beside its anchor rarely takes the focus), and a click outside it. Alerts
// and menus the popover opens do not close it. Main thread.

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

} // namespace mornex
