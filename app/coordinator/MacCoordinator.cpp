#include "app/coordinator/MacCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/TUFolder.h"
#include "platform/system/Constants.h"
#include "platform/system/DockTile.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QMessageBox>

#include <cstdlib>
#include <mutex>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

// How long a launch's window waits for its lists and first counts before it comes up without them.
constexpr double kWindowWaitsForLists = 0.25;

// None once the window's assembly is taken down: the coordinator outlives it.
MainWindow* mainWindow() {
    auto* delegate = AppDelegate::shared();
    return delegate && delegate->mainWindowController ? delegate->mainWindowController->window.get() : nullptr;
}

void runAccountDeletedAlert() {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(localized("Account Deleted")),
                    QString::fromStdString(localized("Account Deleted")));
    box.setInformativeText(QString::fromStdString(localized("The app will now quit")));
    box.addButton(QString::fromStdString(localized("OK")), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(localized("Cancel")), QMessageBox::RejectRole);
    box.exec();
    std::exit(0);
}

} // namespace

MacCoordinator::MacCoordinator() : accountDeletedAlert(runAccountDeletedAlert) {}

std::shared_ptr<MacCoordinator> MacCoordinator::create() {
    assertMainThread();
    std::shared_ptr<MacCoordinator> coordinator(new MacCoordinator);
    FeedsManager::shared().setMoc(Plinth::PersistenceController::shared()->processingContext());
    coordinator->performDataCleanup();
    coordinator->loadPublishedLists();
    return coordinator;
}

std::shared_ptr<MacCoordinator> MacCoordinator::sharedPointer() {
    static std::once_flag once;
    static std::shared_ptr<MacCoordinator> instance;
    std::call_once(once, [] { instance = VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { return create(); }); });
    return instance;
}

MacCoordinator& MacCoordinator::shared() { return *sharedPointer(); }

template <class T>
T* MacCoordinator::splitItem(std::size_t index) const {
    auto* split = dynamic_cast<SplitVC*>(splitVC().get());
    if (!split || split->splitViewItems.size() <= index) return nullptr;
    return dynamic_cast<T*>(split->splitViewItems[index].get());
}

void MacCoordinator::start(std::shared_ptr<ViewController> splitVC) {
    // A rename republishes its list: the title follows the shown record's new name.
    if (!titleFollowsRenames_) {
        titleFollowsRenames_ = true;
        subscribeFeeds(this, [this](const FeedList&) { applyWindowTitle(); });
        subscribeFolders(this, [this](const FolderList&) { applyWindowTitle(); });
        subscribeSmartFolders(this, [this](const SmartFolderList&) { applyWindowTitle(); });
    }
    BaseCoordinator::start(std::move(splitVC));
}

namespace {
// The name of a list the article list shows; none while it shows nothing.
std::optional<std::string> listTitle(const ListObject& list) {
    if (const auto* fixed = std::get_if<std::int64_t>(&list)) {
        switch (*fixed) {
        case 1: return localized("Unread");
        case 2: return localized("Today");
        case 3: return localized("Bookmarks");
        default: return std::nullopt;
        }
    }
    if (const auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list)) return (*feed)->displayTitle();
    if (const auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list)) return (*folder)->title().value_or("");
    if (const auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list)) return (*smart)->title().value_or("");
    return std::nullopt;
}
} // namespace

void MacCoordinator::setWindowTitle(const std::string& title) {
    windowTitle_ = title;
    applyWindowTitle();
}

// One rule at launch, on every choice and after renames: the title names the list shown.
// The unread count rides in the title, where the desktop has no badge.
void MacCoordinator::applyWindowTitle() {
    if (auto* list = splitItem<FeedVC>(1))
        if (auto title = listTitle(list->representedObject())) windowTitle_ = *title;
    auto* window = mainWindow();
    if (!window) return;
    auto badge = DockTile::shared().badgeLabel();
    window->setTitle(badge ? windowTitle_ + " (" + *badge + ")" : windowTitle_);
}

