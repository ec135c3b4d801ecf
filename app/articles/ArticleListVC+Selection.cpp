// The list's rows and its selection, and the article the reader shows among them.

#include "app/articles/ArticleListVC.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ListRequests.h"
#include "app/coordinator/MacCoordinator.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QItemSelectionModel>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;

std::optional<std::pair<std::shared_ptr<Plinth::Article>, std::shared_ptr<Plinth::FeedMO>>>
ArticleListVC::articleForRow(int row) const {
    if (row < 0 || row >= model_->rowCount()) return std::nullopt;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto article = Plinth::Managed::object<Plinth::Article>(model_->ids()[static_cast<std::size_t>(row)], *view);
    if (!article) return std::nullopt;
    // An article whose feed is not stored is still a row to act on, with no feed.
    auto feed = coordinator_->feed(article->feedID());
    return std::make_pair(std::move(article), std::move(feed));
}

int ArticleListVC::selectedRow() const {
    if (!tableView_) return -1;
    auto* selection = tableView_->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isSelected(current)) return current.row();
    const auto rows = selection->selectedRows();
    int last = -1;
    for (const auto& index : rows) last = std::max(last, index.row());
    return last;
}

void ArticleListVC::selectRow(int row) {
    // These commands select without scrolling the list.
    const bool autoScroll = tableView_->hasAutoScroll();
    tableView_->setAutoScroll(false);
    tableView_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
    tableView_->setAutoScroll(autoScroll);
}

void ArticleListVC::selectShownArticle() {
    assertMainThread();
    // A list asked for and not yet in (the link's feed): its rows decide.
    const bool listed = isViewLoaded() && hasSnapshot_ && !readerAtListChange_ && !isProcessing_;
    selectShownWhenListed_ = !listed;
    if (listed) keepShownArticleSelected(true);
}

void ArticleListVC::takeKeyboardAtShownArticle() {
    assertMainThread();
    // At once, even while the list's rows are still to come: taken later, it could pull the
    // keys out of whatever the user went on to. The row, selected as it comes, is then told.
    if (tableView_) tableView_->setFocus(Qt::OtherFocusReason);
}

void ArticleListVC::keepShownArticleSelected(bool overSelection) {
    if (!tableView_ || (!overSelection && selectedRow() >= 0)) return;
    auto shown = coordinator_->shownArticle();
    if (!shown) return;
    const auto row = model_->rowOf(shown->objectID());
    if (!row || selectedRow() == *row) return;
    selectingQuietly_ = true;
    selectRow(*row);
    selectingQuietly_ = false;
    // In a new order the row may be anywhere: it is brought on screen.
    followedRow_ = model_->index(*row);
    bringFollowedRowIntoView();
}

void ArticleListVC::bringFollowedRowIntoView() {
    // Rows read and measured as they come on screen move it: brought back, a few passes at most.
    for (int pass = 0; pass < 3 && followedRow_.isValid(); ++pass) {
        tableView_->updateRowGeometries();
        const QModelIndex index = followedRow_;
        if (tableView_->viewport()->rect().contains(tableView_->visualRect(index))) break;
        tableView_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    // Once the rows on screen have been read (and so measured), it stays where it is.
    const QRect area = tableView_->viewport()->rect();
    const QModelIndex top = tableView_->indexAt(area.topLeft()), bottom = tableView_->indexAt(area.bottomLeft());
    const int last = bottom.isValid() ? bottom.row() : model_->rowCount() - 1;
    bool read = true;
    for (int r = std::max(0, top.row()); r <= last && read; ++r) read = model_->isRowLoaded(r);
    if (read) followedRow_ = QPersistentModelIndex();
}

void ArticleListVC::tableViewSelectionDidChange() {
    assertMainThread();
    if (selectingQuietly_) return;
    followedRow_ = QPersistentModelIndex();
    const int row = selectedRow();
    if (row < 0) return;
    readerAwaits_.reset();  // the user chose
    auto view = Plinth::PersistenceController::shared()->viewContext();
    if (auto article = Plinth::Managed::object<Plinth::Article>(model_->ids()[static_cast<std::size_t>(row)], *view))
        coordinator_->showArticle(article);
}

void ArticleListVC::readerFollowsList() {
    auto before = std::exchange(readerAtListChange_, std::nullopt);
    auto shown = coordinator_->shownArticle();
    if (!shown || (before && before->lock() != shown) || model_->rowOf(shown->objectID())) return;
    const int row = selectedRow();
    std::shared_ptr<Plinth::Article> selected;
    if (row >= 0) {
        auto view = Plinth::PersistenceController::shared()->viewContext();
        selected = Plinth::Managed::object<Plinth::Article>(model_->ids()[static_cast<std::size_t>(row)], *view);
    }
    coordinator_->showArticle(selected);
}

std::optional<Plinth::Predicate> ArticleListVC::currentListPredicate() const {
    return mornex::currentListPredicate(representedObject(), FRC_ ? &FRC_->fetchRequest() : nullptr);
}

void ArticleListVC::reloadArticleRow(const std::shared_ptr<Plinth::Article>& article) {
    assertMainThread();
    if (!article) return;
    if (auto row = model_->rowOf(article->objectID())) model_->reloadRows({*row});
}

} // namespace mornex
