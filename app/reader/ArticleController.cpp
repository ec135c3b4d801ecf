/*
 * Builds the reader pane and takes an article from selection to display. A changed article goes
 * through setupArticle to render, which loads its content tree and hands it to the article view;
 * the view's completion reaches didRender, which collects headings, ends processing and marks the
 * article read. updateState alone derives the pane's state from isProcessing_ and the current
 * article, while a delayed timer decides when the processing view really appears. Observers set up
 * in viewDidLoad feed later changes of preferences and feeds into the drawn article. Nearly
 * everything here touches widgets and belongs on the main thread.
 */
#include "app/reader/ArticleController.h"

#include "app/coordinator/ui/ErrorText.h"
#include "app/coordinator/ui/ExternalOpen.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/reader/ReaderPrefs.h"
#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;

const VIZidivuviv::HVLogger& ArticleController::logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "ArticleVC");
    return log;
}

// `operations` is declared before coordinator_ and so is initialised first. It receives a function
// that looks the coordinator up, which must not be called until coordinator_ has been built.
ArticleController::ArticleController(std::shared_ptr<MacCoordinator> coordinator)
    : operations(ReaderOperations::over([this] { return std::static_pointer_cast<BaseCoordinator>(this->coordinator()); })),
      coordinator_(coordinator),
      readerState_(&ReaderState::shared()),
      clock_(VIZidivuviv::Clock::shared()) {
    beep = [] { QApplication::beep(); };
    openURL = [this](const std::string& url) {
        QString link = QString::fromStdString(url);
        if (MornexArticleReader::isOpenableLink(link)) openExternally(root_, QUrl(link));
    };
}

// The timer and the connections go first, so neither can call into a half-destroyed controller.
// root_ is deleted only while it has no parent; once placed in a parent widget it belongs to that
// parent, and the QPointer is null if the parent has already deleted it.
ArticleController::~ArticleController() {
    cancelProcessingView();
    for (auto& c : connections_) QObject::disconnect(c);
    if (root_ && !root_->parent()) delete root_;
}

// The coordinator is held weakly. When none was given, or the given one is gone, the shared one is
// used.
std::shared_ptr<MacCoordinator> ArticleController::coordinator() const {
    if (auto c = coordinator_.lock()) return c;
    return MacCoordinator::sharedPointer();
}

QWidget* ArticleController::view() {
    loadViewIfNeeded();
    return root_;
}

// Creates the three panes as children of root_, which therefore owns them, and stacks them so that
// one is visible at a time. viewDidLoad comes last because it uses the table, the label and the
// stack made here.
void ArticleController::loadView() {
    root_ = new QWidget();
    root_->setAccessibleName(QObject::tr("Reader"));
    stack_ = new QStackedLayout(root_);
    articleView_ = new MornexArticleReader::ArticleView(root_);
    emptyView_ = new QWidget(root_);
    auto* emptyLayout = new QVBoxLayout(emptyView_);
    emptyLabel_ = new QLabel(emptyView_);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyLabel_);
    processingView_ = new QWidget(root_);
    auto* processingLayout = new QVBoxLayout(processingView_);
    auto* spinner = new QProgressBar(processingView_);
    spinner->setRange(0, 0);  // busy
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    processingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    stack_->addWidget(articleView_);
    stack_->addWidget(emptyView_);
    stack_->addWidget(processingView_);
    viewDidLoad();
}

