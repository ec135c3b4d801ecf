#include "app/articles/ArticleListTableView.h"

#include <QHeaderView>

namespace mornex {

ArticleListTableView::ArticleListTableView(QWidget* parent) : RightClickKeepsSelection<QTableView>(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
}

// Rows whose content arrives or changes off screen need nothing: their heights are set apart.
void ArticleListTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (!visualRect(topLeft).united(visualRect(bottomRight)).intersects(viewport()->rect())) return;
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// One column: Home and End go to the list's ends, as in any list.
QModelIndex ArticleListTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if (model() && model()->rowCount() > 0) {
        if (action == MoveHome) return model()->index(0, 0);
        if (action == MoveEnd) return model()->index(model()->rowCount() - 1, 0);
    }
    return QTableView::moveCursor(action, modifiers);
}

bool ArticleListTableView::viewportEvent(QEvent* event) {
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize && viewport()->width() != width_) {
        width_ = viewport()->width();
        if (onWidthChanged) onWidthChanged();
    }
    return handled;
}

void ArticleListTableView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange && onFontChanged) onFontChanged();
}

} // namespace mornex
