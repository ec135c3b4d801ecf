#include "app/articles/ArticleListVC.h"

#include "app/coordinator/ui/ErrorText.h"
#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleRowDelegate.h"
#include "app/articles/ListMarking.h"
#include "app/articles/ListRequests.h"
#include "app/articles/RowHeights.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/FocusFrame.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/predicate/EvaluationBudget.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/Debouncer.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/system/Constants.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/SettingsKeys.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <unordered_set>

namespace mornex {

using VIZidivuviv::assertMainThread;

std::shared_ptr<ArticleListVC> ArticleListVC::create(std::shared_ptr<MacCoordinator> coordinator) {
    assertMainThread();
    if (!coordinator) coordinator = MacCoordinator::sharedPointer();
    return std::shared_ptr<ArticleListVC>(new ArticleListVC(std::move(coordinator)));
}

ArticleListVC::ArticleListVC(std::shared_ptr<MacCoordinator> coordinator)
    : coordinator_(std::move(coordinator)),
      unreadCountDebouncer_(std::make_unique<VIZidivuviv::Debouncer>(0.2)),
      rebuildQueue_(std::make_unique<VIZidivuviv::CoalescingQueue>("FeedVC", 0.1)) {
    beep = [] { QApplication::beep(); };
    model_ = new ArticleListModel(kListBatchSize, this);
    model_->setFeedLookup([weak = std::weak_ptr<MacCoordinator>(coordinator_)](std::int64_t feedID) {
        auto c = weak.lock();
        return c ? c->feed(feedID) : nullptr;
    });
    resetupTimer_ = new QTimer(this);
    resetupTimer_->setSingleShot(true);
    resetupTimer_->setInterval(0);
    connect(resetupTimer_, &QTimer::timeout, this, [this] { _resetupFRC(); });
    // A list left without rows by a resync's purge reads the store again once the sync ended.
    connect(coordinator_.get(), &BaseCoordinator::resyncEnded, this, [this] {
        if (state_ == ViewState::processing && !isProcessing_) resetupFRC();
    });
    connect(coordinator_.get(), &BaseCoordinator::resettingAppChanged, this, [this](bool resetting) {
        if (resetting) showAppResetUnderWay();
        else resetupFRC();
    });
}

// Reset App is wiping the account: its rows and the article read leave now, and no query of
// the store it still holds runs until the wipe is over.
void ArticleListVC::showAppResetUnderWay() {
    dropQueries();
    isProcessing_ = false;
    followedRow_ = QPersistentModelIndex();
    model_->setIDs({});
    setUnreadCount(0);
    updateState(QString::fromStdString(localized("Resetting Mornex…")), ViewState::empty);
    coordinator_->showArticle(nullptr);
}

ArticleListVC::~ArticleListVC() {
    QObject::disconnect(unreadCountConnection_);
    QObject::disconnect(bookmarksReadConnection_);
    if (view_ && !view_->parent()) delete view_.data();
}

std::weak_ptr<ArticleListVC> ArticleListVC::weakSelf() {
    return std::static_pointer_cast<ArticleListVC>(shared_from_this());
}

QWidget* ArticleListVC::view() {
    loadViewIfNeeded();
    return view_;
}

bool ArticleListVC::isUnreadFeed() const { return isUnreadList(representedObject()); }

// --- Changing the list ---

void ArticleListVC::representedObjectChanged() {
    assertMainThread();
    const ListObject old = std::exchange(shownList_, representedObject());
    const ListObject& now = representedObject();
    if (std::holds_alternative<std::monostate>(now)) return;  // nil changes nothing
    if (isSameList(old, now)) return;
    // The list shown, stored anew by a resync: the same list queried again, which keeps the
    // article being read and its row.
    if (isRecreatedList(old, now)) {
        bindUnreadCount();
        return resetupFRC();
    }
    selectShownWhenListed_ = false;
    readerAwaits_.reset();
    requeryKeeps_.reset();
    // The list left because its feed is gone for good: the article read there goes with it,
    // also when a resync has stored it again meanwhile (a bookmark the service keeps).
    if (const auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&old); feed && *feed && !coordinator_->feed((*feed)->feedID()))
        coordinator_->showArticle(nullptr);
    // The count in the title follows the list at once, as the title does.
    bindUnreadCount();
    readerAtListChange_ = coordinator_->shownArticle();
    // The list before is left now, not when the rebuild comes: its rows arriving meanwhile (a
    // query of it still out) would pass for the new list's, and with them the reader's place.
    // Until the rebuild queries the new list, nothing else queries it.
    dropQueries();
    rebuildPending_ = true;
    rebuildQueue_->add(weakSelf().lock(), &ArticleListVC::resetupView);
}