void MacCoordinator::showLaunchVC(bool withAppQuitMessage) {
    assertMainThread();
    logger().info("showLaunchVC(withAppQuitMessage:)");
    Keys::hasShownIntro().setValue(false);
    if (splitVC()) {
        auto onboarding = makeOnboardingController ? makeOnboardingController() : std::make_shared<OnboardingController>();
        splitVC()->presentAsSheet(onboarding);
    }
    setIsPresentingOnboarding(true);
    if (withAppQuitMessage) {
        std::weak_ptr<BaseCoordinator> weak = weakSelf();
        VIZidivuviv::postToMain([weak] {
            if (auto self = std::dynamic_pointer_cast<MacCoordinator>(weak.lock())) self->accountDeletedAlert();
        });
    }
}

void MacCoordinator::showMainScene() {
    assertMainThread();
    logger().info("showMainScene()");
    if (isPresentingOnboarding()) {
        if (splitVC()) {
            for (const auto& presented : splitVC()->presentedViewControllers()) {
                if (std::dynamic_pointer_cast<OnboardingController>(presented)) {
                    splitVC()->dismiss(presented);
                    break;
                }
            }
        }
        setIsPresentingOnboarding(false);
    }
    if (auto* window = mainWindow(); window && !window->isVisible()) {
        if (!listsPublishedOnce()) return showWindowWithLists();
        window->makeKeyAndOrderFront();
    }
}

// At launch the window comes up once the lists have made its tree and the first counts are
// in, so that its first paint shows the sidebar filled in and numbered; when they take longer
// it comes up as it is after a moment.
void MacCoordinator::showWindowWithLists() {
    if (std::exchange(windowWaitsForLists_, true)) return;
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    auto show = [weak] {
        auto self = std::static_pointer_cast<MacCoordinator>(weak.lock());
        if (!self || !std::exchange(self->windowWaitsForLists_, false)) return;
        for (auto& waiting : self->windowWaits_) disconnect(waiting);
        self->windowWaits_.clear();
        // Signed out meanwhile: onboarding has the screen.
        if (!self->user() || self->isPresentingOnboarding()) return;
        if (auto* window = mainWindow(); window && !window->isVisible()) window->makeKeyAndOrderFront();
    };
    // The first counts land after the lists are published, in the same turn when they are in.
    auto showWhenReady = [this, show] {
        if (listsPublishedOnce() && firstCountsLanded()) show();
    };
    windowWaits_ = {connect(this, &BaseCoordinator::listsPublished, this, showWhenReady),
                    connect(this, &BaseCoordinator::countsLanded, this, showWhenReady)};
    VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(kWindowWaitsForLists),
                                                [show] { VIZidivuviv::postToMain(show); });
}

void MacCoordinator::showNewFeedVC(const std::optional<std::string>& url, std::shared_ptr<ViewController> from,
                                   std::function<void(bool subscribed)> onFinished) {
    assertMainThread();
    auto sheet = std::make_shared<NewFeedVC>();
    sheet->url = url.value_or("");
    sheet->onFinished = std::move(onFinished);
    auto presenter = from ? from : splitVC();
    if (presenter) presenter->presentAsSheet(sheet);
    else if (sheet->onFinished) sheet->onFinished(false);
}

void MacCoordinator::showNewFolderVC() {
    assertMainThread();
    auto sheet = std::make_shared<NewFolderVC>(std::make_shared<Plinth::TUFolder>(), weakSelf());
    if (splitVC()) splitVC()->presentAsSheet(sheet);
}

void MacCoordinator::showEditFolderVC(const std::shared_ptr<Plinth::FolderMO>& folder) {
    assertMainThread();
    auto value = std::make_shared<Plinth::TUFolder>();
    value->load(*folder, true);
    auto sheet = std::make_shared<NewFolderVC>(value, weakSelf());
    sheet->isEditing = !folder->objectID().isTemporaryID();
    if (splitVC()) splitVC()->presentAsSheet(sheet);
}

