// Changes saved to the store while the list is shown: rows repainted or removed, and the
// article being read let go of or, after a resync, brought back.

#include "app/articles/ArticleListVC.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ListRequests.h"
#include "app/coordinator/MacCoordinator.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace mornex {

namespace {
constexpr std::size_t kWholeListChange = 4096;
}

void ArticleListVC::rowsChanged(const Plinth::ChangeNotification& note) {
    if (!VIZidivuviv::isMainThread()) return;
    // Articles deleted (their feed deleted here or by a sync) leave the list at once.
    std::unordered_set<std::int64_t> goneArticles;
    for (const auto& id : note.deleted)
        if (id.entityName() == Plinth::Article::entityName()) goneArticles.insert(id.rowID());
    if (!goneArticles.empty()) {
        goneSinceQuery_.insert(goneArticles.begin(), goneArticles.end());
        removeArticles(goneArticles);
    }
    // The article being read was deleted: the reader lets it go for the selection's, if any.
    if (auto shown = coordinator_->shownArticle()) {
        const auto gone = std::find(note.deleted.begin(), note.deleted.end(), shown->objectID());
        if (gone != note.deleted.end() || shown->isDeleted()) {
            if (coordinator_->isResyncing()) readerAwaits_ = shown->identifier();
            coordinator_->showArticle(selectedArticle());
        }
    }
    if (readerAwaits_) bringBackReadArticle(note);
    if (model_->cachedWindows() == 0) return;
    // A feed renamed (here or by a sync) or its settings changed: the bylines follow now.
    const bool feedsChanged = std::any_of(note.updated.begin(), note.updated.end(), [](const Plinth::ObjectID& id) {
        return id.entityName() == Plinth::FeedMO::entityName() || id.entityName() == Plinth::FeedLocalMeta::entityName();
    });
    if (feedsChanged) model_->refreshFeeds();
    // A change of thousands of articles (a whole list marked) most likely touches the rows on
    // hand: they are all read again rather than matched one id at a time.
    if (note.updated.size() + note.deleted.size() > kWholeListChange) return model_->reloadRows(model_->cachedRows());
    // The rows on hand, by row id (an article and its status row share it).
    std::unordered_map<std::int64_t, int> cached;
    for (int r : model_->cachedRows()) cached.emplace(model_->ids()[static_cast<std::size_t>(r)].rowID(), r);
    std::vector<int> rows;
    auto collect = [&](const std::vector<Plinth::ObjectID>& ids) {
        for (const auto& id : ids) {
            const auto& entity = id.entityName();
            if (entity != "Article" && entity != "ArticleLocalMeta") continue;
            if (auto it = cached.find(id.rowID()); it != cached.end()) rows.push_back(it->second);
        }
    };
    collect(note.updated);
    collect(note.deleted);
    if (!rows.empty()) model_->reloadRows(rows);
}

void ArticleListVC::bringBackReadArticle(const Plinth::ChangeNotification& note) {
    if (coordinator_->shownArticle()) return readerAwaits_.reset();  // another one was shown
    const bool articlesStored = std::any_of(note.inserted.begin(), note.inserted.end(), [](const Plinth::ObjectID& id) {
        return id.entityName() == Plinth::Article::entityName();
    });
    if (!articlesStored) return;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto article = Plinth::ArticlesStore::shared().findArticle(*readerAwaits_, false, *view);
    if (!article) return;
    readerAwaits_.reset();
    requeryKeeps_ = article->objectID();
    coordinator_->showArticle(article);
    keepShownArticleSelected(true);
}

void ArticleListVC::removeArticles(const std::unordered_set<std::int64_t>& rowIDs) {
    // The selection follows the rows that stay; one whose rows all left is empty (the view's
    // current row moves to a neighbour), and nothing is shown for it meanwhile.
    selectingQuietly_ = true;
    const std::size_t removed = model_->removeArticles(rowIDs);
    selectingQuietly_ = false;
    if (removed == 0) return;
    if (model_->rowCount() == 0 && hasSnapshot_) showEmptyOrResync();
}

void ArticleListVC::showEmptyOrResync() {
    const QString text = QString::fromStdString(emptyListText(representedObject()));
    updateState(text, coordinator_->isResyncing() ? ViewState::processing : ViewState::empty);
}

std::shared_ptr<Plinth::Article> ArticleListVC::selectedArticle() const {
    const int row = selectedRow();
    if (row < 0) return nullptr;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto article = Plinth::Managed::object<Plinth::Article>(model_->ids()[static_cast<std::size_t>(row)], *view);
    return article && !article->isDeleted() ? article : nullptr;
}

} // namespace mornex
