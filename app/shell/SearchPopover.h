#pragma once

#include <QFrame>
#include <QPointer>

namespace mornex {

// The search results' popover: a frameless panel under the search field that never takes
// the keyboard focus from it, as large as its content. While it shows, the field hands the
// keys that choose a result (arrows, Tab, Return, Escape) to its content, as a completion
// list does. Escape that the content does not use, a click anywhere but in the popover or its
// field, or the application losing the focus closes it.
class SearchPopover : public QFrame {
    Q_OBJECT
public:
    explicit SearchPopover(QWidget* parent);
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Shows the popover under `anchor`, its top edge on the anchor's bottom edge, its right
    // edge on the anchor's. It stays there while it shows: the window system may report it
    // elsewhere (a late report from its last showing puts it in the screen's corner), and a
    // delivery of results resizes it.
    void showRelativeTo(QWidget* anchor);
    void performClose();

signals:
    void willShow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPoint anchoredPosition() const;
    void keepPlace();
    QPointer<QWidget> content_;
    QPointer<QWidget> anchor_;
    // Moves back under the anchor since it was shown: a window system that insists wins.
    int replaced_ = 0;
};

} // namespace mornex