void ArticleListVC::dropQueries() {
    resetupTimer_->stop();
    for (auto* query : {&FRC_, &firstScreenFRC_})
        if (*query) {
            (*query)->setDelegate({});
            query->reset();
        }
    hasSnapshot_ = false;
}

void ArticleListVC::resetupView() {
    assertMainThread();
    rebuildPending_ = false;
    if (!isProcessing_) {
        isProcessing_ = true;
        updateState(std::nullopt, std::nullopt);
    }
    if (auto* window = MainWindowCommands::shared()) window->updateSortingAndMarkReadItems();
    if (isViewLoaded()) {
        // What the queries of the list before still deliver is not this list's: dropped now,
        // not when the new query is made a turn later.
        dropQueries();
        followedRow_ = QPersistentModelIndex();
        tableView_->scrollToTop();
        requestResetupFRC();
        delegate_->resetCoverRequests();
    }
    // The pictures of the list before are not needed any more.
    VIZidivuviv::WorkerPool::shared().post([] { ImageLoader::shared()->clearMemoryCache(); });
}

void ArticleListVC::requestResetupFRC() {
    if (!rebuildPending_) resetupTimer_->start();  // else the rebuild queries the list
}

void ArticleListVC::resetupFRC() {
    assertMainThread();
    if (isViewLoaded()) requestResetupFRC();
}

void ArticleListVC::redrawRows() {
    assertMainThread();
    if (tableView_) tableView_->viewport()->update();
}

