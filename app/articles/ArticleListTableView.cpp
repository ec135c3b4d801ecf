#include "app/articles/ArticleListTableView.h"

#include <QHeaderView>
#include <QKeyEvent>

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

// The focus entering the list marks its first row without selecting it: the first Up or Down
// then selects the row marked, rather than moving past it.
void ArticleListTableView::keyPressEvent(QKeyEvent* event) {
    const bool upOrDown = (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
                          (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const QModelIndex marked = currentIndex();
    if (upOrDown && marked.isValid() && selectionModel() && !selectionModel()->hasSelection()) {
        selectionModel()->setCurrentIndex(marked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return event->accept();
    }
    RightClickKeepsSelection<QTableView>::keyPressEvent(event);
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
