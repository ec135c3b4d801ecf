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
    // Shows the popover under `anchor`, its top edge on the anchor's bottom edge.
    void showRelativeTo(QWidget* anchor);
    void performClose();

signals:
    void willShow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> content_;
    QPointer<QWidget> anchor_;
};

} // namespace mornex
