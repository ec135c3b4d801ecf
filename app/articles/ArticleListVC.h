#pragma once

// The middle pane: the articles of the list the coordinator picked, in the chosen order.
// It fetches the list's ids off the main thread, shows rows read a window at a time, keeps
// the window's subtitle on the list's unread count, hands the selected article to the
// reader, and answers the list's context menu and list-wide commands. Main thread only.

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListTableView.h"
#include "app/coordinator/ui/PaneCommands.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/FetchedResultsController.h"
#include "platform/system/ObservationToken.h"

#include <QMetaType>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class QWidget;

namespace Plinth {
class Article;
class FeedMO;
} // namespace Plinth

namespace VIZidivuviv {
class CoalescingQueue;
class Debouncer;
} // namespace VIZidivuviv

namespace mornex {

class ArticleListModel;
class ArticleRowDelegate;
class RowHeights;
class MacCoordinator;

// What a context-menu item acts on: the clicked article, or the selected ones.
struct MenuTarget {
    std::vector<std::shared_ptr<Plinth::Article>> articles;
    bool single = false;  // the single-article menu
};

class ArticleListVC : public QObject,
                      public FeedVC,
                      public ArticleListCommands,
                      public Plinth::FetchedResultsControllerDelegate {
    Q_OBJECT
public:
    // `coordinator` null means the shared one.
    static std::shared_ptr<ArticleListVC> create(std::shared_ptr<MacCoordinator> coordinator = nullptr);
    ~ArticleListVC() override;

    // The pane's widget, made with the view on first use.
    QWidget* view();
    ArticleListTableView* tableView() const { return tableView_; }
    ArticleListModel* model() const { return model_; }
    ArticleRowDelegate* rowDelegate() const { return delegate_; }

    // --- The list ---
    void updateRepresentedObject(ListObject list) { setRepresentedObject(std::move(list)); }
    bool isUnreadFeed() const override;
    Q_INVOKABLE void resetupView();
    Q_INVOKABLE void _resetupFRC();
    void resetupFRC() override;
    void redrawRows() override;
    void controllerDidChangeContent(Plinth::FetchedResultsControllerBase& controller, const Plinth::Snapshot& snapshot,
                                    const std::vector<Plinth::ObjectID>& updated) override;
    // The row's article and its feed; the feed is null when it is not stored.
    std::optional<std::pair<std::shared_ptr<Plinth::Article>, std::shared_ptr<Plinth::FeedMO>>> articleForRow(int row) const;
    std::optional<Plinth::Predicate> currentListPredicate() const;
    void reloadArticleRow(const std::shared_ptr<Plinth::Article>& article);
    const std::shared_ptr<Plinth::FetchedResultsController<Plinth::Article>>& FRC() const { return FRC_; }
    // The current query's rows are in the model (its first screen alone does not count).
    bool hasSnapshot() const { return hasSnapshot_; }

    // --- Counts and state display ---
    std::uint64_t unreadCount() const { return unreadCount_; }
    void setUnreadCount(std::uint64_t count);
    bool isProcessing() const { return isProcessing_; }
    enum class ViewState { empty, processing, content };
    ViewState state() const { return state_; }
    QString emptyText() const;

    // --- Context menu ---
    QMenu* menu() const { return menu_; }
    // Fills the menu for the row under the pointer (-1: none), or for the selection.
    void menuNeedsUpdate(int rowAtMouse);
    void markRead(QAction* sender);
    void markUnread(QAction* sender);
    void bookmark(QAction* sender);
    void unbookmark(QAction* sender);
    void markNewerRead(QAction* sender);
    void markOlderRead(QAction* sender);
    void openInBrowser(QAction* sender);
    void showFeed(QAction* sender);
    void redownload(QAction* sender);

    // --- List-wide commands ---
    void markAllRead() override;
    void confirmMarkAllRead() override;
    void _markAllRead();
    void selectNextArticle() override;
    void selectPreviousArticle() override;
    void deselectAll() override;
    void selectShownArticle() override;
    void takeKeyboardAtShownArticle() override;
    // "Previous Article" and "Next Article", by title or by their menu command.
    bool validateArticleNavigationItem(const UserInterfaceItem& item) override;
    bool validateToolbarItem(const UserInterfaceItem& item) override;

    // The system beep and the error alert; tests replace them.
    std::function<void()> beep;
    void presentError(const std::exception_ptr& error) override;
    std::function<void(const std::exception_ptr&)> errorPresenter;

protected:
    void loadView() override;
    void representedObjectChanged() override;

private:
    explicit ArticleListVC(std::shared_ptr<MacCoordinator> coordinator);
    void viewDidLoad();
    void updateState(const std::optional<QString>& text, std::optional<ViewState> force);
    void requestResetupFRC();
    // Stops the queries of the list (made or asked for): nothing they still deliver is shown.
    void dropQueries();
    void showAppResetUnderWay();
    void applySnapshot(const Plinth::Snapshot& snapshot);
    void snapshotApplied();
    void bindUnreadCount();
    void countUnreadBookmarks();
    void tableViewSelectionDidChange();
    // The reader keeps only an article of this list: else the selection's, or nothing.
    void readerFollowsList();
    int selectedRow() const;
    void selectRow(int row);
    // The same list queried again (a new order, say) highlights again the row of the article
    // the reader still shows, without showing it anew; `overSelection` also in place of a
    // selected row.
    void keepShownArticleSelected(bool overSelection = false);
    void bringFollowedRowIntoView();
    void rowsChanged(const Plinth::ChangeNotification& note);
    void removeArticles(const std::unordered_set<std::int64_t>& rowIDs);
    // The article of the selected row (the last one selected), when it exists.
    std::shared_ptr<Plinth::Article> selectedArticle() const;
    void markArticles(QAction* sender, bool read);
    void bookmarkArticles(QAction* sender, bool bookmarked);
    void bookmarkNext(std::shared_ptr<std::vector<std::string>> identifiers, std::size_t index, bool bookmarked);
    void markDirectionalRead(QAction* sender, bool newer);
    void redownloadNext(std::shared_ptr<std::vector<std::string>> identifiers, std::size_t index);
    void markAllReadInBackground();
    void resetFeedUnreadCount();
    std::weak_ptr<ArticleListVC> weakSelf();

    std::shared_ptr<MacCoordinator> coordinator_;
    QPointer<QWidget> view_;
    QStackedWidget* stack_ = nullptr;
    ArticleListTableView* tableView_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QMenu* menu_ = nullptr;
    ArticleListModel* model_ = nullptr;
    ArticleRowDelegate* delegate_ = nullptr;
    RowHeights* rowHeights_ = nullptr;
    QTimer* resetupTimer_ = nullptr;

    std::vector<ObservationToken> cancellables_;
    std::uint64_t unreadCount_ = 0;
    QMetaObject::Connection unreadCountConnection_;
    QMetaObject::Connection bookmarksReadConnection_;
    std::uint64_t unreadBookmarksAsked_ = 0;  // a count asked for before the latest is dropped
    std::shared_ptr<void> unreadCountObservation_;
    std::unique_ptr<VIZidivuviv::Debouncer> unreadCountDebouncer_;
    // Folds bursts of list changes into one rebuild (the clock of its making).
    std::unique_ptr<VIZidivuviv::CoalescingQueue> rebuildQueue_;
    std::shared_ptr<Plinth::FetchedResultsController<Plinth::Article>> FRC_;
    // The first screen of the same query, which comes back long before a big list does.
    std::shared_ptr<Plinth::FetchedResultsController<Plinth::Article>> firstScreenFRC_;
    // Unread and Bookmarks read their ids straight from their indexes, on this context.
    std::shared_ptr<Plinth::ManagedObjectContext> idReader_;
    void showFirstScreen(const Plinth::Snapshot& snapshot);
    void showWholeList(Plinth::Snapshot ids, std::optional<ArticleListModel::ReadRows> first,
                       Plinth::FetchedResultsController<Plinth::Article>& query,
                       const std::function<void(std::exception_ptr)>& logError);
    void firstScreenShown();
    void showEvaluationTooLong();
    std::shared_ptr<void> changeObserver_;
    bool hasSnapshot_ = false;
    // Another list was asked for and its rebuild has not run yet.
    bool rebuildPending_ = false;
    // Articles deleted since the list's query began: it may have read them before they went.
    std::unordered_set<std::int64_t> goneSinceQuery_;
    // Leaves out of `ids` what went since the query began; answers whether it left any out.
    bool dropGone(Plinth::Snapshot& ids) const;
    // What the reader showed when another list was asked for, until that list's snapshot is
    // in; an article shown since (a link to it, say) is left alone.
    std::optional<std::weak_ptr<Plinth::Article>> readerAtListChange_;
    bool selectingQuietly_ = false;
    // The shown article's row is to be selected once the list's rows are in.
    bool selectShownWhenListed_ = false;
    // The row a new order selected again, kept on screen until the rows around it are read.
    QPersistentModelIndex followedRow_;
    bool isProcessing_ = false;
    ViewState state_ = ViewState::empty;
    ListObject shownList_;
    // The article being read that a resync's purge deleted, by identifier: it comes back into
    // the reader when the sync stores it again, unless another article was chosen meanwhile.
    std::optional<std::string> readerAwaits_;
    // The article being read that the same list's queries keep, also one asked for before the
    // last one's rows were in, and one that came back after a resync: it stays listed, as any
    // article read in the list does.
    std::optional<Plinth::ObjectID> requeryKeeps_;
    void bringBackReadArticle(const Plinth::ChangeNotification& note);
    // The list's rows all left with a resync's purge: it shows the sync under way, not empty.
    void showEmptyOrResync();
};

} // namespace mornex

Q_DECLARE_METATYPE(mornex::MenuTarget)