void MacCoordinator::showPreferences() {
    assertMainThread();
    PreferencesController controller;
    auto windowController =
        makePreferencesWindowController ? makePreferencesWindowController() : controller.preferencesWindowController();
    preferencesWindowController = windowController;
    windowController->showWindow();
}

void MacCoordinator::showUnread() {
    if (auto* list = splitItem<FeedVC>(1)) list->setRepresentedObject(std::int64_t(1));
    setWindowTitle(localized("Unread"));
}

void MacCoordinator::showToday() {
    if (auto* list = splitItem<FeedVC>(1)) list->setRepresentedObject(std::int64_t(2));
    setWindowTitle(localized("Today"));
}

void MacCoordinator::showBookmarks() {
    if (auto* list = splitItem<FeedVC>(1)) list->setRepresentedObject(std::int64_t(3));
    setWindowTitle(localized("Bookmarks"));
}

void MacCoordinator::selectInSidebar(const std::shared_ptr<Plinth::ManagedObject>& record) {
    if (record->objectID().isTemporaryID()) return;
    auto* sidebar = splitItem<SidebarVC>(0);
    if (!sidebar) return;
    auto outline = sidebar->outlineView.lock();
    auto node = sidebar->viewModel.node(record->objectID());
    sidebar->selectWhenListed.reset();
    if (outline && !node) sidebar->selectWhenListed = record->objectID();
    if (!outline || !node || outline->isSelected(node)) return;
    auto top = node->parent.lock();
    while (top && top->parent.lock()) top = top->parent.lock();
    if (top) outline->expandItem(top, true);
    outline->select(node);
}

void MacCoordinator::showFeed(const std::shared_ptr<Plinth::FeedMO>& feed) {
    assertMainThread();
    selectInSidebar(feed);
    if (auto* list = splitItem<FeedVC>(1)) list->setRepresentedObject(feed);
    setWindowTitle(feed->displayTitle());
}

void MacCoordinator::showFolder(const std::shared_ptr<Plinth::FolderMO>& folder) {
    assertMainThread();
    selectInSidebar(folder);
    if (auto* list = splitItem<FeedVC>(1)) list->setRepresentedObject(folder);
    setWindowTitle(folder->title().value_or(""));
}

void MacCoordinator::showSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    assertMainThread();
    selectInSidebar(folder);
    if (auto* list = splitItem<FeedVC>(1)) list->setRepresentedObject(folder);
    setWindowTitle(folder->title().value_or(""));
}

bool MacCoordinator::showFeedWithID(std::int64_t feedID) {
    if (!VIZidivuviv::isMainThread()) {
        std::weak_ptr<BaseCoordinator> weak = weakSelf();
        VIZidivuviv::postToMain([weak, feedID] {
            assertMainThread();
            if (auto self = std::dynamic_pointer_cast<MacCoordinator>(weak.lock())) self->showFeedWithID(feedID);
        });
        return true;
    }
    auto f = feed(feedID);
    if (!f) return false;
    showFeed(f);
    return true;
}

bool MacCoordinator::showSmartFolderVC(std::uint64_t smartFolderID) {
    if (!VIZidivuviv::isMainThread()) {
        QMetaObject::invokeMethod(this, "showSmartFolderVCFor", Qt::QueuedConnection, Q_ARG(quint64, smartFolderID));
        return true;
    }
    for (const auto& folder : smartFolders()) {
        if (folder->id() == smartFolderID) {
            showSmartFolder(folder);
            return true;
        }
    }
    return false;
}

bool MacCoordinator::showSmartFolderVCFor(quint64 smartFolderID) {
    assertMainThread();
    return showSmartFolderVC(smartFolderID);
}

void MacCoordinator::showArticle(const std::shared_ptr<Plinth::Article>& article) {
    assertMainThread();
    if (auto* reader = splitItem<ArticleVC>(2)) reader->setRepresentedObject(article);
}