void ArticleListVC::_resetupFRC() {
    assertMainThread();
    if (coordinator_->isResettingApp()) return showAppResetUnderWay();
    const ListObject& list = representedObject();
    goneSinceQuery_.clear();
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto request = makeFetchRequest(list);
    // The same list asked for again (a new order, a sync) keeps the article being read, as the
    // list keeps its row while it is read: an unread-only order would drop it once read. (The
    // rows on hand are this list's only once its query is in and no other list was asked for.)
    std::optional<Plinth::ObjectID> keep;
    if (!readerAtListChange_)
        if (auto shown = coordinator_->shownArticle();
            shown && ((hasSnapshot_ && model_->rowOf(shown->objectID())) || requeryKeeps_ == shown->objectID())) {
            keep = shown->objectID();
            requeryKeeps_ = keep;
            if (auto identifier = shown->identifier())
                request.predicate = Plinth::Predicate::orPredicate(
                    {request.predicate, Plinth::Predicate::comparison("identifier", Plinth::PredicateOperator::equalTo,
                                                                      Plinth::Value(*identifier))});
        }
    auto delegate = std::static_pointer_cast<Plinth::FetchedResultsControllerDelegate>(weakSelf().lock());
    FRC_ = std::make_shared<Plinth::FetchedResultsController<Plinth::Article>>(request, view, fetchCacheName(list));
    FRC_->setDelegate(delegate);
    hasSnapshot_ = false;
    if (firstScreenFRC_) {
        firstScreenFRC_->setDelegate({});
        firstScreenFRC_.reset();
    }
    std::weak_ptr<ArticleListVC> weakList = weakSelf();
    std::weak_ptr<Plinth::FetchedResultsController<Plinth::Article>> listQuery = FRC_;
    auto logError = [weakList, listQuery](std::exception_ptr error) {
        if (!error) return;
        listLogger().error("Error fetching articles in FeedVC: " + errorDescription(error));
        if (!Plinth::isEvaluationBudgetExceeded(error)) return;
        VIZidivuviv::postToMain([weakList, listQuery] {
            auto self = weakList.lock();
            if (self && listQuery.lock() == self->FRC_) self->showEvaluationTooLong();
        });
    };
    const auto* fixed = std::get_if<std::int64_t>(&list);
    const std::int64_t sorting = sortingFor(list);
    if (fixed && (*fixed == 1 || (*fixed == 3 && sorting >= 2))) {
        // The whole list from its index, with its first rows, in a fraction of the general
        // query's time. The general query runs only for an empty list, which follows the store.
        if (!idReader_) idReader_ = Plinth::PersistenceController::shared()->temporaryContext("ArticleListIDs", false);
        auto reader = idReader_;
        std::weak_ptr<ArticleListVC> weak = weakSelf();
        std::weak_ptr<Plinth::FetchedResultsController<Plinth::Article>> query = FRC_;
        const bool unread = *fixed == 1;
        const bool oldestFirst = sorting == 1 || sorting == 3;
        // A screen's worth first, from the same index in the same order, so the list shows
        // before its hundred thousand ids are read; the whole list then grows from it.
        auto post = [weak, query](auto apply) {
            VIZidivuviv::postToMain([weak, query, apply = std::move(apply)]() mutable {
                auto self = weak.lock();
                auto current = query.lock();
                if (self && current && current == self->FRC_) apply(*self, *current);  // else replaced
            });
        };
        auto readWhole = [reader, post, unread, oldestFirst, logError, keep](std::optional<ArticleListModel::ReadRows> first) {
            Plinth::Snapshot ids;
            try {
                auto& store = Plinth::ArticlesStore::shared();
                ids = unread ? store.unreadIDs(*reader) : store.bookmarkedIDs(*reader);
                if (oldestFirst) std::reverse(ids.begin(), ids.end());
                if (keep && std::find(ids.begin(), ids.end(), *keep) == ids.end())
                    if (auto place = placeInTimeOrder(ids, *keep, oldestFirst, *reader)) {
                        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(*place), *keep);
                        // The first window's rows, read with the ids before it, may be shifted.
                        first.reset();
                    }
            } catch (...) {
                ids.clear();
            }
            post([ids = std::move(ids), first = std::move(first), logError](ArticleListVC& self, auto& current) mutable {
                self.showWholeList(std::move(ids), std::move(first), current, logError);
            });
        };
        reader->perform([reader, post, unread, oldestFirst, logError, readWhole, keep] {
            std::optional<ArticleListModel::ReadRows> first;
            Plinth::Snapshot head;
            try {
                head = Plinth::ArticlesStore::shared().firstListIDs(!unread, oldestFirst, kListBatchSize, *reader);
                if (!head.empty()) {
                    first = ArticleListModel::readRows(head, *reader);
                    post([head, first](ArticleListVC& self, auto&) mutable {
                        if (self.hasSnapshot_) return;
                        if (self.dropGone(head)) first.reset();
                        self.model_->setIDs(std::move(head), std::move(first));
                        self.firstScreenShown();
                    });
                }
            } catch (...) {
                return readWhole(std::nullopt);
            }
            // Less than a screen is the whole list; with the article being read kept, read whole.
            if (head.size() < kListBatchSize && keep) return readWhole(std::move(first));
            if (head.size() < kListBatchSize)
                return post([head = std::move(head), first = std::move(first), logError](ArticleListVC& self, auto& current) mutable {
                    self.showWholeList(std::move(head), std::move(first), current, logError);
                });
            // The rest waits for the first counts: at launch both would read the store at once.
            post([reader, readWhole, first = std::move(first)](ArticleListVC& self, auto&) mutable {
                std::weak_ptr<ArticleListVC> weak = self.weakSelf();
                std::weak_ptr<Plinth::FetchedResultsController<Plinth::Article>> query = self.FRC_;
                self.coordinator_->afterFirstCounts(&self, [weak, query, reader, readWhole, first = std::move(first)]() mutable {
                    auto list = weak.lock();
                    if (!list || query.lock() != list->FRC_) return;  // replaced meanwhile
                    reader->perform([readWhole, first = std::move(first)]() mutable { readWhole(std::move(first)); });
                });
            });
        });
        return;
    }
    FRC_->performFetchInBackground(logError);
    request.fetchLimit = 2 * kListBatchSize;
    firstScreenFRC_ = std::make_shared<Plinth::FetchedResultsController<Plinth::Article>>(request, view);
    firstScreenFRC_->setDelegate(delegate);
    firstScreenFRC_->performFetchInBackground();
}

// The whole list read from its index; none (nothing, or it could not be read) leaves it to
// the general query, which follows the store.
void ArticleListVC::showWholeList(Plinth::Snapshot ids, std::optional<ArticleListModel::ReadRows> first,
                                  Plinth::FetchedResultsController<Plinth::Article>& query,
                                  const std::function<void(std::exception_ptr)>& logError) {
    if (ids.empty()) return query.performFetchInBackground(logError);
    if (dropGone(ids)) first.reset();
    model_->setIDs(std::move(ids), std::move(first));
    snapshotApplied();
}

