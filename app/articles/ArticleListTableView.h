#pragma once

// The article list's table: one column of rows of their own heights (RowHeights), repainted
// only where they are on screen. A right click only opens the row's menu.

#include "platform/system/RightClickKeepsSelection.h"

#include <QTableView>
#include <QTimer>

#include <functional>

namespace mornex {

class ArticleListTableView : public RightClickKeepsSelection<QTableView> {
    Q_OBJECT
public:
    explicit ArticleListTableView(QWidget* parent = nullptr);

    // The viewport's width or the view's font changed.
    std::function<void()> onWidthChanged;
    std::function<void()> onFontChanged;
    // Scroll bar ranges follow row sizes set just now, not a turn later.
    void updateRowGeometries() { updateGeometries(); }
    // Whether a row's content is read from the store as it stands now (not an older copy).
    std::function<bool(const QModelIndex&)> isRowRead;
    // The rows are being read again after a command changed them: the row with the keyboard is
    // told anew once read, changed or not, so the command is heard where the keys are.
    void tellCurrentRowWhenRead();

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The current row's new state (read, bookmarked) is told as its name changes, once the keys
    // rest on the row: a row the keys pass over (an article marked read as it is shown, the next
    // key already on its way) is not told again.
    void tellCurrentRowName();

    int width_ = -1;
    QString toldName_;  // the current row's name as last told
    bool tellAgain_ = false;
    QTimer retell_;
};

} // namespace mornex
