#include "app/articles/ArticleListTableView.h"

#include "app/coordinator/ui/Accessibility.h"
#include "platform/system/Constants.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>

namespace mornex {

namespace {
// Longer than the keys' auto-repeat interval and the time an article takes to show and be marked
// read: the row is told anew only once the keys have stopped on it.
constexpr int kRowRestMs = 150;
} // namespace

ArticleListTableView::ArticleListTableView(QWidget* parent) : RightClickKeepsSelection<QTableView>(parent) {
    setAccessibleName(QString::fromStdString(localized("Articles")));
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
    retell_.setSingleShot(true);
    retell_.setInterval(kRowRestMs);
    connect(&retell_, &QTimer::timeout, this, [this] {
        // The desktop's screen reader passes over a changed name of a list's row: the row is
        // described anew and takes the focus again.
        if (hasFocus() && currentIndex().data(Qt::AccessibleTextRole).toString() == toldName_) tellCurrentItem(*this, true);
    });
}

// Rows whose content arrives or changes off screen need nothing: their heights are set apart.
void ArticleListTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() >= topLeft.row() && current.row() <= bottomRight.row()) tellCurrentRowName();
    if (!visualRect(topLeft).united(visualRect(bottomRight)).intersects(viewport()->rect())) return;
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void ArticleListTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    RightClickKeepsSelection<QTableView>::currentChanged(current, previous);
    tellAgain_ = false;  // a move is told as one
    retell_.stop();
    toldName_ = current.isValid() && accessibilityHeard() ? current.data(Qt::AccessibleTextRole).toString() : QString();
}

void ArticleListTableView::tellCurrentRowWhenRead() {
    tellAgain_ = hasFocus() && accessibilityHeard() && currentIndex().isValid();
    if (tellAgain_ && isRowRead && isRowRead(currentIndex())) tellCurrentRowName();
}

// A selection that only follows the keys to one row says nothing its focus does not (the row is
// told with its state, selected included): the table's events for the row selected and for the
// row left are not sent. Other selections (extended, made while the list lacks the keyboard) are.
void ArticleListTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    const QModelIndex current = currentIndex();
    const bool followsKeys = accessibilityHeard() && hasFocus() && current.isValid() && selectionModel() &&
                             selected.size() == 1 && selected.front().top() == current.row() &&
                             selected.front().bottom() == current.row() && selectionModel()->selection().size() == 1 &&
                             selectionModel()->selection().front() == selected.front();
    if (followsKeys) return QAbstractItemView::selectionChanged(selected, deselected);
    RightClickKeepsSelection<QTableView>::selectionChanged(selected, deselected);
}

void ArticleListTableView::tellCurrentRowName() {
    if (!accessibilityHeard()) return;
    const QModelIndex current = currentIndex();
    const QString name = current.data(Qt::AccessibleTextRole).toString();
    if (tellAgain_ && !name.isEmpty() && (!isRowRead || isRowRead(current))) {
        tellAgain_ = false;
        retell_.stop();
        toldName_ = name;
        if (hasFocus()) tellCurrentItem(*this, true);
        return;
    }
    // A row not read yet has no name: the name it gets is no change.
    if (name.isEmpty() || name == toldName_) return;
    const bool known = !toldName_.isEmpty();
    toldName_ = name;
    if (!known || !hasFocus()) return;
    retell_.start();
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
        // The row the keys were on is now selected: it is told so, as a move to it would be.
        tellCurrentItem(*this, true);
        return event->accept();
    }
    RightClickKeepsSelection<QTableView>::keyPressEvent(event);
}

void ArticleListTableView::focusInEvent(QFocusEvent* event) {
    RightClickKeepsSelection<QTableView>::focusInEvent(event);
    tellCurrentItemAfterFocusIn(*this, event->reason());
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
