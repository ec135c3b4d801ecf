#include "app/articles/RowHeights.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleRowDelegate.h"
#include "app/articles/ArticleListTableView.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>

namespace mornex {

RowHeights::RowHeights(ArticleListTableView* view, ArticleListModel* model, ArticleRowDelegate* delegate)
    : QObject(view), view_(view), model_(model), delegate_(delegate) {
    applyDefaultHeight();
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                measureNearScreen(topLeft.row(), bottomRight.row());
            });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { listReset(); });
    // Rows gone take their heights with them; those that moved up are measured again by row.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { listReset(); });
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { measureShown(); });
}

void RowHeights::applyDefaultHeight() {
    const int height = delegate_->rowLayout().minimumRowHeight();
    if (height == defaultHeight_) return;
    defaultHeight_ = height;
    view_->verticalHeader()->setDefaultSectionSize(height);
}

void RowHeights::listReset() {
    measured_.clear();
    // A list may come with its first rows already read: those on screen are measured now,
    // the others as they come on screen.
    measureShown();
}

void RowHeights::invalidate() {
    ++generation_;
    measured_.clear();
    applyDefaultHeight();
    measureShown();
}

// Rows read ahead far from the screen wait until they come on screen: scrolling measures a
// screen's worth at a time, not every window read ahead.
void RowHeights::measureNearScreen(int first, int last) {
    const int top = std::max(0, view_->rowAt(0));
    int bottom = view_->rowAt(view_->viewport()->height() - 1);
    if (bottom < 0) bottom = model_->rowCount() - 1;
    const int margin = bottom - top + 1;
    measure(std::max(first, top - margin), std::min(last, bottom + margin), false);
}

void RowHeights::measureShown() {
    if (applying_ || model_->rowCount() == 0) return;
    // Rows measured taller or shorter change which rows are on screen: measured again then.
    for (int pass = 0; pass < 3; ++pass) {
        const int first = std::max(0, view_->rowAt(0));
        int last = view_->rowAt(view_->viewport()->height() - 1);
        if (last < 0) last = model_->rowCount() - 1;
        const auto before = measured_.size();
        measure(first, last, true);
        if (measured_.size() == before) break;
    }
}

void RowHeights::measure(int first, int last, bool onlyStale) {
    const int width = view_->viewport()->width();
    if (applying_ || width <= 0 || first < 0 || last < first) return;
    auto* header = view_->verticalHeader();
    const int anchor = view_->rowAt(0);
    const auto& layout = delegate_->rowLayout();
    int shift = 0;
    bool changed = false;
    // The hidden header then skips placing each section on screen as it is resized.
    header->setUpdatesEnabled(false);
    for (int r = first; r <= last && r < model_->rowCount(); ++r) {
        if (onlyStale) {
            auto it = measured_.find(r);
            if (it != measured_.end() && it->second == generation_) continue;
        }
        const auto* row = model_->cachedRow(r);
        if (!row) continue;
        if (measured_.size() >= kMaxMeasured) measured_.clear();
        measured_[r] = generation_;
        const int height = layout.rowHeight(*row, width);
        const int old = header->sectionSize(r);
        if (height == old) continue;
        if (anchor >= 0 && r < anchor) shift += height - old;
        header->resizeSection(r, height);
        changed = true;
    }
    header->setUpdatesEnabled(true);
    if (!changed) return;
    applying_ = true;
    view_->updateRowGeometries();
    if (shift != 0) view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->value() + shift);
    view_->viewport()->update();
    applying_ = false;
}

} // namespace mornex