void ArticleListVC::controllerDidChangeContent(Plinth::FetchedResultsControllerBase& controller,
                                               const Plinth::Snapshot& snapshot, const std::vector<Plinth::ObjectID>&) {
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        if (firstScreenFRC_ && &controller == firstScreenFRC_.get()) {
            firstScreenFRC_->setDelegate({});
            if (!hasSnapshot_) showFirstScreen(snapshot);
            return;
        }
        if (&controller != FRC_.get()) return;  // a query that has been replaced
        if (firstScreenFRC_) {
            firstScreenFRC_->setDelegate({});
            firstScreenFRC_.reset();
        }
        applySnapshot(snapshot);
    });
}

// Shown at once; the whole list follows and keeps these rows.
void ArticleListVC::showFirstScreen(const Plinth::Snapshot& snapshot) {
    if (snapshot.empty()) return;
    Plinth::Snapshot ids = snapshot;
    dropGone(ids);
    model_->setIDs(std::move(ids));
    firstScreenShown();
}

// A smart folder whose conditions take too long to evaluate says so in place of articles.
void ArticleListVC::showEvaluationTooLong() {
    assertMainThread();
    isProcessing_ = false;
    hasSnapshot_ = true;
    model_->setIDs({});
    updateState(localized("This smart folder takes too long to search. Make its conditions simpler.").c_str(),
                ViewState::empty);
    if (readerAtListChange_) readerFollowsList();
}

void ArticleListVC::firstScreenShown() {
    if (isProcessing_) {
        isProcessing_ = false;
        updateState(std::nullopt, ViewState::content);
    }
    if (selectShownWhenListed_) keepShownArticleSelected(true);
    else if (!readerAtListChange_) keepShownArticleSelected();
}

void ArticleListVC::applySnapshot(const Plinth::Snapshot& snapshot) {
    assertMainThread();
    Plinth::Snapshot ids = snapshot;
    dropGone(ids);
    model_->setIDs(std::move(ids));
    snapshotApplied();
}

bool ArticleListVC::dropGone(Plinth::Snapshot& ids) const {
    if (goneSinceQuery_.empty()) return false;
    return std::erase_if(ids, [this](const Plinth::ObjectID& id) { return goneSinceQuery_.count(id.rowID()) > 0; }) > 0;
}

// The model holds the query's rows.
void ArticleListVC::snapshotApplied() {
    hasSnapshot_ = true;
    bindUnreadCount();
    if (isProcessing_) {
        isProcessing_ = false;
        updateState(std::nullopt, std::nullopt);
    }
    const bool empty = model_->rowCount() == 0;
    if (empty) showEmptyOrResync();
    else updateState(QString::fromStdString(emptyListText(representedObject())), ViewState::content);
    // Only a change of list: the same list queried again (after a sync) may drop the article
    // being read, which stays open.
    const bool sameList = !readerAtListChange_;
    if (readerAtListChange_) readerFollowsList();
    if (std::exchange(selectShownWhenListed_, false)) keepShownArticleSelected(true);
    else if (sameList) keepShownArticleSelected();
    if (empty) return;
    // Once it shows articles the list stays as it is until the next query.
    std::weak_ptr<Plinth::FetchedResultsController<Plinth::Article>> frc = FRC_;
    VIZidivuviv::postToMain([frc] {
        if (auto c = frc.lock()) c->setDelegate({});
    });
}

// --- The view ---

