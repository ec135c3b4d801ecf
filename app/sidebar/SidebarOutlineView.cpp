#include "app/sidebar/SidebarOutlineView.h"

#include "app/coordinator/ui/Accessibility.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarRowDelegate.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace mornex {

namespace {

// Tree order: ancestors' rows from the top, then the row itself.
std::vector<int> path(QModelIndex index) {
    std::vector<int> rows;
    for (; index.isValid(); index = index.parent()) rows.insert(rows.begin(), index.row());
    return rows;
}

void sortInTreeOrder(QModelIndexList& list) {
    std::sort(list.begin(), list.end(), [](const QModelIndex& a, const QModelIndex& b) { return path(a) < path(b); });
}

} // namespace

SidebarSelectionModel::SidebarSelectionModel(SidebarModel* model, QObject* parent)
    : QItemSelectionModel(model, parent), sidebarModel_(model) {}

QModelIndexList SidebarSelectionModel::filterProposal(const QModelIndexList& proposal) const {
    QModelIndexList copy = proposal;
    sortInTreeOrder(copy);
    auto group = std::find_if(copy.begin(), copy.end(), [&](const QModelIndex& i) {
        auto* node = sidebarModel_->nodeAt(i);
        return node && node->isGroup();
    });
    if (group != copy.end()) copy.erase(group);
    if (copy.size() == 1) return copy;
    const bool allFeeds = !proposal.isEmpty() && std::all_of(proposal.begin(), proposal.end(), [&](const QModelIndex& i) {
        auto* node = sidebarModel_->nodeAt(i);
        return node && node->kind == SidebarNodeKind::feed && node->representedObject;
    });
    if (allFeeds) return copy;
    return selectedRows();
}

void SidebarSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) {
    // What the command would leave selected, then the rules.
    QModelIndexList proposal;
    if (!(command & Clear)) proposal = selectedRows();
    for (const auto& index : selection.indexes()) {
        if (index.column() != 0) continue;
        const bool present = proposal.contains(index);
        if (command & Toggle) {
            if (present) proposal.removeAll(index);
            else proposal.append(index);
        } else if (command & Deselect) {
            proposal.removeAll(index);
        } else if (command & Select && !present) {
            proposal.append(index);
        }
    }
    // The user never empties the selection (a reset clears it without coming here).
    if (proposal.isEmpty()) return;
    const QModelIndexList accepted = filterProposal(proposal);
    QModelIndexList sortedProposal = proposal, sortedAccepted = accepted;
    sortInTreeOrder(sortedProposal);
    sortInTreeOrder(sortedAccepted);
    if (sortedProposal == sortedAccepted) return QItemSelectionModel::select(selection, command);
    QItemSelection rows;
    for (const auto& index : accepted) rows.select(index, index);
    QItemSelectionModel::select(rows, ClearAndSelect | Rows);
}

SidebarOutlineView::SidebarOutlineView(QWidget* parent) : RightClickKeepsSelection<QTreeView>(parent) {
    setHeaderHidden(true);
    setFrameShape(QFrame::NoFrame);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Renaming starts from the menu's Rename or the edit key only: a second click on the
    // selected row is a click, and a right-click on it must still give the row's own menu.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setExpandsOnDoubleClick(true);
    setAnimated(false);
    setIndentation(14);
    header()->setStretchLastSection(true);
    // A group opened or closed from the keyboard says so: its row is told anew, now expanded or
    // collapsed.
    const auto tellFolded = [this](const QModelIndex& index) {
        if (index == currentIndex()) tellCurrentItem(*this, true);
    };
    connect(this, &QTreeView::expanded, this, tellFolded);
    connect(this, &QTreeView::collapsed, this, tellFolded);
}

void SidebarOutlineView::focusInEvent(QFocusEvent* event) {
    RightClickKeepsSelection<QTreeView>::focusInEvent(event);
    tellCurrentItemAfterFocusIn(*this, event->reason());
}

void SidebarOutlineView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The tree view adds nothing to the base class here but its telling of the new row (all
    // columns never show the focus in this outline).
    QAbstractItemView::currentChanged(current, previous);
    if (current.isValid()) tellCurrentItem(*this, false);
}

void SidebarOutlineView::setBottomInset(int inset) {
    inset_ = inset;
    updateGeometries();
}

// The tree view sets its viewport margins here (for its header); the inset goes on top.
void SidebarOutlineView::updateGeometries() {
    QTreeView::updateGeometries();
    auto m = viewportMargins();
    if (m.bottom() != inset_) {
        m.setBottom(inset_);
        setViewportMargins(m);
    }
}

void SidebarOutlineView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // A counter never changes a row's height: skip the tree's per-row height work and
    // repaint what is on screen (once per turn of the event loop).
    if (roles.size() == 1 && roles.front() == SidebarModel::CounterRole) return viewport()->update();
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

// The heading's title sits at the foot of its taller row: its fold arrow stands beside the
// title, not in the middle of the row above it.
void SidebarOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    const auto* sidebar = qobject_cast<const SidebarModel*>(model());
    const auto* node = sidebar ? sidebar->nodeAt(index) : nullptr;
    if (!node || !node->isGroup() || rect.height() <= SidebarRowDelegate::rowHeight)
        return QTreeView::drawBranches(painter, rect, index);
    QRect beside = rect;
    beside.setTop(rect.bottom() + 1 - (SidebarRowDelegate::rowHeight - 6));
    QTreeView::drawBranches(painter, beside, index);
}

bool SidebarOutlineView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger != EditKeyPressed || !selectionModel() || selectionModel()->isRowSelected(index.row(), index.parent()))
        return QTreeView::edit(index, trigger, event);
    const auto rows = selectedRowsInOrder();
    return rows.size() == 1 && QTreeView::edit(rows.front(), trigger, event);
}

void SidebarOutlineView::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Return on a section's heading opens or closes the section, as Right and Left do.
    const bool returnKey = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    if (returnKey && isHeading(currentIndex())) {
        setExpanded(currentIndex(), !isExpanded(currentIndex()));
        return event->accept();
    }
    const bool deleteKey = event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier;
    const bool shortcut = event->key() == Qt::Key_Backspace && modifiers == Qt::ControlModifier;
    if (!deleteKey && !shortcut) return RightClickKeepsSelection<QTreeView>::keyPressEvent(event);
    event->accept();
    emit deleteRequested();
}

bool SidebarOutlineView::isHeading(const QModelIndex& index) const {
    const auto* sidebar = qobject_cast<const SidebarModel*>(model());
    const auto* node = sidebar ? sidebar->nodeAt(index) : nullptr;
    return node && node->isGroup();
}

void SidebarOutlineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
    RightClickKeepsSelection<QTreeView>::mousePressEvent(event);
}

void SidebarOutlineView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) return event->accept();
    RightClickKeepsSelection<QTreeView>::mouseMoveEvent(event);
}

void SidebarOutlineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || indexAt(event->position().toPoint()) == indexAt(pressedAt_))
        return RightClickKeepsSelection<QTreeView>::mouseReleaseEvent(event);
    // Released elsewhere: as if released where it was pressed.
    QMouseEvent release(event->type(), QPointF(pressedAt_), viewport()->mapToGlobal(QPointF(pressedAt_)), event->button(),
                        event->buttons(), event->modifiers());
    RightClickKeepsSelection<QTreeView>::mouseReleaseEvent(&release);
    event->setAccepted(release.isAccepted());
}

QModelIndexList SidebarOutlineView::selectedRowsInOrder() const {
    auto rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    sortInTreeOrder(rows);
    return rows;
}

} // namespace mornex
