#pragma once

// An item view on which a right click only opens the row's menu: it neither selects nor
// opens the row under the mouse. Shift+F10 opens the menu the Menu key opens, that of the
// current row.

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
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
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_F10 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
            return View::keyPressEvent(event);
        // Where the toolkit puts the Menu key's menu: the middle of the current row.
        const QPoint at = this->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, this->mapToGlobal(at), event->modifiers());
        QCoreApplication::sendEvent(this, &menu);
        event->accept();
    }
};

} // namespace mornex
