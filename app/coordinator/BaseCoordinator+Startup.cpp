#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <utility>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {
std::function<void(BaseCoordinator&)>& operationsSetup() {
    static std::function<void(BaseCoordinator&)> setup;
    return setup;
}

// The order of a list's controller: feeds by local name, then title; folders and smart folders
// by title.
void sortedAsPublished(Plinth::FetchRequest<Plinth::FeedMO>& request) {
    request.sortDescriptors = {{"localName", true}, {"title", true}};
}
template <class Record>
void sortedAsPublished(Plinth::FetchRequest<Record>& request) {
    request.sortDescriptors = {{"title", true}};
}
} // namespace

void BaseCoordinator::setOperationsSetup(std::function<void(BaseCoordinator&)> setup) {
    operationsSetup() = std::move(setup);
}

void BaseCoordinator::start(std::shared_ptr<ViewController> splitVC) {
    assertMainThread();
    splitVC_ = std::move(splitVC);
    setupStoresAndControllers();
    watchTheDay();
    auto view = Plinth::PersistenceController::shared()->viewContext();
    if (auto stored = Plinth::UserStore::shared().getUser(*view)) {
        setupUser(stored, true);
        showMainScene();
    } else {
        showLaunchVC(false);
    }
    updateAppBadge();
}

void BaseCoordinator::setupStoresAndControllers() {
    assertMainThread();
    Plinth::FeedsStore::shared().setFeedProvider(this);
    Plinth::FoldersStore::shared().setFolderProvider(this);
    Plinth::ArticlesStore::shared().setFeedProvider(this);
    Plinth::ArticlesStore::shared().setFolderProvider(this);
    std::weak_ptr<Plinth::PersistenceController> store = Plinth::PersistenceController::shared();
    VIZidivuviv::OperationsManager::shared().setTaskContextFactory(
        [store](const std::string& name) -> std::shared_ptr<VIZidivuviv::TaskContext> {
            auto controller = store.lock();
            return controller ? controller->newTaskContext(name) : nullptr;
        });
    performDataCleanup();
    loadPublishedLists();
    makeFetchedResultsControllers();
    // The stored device identifier is read by the first request that needs it, else once the
    // first counts are shown: the keychain's first use loads its libraries and asks the session
    // bus, and the window need not wait for that.
    openDeviceIDLookup();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    afterFirstCounts(this, [weak] {
        if (auto self = weak.lock()) self->setupDeviceID();
    });
    auto self = shared_from_this();
    VIZidivuviv::postToMain([self] {
        assertMainThread();
        // The window waits for its first counts: they are counted at once, not after the
        // interval that gathers later bursts of changes (or were counted ahead already).
        if (!std::exchange(self->countedAhead_, false)) self->_updateCounters();
    });
    setupOperations();
}

void BaseCoordinator::setupOperations() {
    assertMainThread();
    auto& manager = VIZidivuviv::OperationsManager::shared();
    VIZidivuviv::OperationsManager::setLogger(VIZidivuviv::HVLogger("Mornex", "OperationsManager"));
    manager.setDelegate(std::weak_ptr<BaseCoordinator>(weakSelf()));
    if (operationsSetup()) operationsSetup()(*this);
}

void BaseCoordinator::loadPublishedLists() {
    assertMainThread();
    // The launch asks twice (creation, then start) in one turn of the main loop: a load still
    // waiting reads the same store, and the lists are fetched once on the main thread.
    if (publishedListsQueued_) return;
    publishedListsQueued_ = true;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    view->perform([weak, view] {
        auto self = weak.lock();
        if (!self) return;
        assertMainThread();
        self->publishedListsQueued_ = false;
        // In the order the controllers publish, so that their first snapshots, the same lists,
        // publish nothing again, and the first tree is already in order.
        self->setFeeds(Plinth::Managed::fetch<Plinth::FeedMO>(*view, [](auto& r) { sortedAsPublished(r); }));
        self->setFolders(Plinth::Managed::fetch<Plinth::FolderMO>(*view, [](auto& r) { sortedAsPublished(r); }));
        self->setSmartFolders(sortedSmartFolders(Plinth::Managed::fetch<Plinth::SmartFolderMO>(*view)));
        self->publishFeedsWithoutFolders();
        self->listsPublishedOnce_ = true;
        emit self->listsPublished();
        for (auto& waiting : std::exchange(self->afterListsPublished_, {})) waiting();
    });
}

void BaseCoordinator::makeFetchedResultsControllers() {
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto request = [](auto r) {
        sortedAsPublished(r);
        return r;
    };
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    std::weak_ptr<Plinth::FetchedResultsControllerDelegate> delegate = weak;
    auto fetchLater = [view, weak](auto member) {
        view->perform([weak, member] {
            assertMainThread();
            auto self = weak.lock();
            if (!self) return;
            try {
                ((*self).*member)->performFetch();
            } catch (const std::exception&) {
                // A failed fetch leaves the list as the first load left it.
            }
        });
    };
    feedsFRC_ = std::make_shared<FeedsController>(request(Plinth::FeedMO::fetchRequest()), view, "mac-feeds");
    feedsFRC_->setDelegate(delegate);
    fetchLater(&BaseCoordinator::feedsFRC_);
    foldersFRC_ = std::make_shared<FoldersController>(request(Plinth::FolderMO::fetchRequest()), view, "mac-folders");
    foldersFRC_->setDelegate(delegate);
    fetchLater(&BaseCoordinator::foldersFRC_);
    smartFoldersFRC_ = std::make_shared<SmartFoldersController>(request(Plinth::SmartFolderMO::fetchRequest()), view,
                                                               "mac-smartFolders");
    smartFoldersFRC_->setDelegate(delegate);
    fetchLater(&BaseCoordinator::smartFoldersFRC_);
}

} // namespace mornex
