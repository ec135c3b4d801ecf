#pragma once

// The sidebar pane's widget: the outline filling it and the 40-point sync bar, which sits on
// the bottom edge while shown and just below it while hidden.

#include <QPointer>
#include <QWidget>

#include <functional>

class QPropertyAnimation;

namespace mornex {

class SidebarPane : public QWidget {
public:
    static constexpr int syncBarHeight = 40;

    explicit SidebarPane(QWidget* parent = nullptr);

    void setContent(QWidget* outline, QWidget* syncBar);
    // Moves the bar on or off the bottom edge, sliding over `durationMs` (0: at once).
    void placeSyncBar(bool shown, int durationMs);

    // Once, when the pane first shows, or when the view holding it does while the pane is
    // hidden (a sidebar kept hidden from the last launch still makes its rows).
    std::function<void()> onFirstShow;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPoint barPosition() const;
    void firstShown();

    QPointer<QWidget> outline_;
    QPointer<QWidget> syncBar_;
    QPointer<QPropertyAnimation> animation_;
    bool barShown_ = false;
    bool shownOnce_ = false;
};

} // namespace mornex
