#include "app/coordinator/ui/MenuBarKeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace mornex {

namespace {

// Watches the bar's own menus; owned by the bar.
class EscapeLeavesBar : public QObject {
public:
    explicit EscapeLeavesBar(QMenuBar* bar) : QObject(bar), bar_(bar) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        // Only a menu opened from the bar; the same menu may open elsewhere too.
        if (!menu || bar_->activeAction() != menu->menuAction()) return false;
        menu->hide();
        // The bar's own Escape leaves its keyboard mode and gives the focus back.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(bar_, &escape);
        return true;
    }

private:
    QMenuBar* bar_;
};

} // namespace

void leaveMenuBarOnEscape(QMenuBar* bar) {
    if (!bar) return;
    auto* filter = new EscapeLeavesBar(bar);
    for (auto* action : bar->actions())
        if (auto* menu = action->menu()) menu->installEventFilter(filter);
}

} // namespace mornex