void ArticleController::viewDidLoad() {
    auto& types = MornexArticleReader::TypeFactory::shared();
    // Font preferences already pushed to the shared factory are left alone; prefs_ records the
    // current values so that updateViewConstraints can tell a real change later.
    if (!types.fontPrefs()) types.updateFontPrefs(*readerState_->prefs());
    prefs_ = MornexArticleReader::FontPrefs::from(*readerState_->prefs());
    menu_ = new QMenu(root_);
    auto* table = articleView_->tableView();
    table->setContextMenu(menu_);
    // The callbacks hold the controller weakly, since the view belongs to its parent widget and
    // may outlive the controller.
    std::weak_ptr<ArticleController> weak = weakSelf();
    table->menuNeedsUpdate = [weak](QMenu& menu) {
        if (auto self = weak.lock()) self->menuNeedsUpdate(menu);
    };
    table->onDoubleClick = [weak](MornexArticleReader::ArticleTableView& sender) {
        if (auto self = weak.lock()) self->onDoubleClick(&sender);
    };
    table->openLink = [weak](const QString& link) {
        if (auto self = weak.lock()) self->openURL(link.toStdString());
    };
    emptyLabel_->setText(QObject::tr("Select an article"));
    // A change of the preferences object or of one of its values runs a constraint pass.
    auto schedule = [weak] {
        auto self = weak.lock();
        if (!self || self->constraintsPending_) return;
        self->constraintsPending_ = true;
        QTimer::singleShot(0, self->root_, [weak] {
            if (auto s = weak.lock()) {
                s->constraintsPending_ = false;
                s->updateViewConstraints();
            }
        });
    };
    // Shared by all copies of `follow`, so whichever copy runs can drop the connection made by
    // another.
    auto watchPrefs = std::make_shared<QMetaObject::Connection>();
    // The state can swap its preferences object for a new one. The connection to the old object is
    // cut before the new one is followed; otherwise changes to a discarded object would still
    // schedule passes.
    auto follow = [this, schedule, watchPrefs] {
        QObject::disconnect(*watchPrefs);
        *watchPrefs = QObject::connect(readerState_->prefs().get(), &ReaderPrefs::changed, root_, schedule);
    };
    follow();
    connections_.push_back(QObject::connect(readerState_, &ReaderState::prefsChanged, root_, [follow, schedule] {
        follow();
        schedule();
    }));
    // The published feeds can arrive after the article was drawn (the first sync): the
    // header takes its feed then.
    if (auto c = coordinator())
        connections_.push_back(QObject::connect(c.get(), &BaseCoordinator::feedsChanged, root_, [weak] {
            if (auto self = weak.lock()) self->updateShownFeed();
        }));
    // A rename of the shown feed (here or by a sync) shows in the header at once.
    if (auto controller = Plinth::PersistenceController::shared())
        storeObservation_ = controller->viewContext()->addChangeObserver([weak](const Plinth::ChangeNotification& note) {
            auto self = weak.lock();
            // Notifications delivered off the main thread are ignored, because what follows reads
            // and changes widgets.
            if (!self || !VIZidivuviv::isMainThread()) return;
            const auto& source = self->articleView_->articleDataSource();
            const auto& feed = source ? source->feed() : nullptr;
            if (feed && std::find(note.updated.begin(), note.updated.end(), feed->objectID()) != note.updated.end())
                self->updateShownFeed(true);
        });
    updateState();
}

// Gives the header a new feed without drawing the article again. After a rename the feed is the
// same object with new values, so comparing pointers would miss it; `feedChanged` forces the
// update.
void ArticleController::updateShownFeed(bool feedChanged) {
    auto a = article();
    const auto& source = articleView_->articleDataSource();
    // The data source may still belong to another article while a new one is on its way; its
    // header must not get the new article's feed.
    if (!a || !source || source->article() != a) return;
    auto feed = coordinator()->feed(a->feedID());
    if (feed && (feedChanged || feed != source->feed())) articleView_->setFeed(std::move(feed));
}

void ArticleController::setIsProcessing(bool v) {
    if (isProcessing_ == v) return;
    isProcessing_ = v;
    updateState();
}

// Processing wins over the other states, even without an article. Before the view is loaded
// nothing is recorded, and viewDidLoad calls this again once the stack exists.
void ArticleController::updateState() {
    if (!root_) return;
    if (isProcessing_) state_ = ViewState::processing;
    else if (!article()) state_ = ViewState::empty;
    else state_ = ViewState::showing;
    // Returns without touching the stack, so state_ already says processing while the earlier pane
    // is still visible.
    if (state_ == ViewState::processing) return showProcessingViewLater();
    cancelProcessingView();
    stack_->setCurrentWidget(state_ == ViewState::empty ? emptyView_ : static_cast<QWidget*>(articleView_));
}

// Until then the pane keeps what it showed: the article before, or the empty view.
void ArticleController::showProcessingViewLater() {
    // A pending timer or a visible processing view means the work is already done. Starting over
    // would push the delay back at each call.
    if (processingTimer_ || stack_->currentWidget() == processingView_) return;
    const std::uint64_t turn = ++processingTurn_;
    std::weak_ptr<ArticleController> weak = weakSelf();
    // The clock's callback only posts to the main thread; the checks and the widget change happen
    // there. If the article is drawn after 0.1 s, the timer is cancelled and the view never comes
    // up.
    processingTimer_ = clock_->scheduleAfter(VIZidivuviv::seconds(kProcessingViewDelay), [weak, turn] {
        VIZidivuviv::postToMain([weak, turn] {
            auto self = weak.lock();
            // Matching the turn matters when processing has started again. A timer started as turn
            // 1 and cancelled moves the count to 2, and the next start takes 3, so a late callback
            // of turn 1 stops here although isProcessing_ is true.
            if (!self || self->processingTurn_ != turn || !self->isProcessing_) return;
            self->processingTimer_.reset();
            self->stack_->setCurrentWidget(self->processingView_);
        });
    });
}

