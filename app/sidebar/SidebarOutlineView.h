#pragma once

// The sidebar's tree view and its selection rules: the group row is never selected, and
// several rows are selected together only when all of them are feeds; any other proposal
// keeps the current selection (the selection is never emptied by the user).

#include <QItemSelectionModel>
#include "platform/system/RightClickKeepsSelection.h"

#include <QTreeView>

namespace mornex {

class SidebarModel;

class SidebarSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    explicit SidebarSelectionModel(SidebarModel* model, QObject* parent = nullptr);
    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

    // The rows to select for a proposal (column 0 indexes), or the current selection.
    QModelIndexList filterProposal(const QModelIndexList& proposal) const;

private:
    SidebarModel* sidebarModel_;
};

class SidebarOutlineView : public RightClickKeepsSelection<QTreeView> {
    Q_OBJECT
public:
    explicit SidebarOutlineView(QWidget* parent = nullptr);
    // Room kept below the rows while the sync bar covers them.
    void setBottomInset(int inset);
    int bottomInset() const { return viewportMargins().bottom(); }
    // Selected rows in the order they appear.
    QModelIndexList selectedRowsInOrder() const;
    // The "Smart Folders" heading: the keys stop on it (it stays unselected, the list shown
    // stays), Right and Left or Return open and close its section.
    bool isHeading(const QModelIndex& index) const;
    using QTreeView::edit;

signals:
    // The Delete key, or the Delete items' shortcut, while the outline has the focus.
    void deleteRequested();

protected:
    // The edit key renames the highlighted row: a drag over rows that may not be selected
    // together moves the current row without selecting it.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // The row becoming current is told as taking the focus only while the outline has the
    // keyboard: the toolkit tells it whenever it changes, so a reload of the rows while the keys
    // were in the list (a folder added, a sheet closed) put the screen reader on the sidebar.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // A drag is a click on the row it began on: it neither joins rows nor moves the current
    // row, so one row stays highlighted, shown and renamed by the edit key.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    int inset_ = 0;
    QPoint pressedAt_;
};

} // namespace mornex
