#pragma once

#include <QFrame>
#include <QPointer>

namespace mornex {

// The search results' popover: a frameless panel under the search field that never takes
// the keyboard focus from it.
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

private:
    QPointer<QWidget> content_;
};

} // namespace mornex