// Raising the turn also disarms a callback that the clock has already posted and can no longer
// cancel. With no timer pending there is nothing to disarm.
void ArticleController::cancelProcessingView() {
    if (!processingTimer_) return;
    clock_->cancel(*processingTimer_);
    processingTimer_.reset();
    ++processingTurn_;
}

// Compares against shown_, the article of the previous call, and draws only when the record
// differs. Another object for the same record is remembered but not drawn, so a wanted redraw has
// to call setupArticle itself, as reloadIfCurrent does.
void ArticleController::representedObjectChanged() {
    assertMainThread();
    auto previous = std::exchange(shown_, article());
    const auto& now = shown_;
    if (!previous && !now) return;
    if (previous && now && (previous == now || previous->objectID() == now->objectID())) return;
    // Emptied only on a change of article; a redraw of the same one keeps its images in memory.
    if (auto* images = MornexArticleReader::ImageSource::shared()) images->clearMemoryCache();
    setupArticle();
}

void ArticleController::setupArticle() { render(true); }

namespace {

// The article's content nodes: those set on it that are still in the view context (full text
// just fetched, say), else the stored tree.
bool findContent(Plinth::Article& a, Plinth::ManagedObjectContext& view) {
    // Nodes are looked up again in the view context and deleted ones dropped. If even one
    // survives, the remaining list is used as it is; if none does, the search goes on to the
    // store.
    if (!a.content().empty()) {
        std::vector<std::shared_ptr<Plinth::ArticleContent>> live;
        for (const auto& node : a.content())
            if (auto found = Plinth::Managed::object(node, view); found && !found->isDeleted()) live.push_back(found);
        a.setContent(std::move(live));
        if (!a.content().empty()) return true;
    }
    auto id = a.identifier();
    if (!id) return false;
    auto& store = Plinth::ArticlesStore::shared();
    bool fulltext = a.metadata() && a.metadata()->fulltext();
    // Full text is tried first when the metadata says the article has it. If the store has none,
    // the ordinary content is used rather than showing nothing.
    auto content = fulltext ? store.getContent(*id, true, view) : std::nullopt;
    if (!content) content = store.getContent(*id, false, view);
    if (!content) return false;
    a.setContent(std::move(*content));
    return true;
}

} // namespace

// The tree is read whole before it is drawn: rows laid out later, or again at another text
// size, draw what was read, not what is left of its stored rows once a sync has stored the
// article again or a resync has let go of every record. A tree replaced while it was being
// read is read again.
bool ArticleController::loadContent(Plinth::Article& a) const {
    auto view = Plinth::PersistenceController::shared()->viewContext();
    // Up to three tries to get a complete detached copy. Returning false here means no content was
    // found at all, not that a read was interrupted.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!findContent(a, *view)) return false;
        if (auto whole = Plinth::ArticleContent::detachedTrees(a.content())) {
            a.setContent(std::move(*whole));
            return true;
        }
        // Clearing the content makes the next findContent go to the store instead of picking up
        // the same broken nodes.
        a.setContent({});
    }
    // After three interrupted reads the article is drawn from the live nodes, without a detached
    // copy.
    return findContent(a, *view);
}

// Draws the current article, or only updates the state when there is none. With
// `allowAutoFullText` set, an article may be sent to getFullText instead of being drawn here.
void ArticleController::render(bool allowAutoFullText) {
    assertMainThread();
    loadViewIfNeeded();
    auto a = article();
    if (!a) {
        updateState();
        return;
    }
    auto feed = coordinator()->feed(a->feedID());
    // Applies only to an article that has metadata and no full text yet, in a feed that asks for
    // it. Once the full text flag is set this branch no longer matches, so the article is drawn.
    if (allowAutoFullText && feed && feed->metadata() && feed->metadata()->autoFullText() && a->metadata() &&
        !a->metadata()->fulltext()) {
        getFullText(nullptr, true);
        return;
    }
    setIsProcessing(true);
    auto id = a->identifier();
    logger().info("rendering article: " + (id ? "Optional(\"" + *id + "\")" : std::string("nil")) + "; " +
                  a->title().value_or("No title"));
    // The result is not needed: an article without content is still set up, and didRender then
    // leaves the headings empty.
    loadContent(*a);
    if (auto* context = a->managedObjectContext(); context && a->hasChanges())
        context->saveAsync([](std::exception_ptr) {});
    std::weak_ptr<ArticleController> weak = weakSelf();
    articleView_->setup(a, feed, this, readerState_->prefs().get(), [weak] {
        if (auto self = weak.lock()) self->didRender();
    });
}