void ArticleListVC::loadView() {
    updateRepresentedObject(std::int64_t(1));
    view_ = new QWidget;
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(view_);
    layout->addWidget(stack_);

    tableView_ = new ArticleListTableView;
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    delegate_ = new ArticleRowDelegate(tableView_);
    delegate_->onImageArrived = [view = QPointer<QAbstractItemView>(tableView_)] {
        if (view) view->viewport()->update();
    };
    delegate_->onCoverProxyFailed = [this](const Plinth::ObjectID& id) { model_->coverProxyFailed(id); };
    tableView_->setItemDelegate(delegate_);
    tableView_->setModel(model_);
    rowHeights_ = new RowHeights(tableView_, model_, delegate_);
    tableView_->onWidthChanged = [this] { rowHeights_->invalidate(); };
    tableView_->isRowRead = [this](const QModelIndex& index) { return model_->isRowLoaded(index.row()); };
    tableView_->onFontChanged = [this] {
        delegate_->setSummaryLines(delegate_->rowLayout().summaryLines());
        rowHeights_->invalidate();
    };
    model_->setShownRows([view = QPointer<QAbstractItemView>(tableView_), model = model_] {
        const int last = model->rowCount() - 1;
        if (!view) return std::make_pair(0, last);
        const QRect area = view->viewport()->rect();
        const QModelIndex top = view->indexAt(area.topLeft());
        const QModelIndex bottom = view->indexAt(area.bottomLeft());
        // Below the last row the view shows the list's end.
        return std::make_pair(top.isValid() ? top.row() : 0, bottom.isValid() ? bottom.row() : last);
    });
    // Bylines and icons come from the feeds: rows read before a feed was known (a first sync)
    // are read again when the feeds change.
    if (coordinator_)
        connect(coordinator_.get(), &BaseCoordinator::feedsChanged, this, [this] {
            if (model_->hasRowsWithoutFeed()) model_->reloadAll();
        });
    menu_ = new QMenu(tableView_);
    connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = tableView_->indexAt(pos);
        menuNeedsUpdate(index.isValid() ? index.row() : -1);
        if (!menu_->isEmpty()) menu_->popup(tableView_->viewport()->mapToGlobal(pos));
    });
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    // After the row heights (connected first) have measured the rows just read.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] {
        if (followedRow_.isValid()) bringFollowedRowIntoView();
    });

    emptyLabel_ = new QLabel;
    emptyLabel_->setAlignment(Qt::AlignCenter);
    // Quiet but readable: the disabled colour all but disappears.
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
    auto* busy = new QWidget;
    // The pane keeps its place in the keys' round while it has no rows, and shows when it has
    // the keyboard: the list's focus goes to the page shown in its place.
    for (QWidget* page : {static_cast<QWidget*>(emptyLabel_), busy}) {
        page->setFocusPolicy(Qt::StrongFocus);
        new FocusFrame(page);
    }
    auto* busyLayout = new QVBoxLayout(busy);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    busyLayout->addStretch();
    busyLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    busyLayout->addStretch();
    stack_->addWidget(emptyLabel_);  // ViewState::empty
    stack_->addWidget(busy);         // ViewState::processing
    stack_->addWidget(tableView_);   // ViewState::content
    viewDidLoad();
}

void ArticleListVC::viewDidLoad() {
    emptyLabel_->setText(QString::fromStdString(localized("Select a feed")));
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    SettingsObserveOptions options{.initial = true, .onMainThread = true};
    cancellables_.push_back(Keys::unreadFeedSorting().observe(
        [weak](const FeedSorting&) {
            auto self = weak.lock();
            if (self && !std::holds_alternative<std::monostate>(self->representedObject()) && self->isUnreadFeed())
                self->requestResetupFRC();
        },
        options));
    cancellables_.push_back(Keys::feedSorting().observe(
        [weak](const FeedSorting&) {
            auto self = weak.lock();
            if (self && !std::holds_alternative<std::monostate>(self->representedObject()) && !self->isUnreadFeed())
                self->requestResetupFRC();
        },
        options));
    cancellables_.push_back(Keys::summaryPreviewLines().observe(
        [weak](const std::int64_t& lines) {
            auto self = weak.lock();
            if (!self || std::holds_alternative<std::monostate>(self->representedObject())) return;
            self->delegate_->setSummaryLines(static_cast<int>(lines));
            self->model_->reloadAll();
            self->rowHeights_->invalidate();
        },
        options));
    // Rows repaint when their article's state or text changes; the order stays.
    changeObserver_ = Plinth::PersistenceController::shared()->viewContext()->addChangeObserver(
        [weak](const Plinth::ChangeNotification& note) {
            if (auto self = weak.lock()) self->rowsChanged(note);
        });
    updateState(std::nullopt, std::nullopt);
}

QString ArticleListVC::emptyText() const { return emptyLabel_ ? emptyLabel_->text() : QString(); }

void ArticleListVC::updateState(const std::optional<QString>& text, std::optional<ViewState> force) {
    if (text && emptyLabel_) emptyLabel_->setText(*text);
    if (isProcessing_) state_ = ViewState::processing;
    else if (force) state_ = *force;
    else if (state_ == ViewState::processing) state_ = model_->rowCount() > 0 ? ViewState::content : ViewState::empty;
    if (stack_) stack_->setCurrentIndex(static_cast<int>(state_));
}

void ArticleListVC::presentError(const std::exception_ptr& error) {
    if (errorPresenter) return errorPresenter(error);
    showErrorAlert(view_, error);
}

} // namespace mornex