std::shared_ptr<Plinth::Article> MacCoordinator::shownArticle() {
    assertMainThread();
    auto* reader = splitItem<ArticleVC>(2);
    return reader ? reader->representedObject() : nullptr;
}

void MacCoordinator::showSmartFolderEditor(const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    assertMainThread();
    auto sheet = std::make_shared<SmartFolderController>();
    if (folder) {
        sheet->loadViewIfNeeded();
        sheet->id = folder->id();
        sheet->folderTitle = folder->title().value_or("");
        sheet->notifyNewArticles = folder->notifyNewArticles();
        if (auto p = folder->predicate()) sheet->predicate = *p;
    }
    if (splitVC()) splitVC()->presentAsSheet(sheet);
}

void MacCoordinator::setWindowSubtitle(const std::optional<std::string>& subtitle) {
    assertMainThread();
    if (auto* window = mainWindow()) window->setSubtitle(subtitle.value_or(""));
}

void MacCoordinator::reloadArticleContent(const std::string& identifier, ArticleCompletion completion) {
    assertMainThread();
    VIZidivuviv::runAsync(
        [identifier] {
            auto controller = Plinth::PersistenceController::shared();
            // A scratch context: the stored content is dropped there (unsaved) so the fetch
            // builds new nodes; nothing reaches the store unless the fetch succeeded. The
            // article's flags are not touched: marks made meanwhile stand.
            auto scratch = controller->temporaryContext("reloadArticleContent", false);
            scratch->setMergePolicy(Plinth::MergePolicy::overwrite);
            const bool found = scratch->performAndWait([&] {
                if (!Plinth::ArticlesStore::shared().findArticle(identifier, false, *scratch)) return false;
                Plinth::FetchRequest<Plinth::ArticleContent> stored;
                stored.setPredicate("articleID IN %@", {std::vector<Plinth::Value>{Plinth::Value(identifier),
                                                                            Plinth::Value("fulltext-" + identifier)}});
                for (const auto& node : scratch->fetch(stored)) scratch->deleteObject(node);
                return true;
            });
            if (!found) return Plinth::ObjectID();
            return getArticle(FeedsManager::shared(), identifier, scratch)  // saves the swap
                ? scratch->performAndWait([&] {
                      auto article = Plinth::ArticlesStore::shared().findArticle(identifier, false, *scratch);
                      return article ? article->objectID() : Plinth::ObjectID();
                  })
                : Plinth::ObjectID();
        },
        [completion](std::optional<Plinth::ObjectID> id, std::exception_ptr error) {
            if (!completion) return;
            if (error) return completion(error, nullptr);
            auto view = Plinth::PersistenceController::shared()->viewContext();
            completion(nullptr, id && !id->isNull() ? Plinth::Managed::object<Plinth::Article>(*id, *view) : nullptr);
        });
}

void MacCoordinator::syncCompleted() {
    assertMainThread();
    BaseCoordinator::syncCompleted();
    updateCounters();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::postToMain([weak] {
        if (auto self = weak.lock()) self->refreshShownList();
    });
}

void MacCoordinator::refreshShownList() {
    assertMainThread();
    if (auto* list = splitItem<FeedVC>(1)) list->resetupFRC();
}

void MacCoordinator::dayDidChange() {
    BaseCoordinator::dayDidChange();
    // Today shown: its rows and its cached query are those of the new day. Any list draws its
    // rows' dates again ("1 day ago" where "in 29 seconds" stood).
    if (auto* list = splitItem<FeedVC>(1)) {
        const auto* fixed = std::get_if<std::int64_t>(&list->representedObject());
        if (fixed && *fixed == 2) list->resetupFRC();
        list->redrawRows();
    }
}

void MacCoordinator::updateAppBadge() {
    assertMainThread();
    const auto unread = totalUnread();
    if (unread != 0 && Keys::badgeAppIconPreference().value()) DockTile::shared().setBadgeLabel(std::to_string(unread));
    else DockTile::shared().setBadgeLabel(std::nullopt);
    if (AppDelegate::shared()) applyWindowTitle();
}

} // namespace mornex
