#pragma once

// An item view on which a right click only opens the row's menu: it neither selects nor
// opens the row under the mouse.

#include <QMouseEvent>

namespace mornex {

template <class View>
class RightClickKeepsSelection : public View {
public:
    using View::View;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) return event->accept();
        View::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) return event->accept();
        View::mouseReleaseEvent(event);
    }
};

} // namespace mornex