// The headings are replaced before the toolbar is validated, because the headings item is enabled
// by their number. The table is scrolled to the top while processing is still on, so the article
// is at its start when setIsProcessing(false) brings it forward.
void ArticleController::didRender() {
    headings_.clear();
    if (auto a = article(); a && !a->content().empty()) headings_ = a->content().front()->allHeadings();
    updateState();
    articleView_->tableView()->scrollToTop();
    setIsProcessing(false);
    // The headings item follows the headings now, not at the toolbar's next validation.
    if (auto* window = MainWindowCommands::shared()) window->validateToolbar();
    markShownArticle(true);
}

// Has the coordinator store the change, then brings the view context's own copy into line.
// `completion` runs only after success; it is skipped when the article already has the wanted
// state, when an error occurs or when the coordinator reports false.
void ArticleController::markShownArticle(bool read, std::function<void()> completion) {
    assertMainThread();
    auto a = article();
    if (!a) return;
    if (a->metadata() && a->metadata()->isRead() == read) return;
    // The request keeps the controller alive until its callback has run, whereas the save further
    // down holds it only weakly.
    auto self = std::static_pointer_cast<ArticleController>(shared_from_this());
    auto objectID = a->objectID();
    coordinator()->userMarkedArticles(
        std::vector<std::shared_ptr<Plinth::Article>>{a}, read,
        [self, a, objectID, read, completion](bool ok, std::exception_ptr error) {
            if (error) return self->presentError(error);
            if (!ok) return;
            try {
                auto view = Plinth::PersistenceController::shared()->viewContext();
                // Looked up again by its ID, since the record may have gone from the context while
                // the request ran. In that case only the row reload and `completion` remain.
                if (auto found = std::dynamic_pointer_cast<Plinth::Article>(view->existingObject(objectID))) {
                    found->setupMetadataIfNil(*view);
                    // The flag is written only if it differs, so an article already up to date
                    // adds no change to save.
                    if (found->metadata()->isRead() != read) found->metadata()->setIsRead(read);
                }
                if (view->hasChanges())
                    view->saveAsync([weak = std::weak_ptr<ArticleController>(self)](std::exception_ptr e) {
                        if (auto s = weak.lock(); s && e) s->presentError(e);
                    });
            } catch (...) {
                return self->presentError(std::current_exception());
            }
            if (self->reloadArticleRow) self->reloadArticleRow(a);
            if (completion) QTimer::singleShot(0, self->root_, completion);
        });
}

void ArticleController::updateViewConstraints() {
    assertMainThread();
    const auto& current = readerState_->prefs();
    // The type factory is updated only when the font values differ from those last pushed. The
    // comparison uses copied values, as the preferences object itself changes in place.
    if (!prefs_ || !(MornexArticleReader::FontPrefs::from(*current) == *prefs_)) {
        prefs_ = MornexArticleReader::FontPrefs::from(*current);
        MornexArticleReader::TypeFactory::shared().updateFontPrefs(*current);
    }
    if (articleView_ && articleView_->articleDataSource()) {
        articleView_->setViewPrefs(current.get());
        articleView_->reloadTable();
    }
}

// Redraws if `given` has the same identifier as the shown article, and otherwise leaves the pane
// alone. When nothing is shown, `given` is taken without that check.
void ArticleController::reloadIfCurrent(const std::shared_ptr<Plinth::Article>& given) {
    assertMainThread();
    if (auto shown = article()) {
        auto a = shown->identifier(), b = given ? given->identifier() : std::nullopt;
        if (a != b) return;
    }
    setRepresentedObject(given);
    // Needed although the object was just set: representedObjectChanged returns early for the same
    // record and would not redraw it.
    setupArticle();
}

// A null error is ignored. An errorPresenter, when set, replaces the alert entirely.
void ArticleController::presentError(const std::exception_ptr& error) {
    if (!error) return;
    if (errorPresenter) return errorPresenter(error);
    showErrorAlert(root_, error);
}

// A sender that is null or of another type matches neither cast and is left alone.
void ArticleController::setSenderEnabled(QObject* sender, bool enabled) {
    if (auto* action = qobject_cast<QAction*>(sender)) action->setEnabled(enabled);
    else if (auto* button = qobject_cast<QAbstractButton*>(sender)) button->setEnabled(enabled);
}

} // namespace mornex
