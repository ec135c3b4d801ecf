#pragma once

// A ring round a pane while the keyboard is in it, for panes whose own look shows no focus (a
// reader's text, an empty list's one line). Drawn in the focus ring's colour by a child laid
// over the pane that takes no clicks and reads as nothing to a screen reader. Main thread.

#include <QPointer>
#include <QWidget>

class QPainter;

namespace mornex {

class FocusFrame : public QWidget {
    Q_OBJECT
public:
    // Rings `area` while it, or a widget in it, has the keyboard; owned by `area`.
    explicit FocusFrame(QWidget* area);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QPointer<QWidget> area_;
};

// The ring the style draws round a control with the keyboard, just inside `rect`.
void drawFocusFrame(QPainter* painter, const QRect& rect, const QPalette& palette);

} // namespace mornex
