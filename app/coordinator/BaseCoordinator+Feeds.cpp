/*
 * Adds, deletes and renames feeds, keeping the service, the local store, the feed lists and the
 * search index in step. In general the service is asked first and local records follow once it has
 * accepted. Adding a feed also fetches its first pages of articles, and refreshing the fetched
 * lists comes last. Coordinator state is touched on the main queue, while the blocking service and
 * store work stays on the calling thread or a worker.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "Networking/FeedsManager/FeedsManager+Feeds.h"
#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "Networking/FeedsManager/FeedsManager+Push.h"
#include "Networking/FeedsManager/FeedsManager+Youtube.h"
#include "app/coordinator/ArticleIntake.h"
#include "app/coordinator/CoordinatorSupport.h"
#include "app/coordinator/TaskSeams.h"
#include "app/coordinator/UserEdit.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/system/Keychain.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

namespace mornex {

using VIZidivuviv::assertMainThread;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

constexpr const char* kVideoSiteHost = "youtube.com";
// A page with fewer articles than this is taken as the last one.
constexpr std::uint64_t kArticlePageSize = 40;
constexpr std::uint64_t kLastAdditionalPage = 3;

// Does nothing when no "Spotlight" task is registered.
void queueForIndexing(std::shared_ptr<Plinth::TUFeed> feed) {
    if (auto spotlight = support::taskAs<SearchIndexing>("Spotlight")) spotlight->appendFeed(std::move(feed));
}

} // namespace

// Adds by address and blocks through the service calls, the first article pages, the folder and
// the name. Once the feed itself is stored, a folder failure is only logged and the feed stays.
std::shared_ptr<Plinth::TUFeed> BaseCoordinator::addFeed(const std::string& url, std::optional<std::int64_t> folderID,
                                                         const std::optional<std::string>& customName, bool isCanonicalURL) {
    runOnMainQueueWithoutDeadlocking([&] {
        // Exact text comparison against the listed feeds, so the same feed under a differently
        // written address passes this check.
        for (const auto& f : feeds_)
            if (f->url() == url) throw makeError("This feed already exists in your list.", 304);
    });
    // A site address that is not yet a feed address is resolved first. Calling addFeed again
    // repeats the duplicate check with the resolved address.
    if (url.find(kVideoSiteHost) != std::string::npos && url.find("videos.xml") == std::string::npos)
        return addFeed(youtubeFeedURL(url), folderID, customName, isCanonicalURL);

    auto& client = FeedsManager::shared();
    auto controller = Plinth::PersistenceController::shared();
    runOnMainQueueWithoutDeadlocking([&] { importingInProgress_ = true; });
    // Lowers importingInProgress_ on every way out of the block below, exceptions included. It
    // closes before the final refetch is posted.
    struct LowerFlag {
        BaseCoordinator* self;
        ~LowerFlag() {
            runOnMainQueueWithoutDeadlocking([s = self] { s->importingInProgress_ = false; });
        }
    };
    bool folderChanged = false;
    std::shared_ptr<Plinth::TUFeed> added;
    {
        LowerFlag lower{this};
        // Stored and saved in the client's context; the other contexts learn of it from the save.
        auto feed = mornex::addFeed(client, url, client.moc() ? client.moc() : controller->backgroundContext());
        auto* context = feed->managedObjectContext();
        // The managed feed is read inside its own context's block; the code after it works with
        // the TUFeed.
        added = context->performAndWait([&] { return Plinth::TUFeed::with(*feed); });
        const auto feedID = added->feedID;
        setHasAddedFirstFeed();
        // Runs on this thread, so up to three pages are fetched before the folder and the name are
        // handled.
        syncAdditionalFeed(feedID, 1);
        queueForIndexing(added);

        // Folder ID 0 means no folder, the same as none given.
        if (folderID && *folderID != 0) {
            try {
                // The local folder changes only after the service accepts, and only then are
                // folders fetched again below.
                if (updateFolder(client, *folderID, std::nullopt, std::vector<std::int64_t>{feedID})) {
                    addFeedToFolderLocally(feedID, *folderID, true);
                    folderChanged = true;
                } else {
                    logger().error("Error updating folder struct for feed: " + std::to_string(feedID) + ", error: unknown");
                }
            } catch (const std::exception& e) {
                logger().error("Error updating folder struct for feed: " + std::to_string(feedID) + ", error: " +
                               errorDescription(e));
            }
        }
        if (customName && setCustomName(client, feedID, *customName)) {
            // Managed objects stay with their context, so only the object ID crosses over and the
            // view context looks up its own record.
            const auto id = context->performAndWait([&] { return feed->objectID(); });
            runOnMainQueueWithoutDeadlocking([&] {
                auto view = Plinth::PersistenceController::shared()->viewContext();
                if (auto record = Plinth::Managed::object<Plinth::FeedMO>(id, *view)) setLocalNameIfChanged(record, *customName);
            });
            added->localName = *customName;
        }
    }
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::postToMain([weak, folderChanged] {
        if (auto self = weak.lock()) {
            try {
                self->refetchFeedsAndFolders(folderChanged);
            } catch (const std::exception&) {
            }
        }
    });
    return added;
}

// Adds by a known feed ID. The article pages go to a worker here, so the caller gets the feed
// without waiting for them.
std::shared_ptr<Plinth::TUFeed> BaseCoordinator::addFeed(std::int64_t feedID) {
    auto feed = mornex::addFeed(FeedsManager::shared(), feedID);
    setHasAddedFirstFeed();
    // The pages arrive after this returns.
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::WorkerPool::shared().post([weak, id = feed->feedID] {
        if (auto self = weak.lock()) self->syncAdditionalFeed(id, 1);
    });
    queueForIndexing(feed);
    runOnMainQueueWithoutDeadlocking([&] {
        if (feedsFRC_) feedsFRC_->performFetch();
    });
    return feed;
}

// Fetches and stores pages from the given one on, until a short page, page 3 or an error. From
// page 1, counts of 40 and 12 stop after page 2; three counts of 40 stop after page 3.
void BaseCoordinator::syncAdditionalFeed(std::int64_t feedID, std::uint64_t page) {
    // The stored pages count, and show in the list, as soon as they are in (an add by id
    // stores them after the feed is listed).
    struct Announce {
        std::weak_ptr<BaseCoordinator> weak;
        bool stored = false;
        // Runs on every return, so pages stored before a later page failed are still shown, with
        // one refresh for the whole run.
        ~Announce() {
            if (!stored) return;
            VIZidivuviv::postToMain([weak = weak] {
                if (auto self = weak.lock()) {
                    self->updateCounters();
                    self->refreshShownList();
                }
            });
        }
    } announce{weakSelf()};
    for (;; ++page) {
        logger().info("Syncing additional feed: " + std::to_string(feedID) + "; page: " + std::to_string(page));
        std::size_t count = 0;
        try {
            auto fetched = getArticles(FeedsManager::shared(), feedID, page);
            count = fetched.articleCount;
            if (const auto leftOut = fetched.leftOutCount()) {
                std::string named;
                for (const auto& entry : fetched.leftOut) named += (named.empty() ? "" : "; ") + entry;
                // The list of names can be shorter than the count: 5 left out with 3 named ends in
                // "; and 2 more".
                if (leftOut > fetched.leftOut.size()) named += "; and " + std::to_string(leftOut - fetched.leftOut.size()) + " more";
                logger().warning("Left out " + std::to_string(leftOut) + " of " + std::to_string(count) + " articles of feed " +
                                 std::to_string(feedID) + ", page " + std::to_string(page) +
                                 " that could not be read: " + named);
            }
            // Stored by the sync's own intake: the service's read flags, the age rule, marks
            // not yet sent, keyword filters, all as a sync would store the same articles.
            auto context = Plinth::PersistenceController::shared()->processingContext();
            ArticlePage stored;
            stored.inputs = std::move(fetched.articles);
            // Storing happens inside the processing context's block, and the page is moved in
            // because it is not needed afterwards.
            context->performAndWait([&] { applyArticlePage(std::move(stored), *context); });
        } catch (const std::exception& e) {
            logger().error("Error fetching articles for feed: " + std::to_string(feedID) + ", page: " +
                           std::to_string(page) + "\n" + errorDescription(e));
            return;
        }
        announce.stored = true;
        // The test uses the fetched count, not the number stored, so articles left out do not by
        // themselves end the paging.
        if (count < kArticlePageSize || page >= kLastAdditionalPage) {
            logger().info("Syncing additional feed: got " + std::to_string(count) + " articles, not syncing additional pages");
            return;
        }
        logger().info("Syncing additional feed: got 40 articles, syncing additional page");
    }
}

void BaseCoordinator::refetchFeedsAndFolders(bool alsoFolders) {
    runOnMainQueueWithoutDeadlocking([&] {
        if (feedsFRC_) feedsFRC_->performFetch();
        if (alsoFolders && foldersFRC_) foldersFRC_->performFetch();
    });
}

// Reads before writing so that the flag is written once. A read error counts as not set, and a
// failed write is ignored, so adding a feed never fails because of it.
void BaseCoordinator::setHasAddedFirstFeed() {
    const std::string key = "hasAddedFirstFeed";
    try {
        if (keychain_->string(key).value_or("false") == "true") return;
    } catch (const std::exception&) {
    }
    try {
        keychain_->set("true", key);
    } catch (const std::exception&) {
    }
}

// With isLocal the service is not called, neither for the feed nor for its folder. The unnamed
// parameter has no effect.
bool BaseCoordinator::deleteFeed(std::int64_t feedID, bool isLocal, bool,
                                 std::shared_ptr<Plinth::ManagedObjectContext> context) {
    auto controller = Plinth::PersistenceController::shared();
    if (!context) context = controller->backgroundContext();
    auto& client = FeedsManager::shared();
    const auto edit = isLocal ? nullptr : std::make_unique<UserEdit::OnThisThread>();
    // Comes before any local change, so an exception here leaves the store, the folder and the
    // index as they were.
    if (!isLocal) removeFeed(client, feedID);

    auto background = controller->backgroundContext();
    // The folder is looked up before the feed is deleted, while the link still exists, and leaves
    // the block as a plain number.
    const auto folderID = background->performAndWait([&]() -> std::optional<std::int64_t> {
        auto feed = Plinth::FeedsStore::shared().feed(feedID, *background);
        auto folder = feed ? feed->folder() : nullptr;
        return folder ? std::optional(folder->folderID()) : std::nullopt;
    });
    if (folderID) {
        if (isLocal || updateFolder(client, *folderID, std::nullopt, std::nullopt, std::vector<std::int64_t>{feedID}))
            removeFeedFromFolder(feedID, *folderID, false);
    }
    removeFeedFromSpotlight("feed:" + std::to_string(feedID));
    context->performAndWait([&] {
        auto feed = Plinth::FeedsStore::shared().feed(feedID, *context);
        // A record that is already gone counts as deleted.
        if (!feed) return;
        if (isLocal) {
            context->deleteObject(feed);
            return;
        }
        try {
            Plinth::FeedsStore::shared().deleteFeed(feed, *context);
        } catch (const std::exception&) {
        }
    });
    return true;
}

void BaseCoordinator::removeFeedFromSpotlight(const std::string& identifier) {
    // Index removal runs on a worker, so deleting does not wait for it and its errors are only
    // logged.
    VIZidivuviv::WorkerPool::shared().post([identifier] {
        auto spotlight = support::taskAs<SearchIndexing>("Spotlight");
        if (!spotlight) return;
        try {
            spotlight->removeIndexedItems({identifier});
            logger().info("deleted index for " + identifier);
        } catch (const std::exception& e) {
            logger().error("error deleting feed index for " + identifier + ", error: " + errorDescription(e));
        }
    });
}

// Renames at the service first and leaves the local name alone if it refuses. A missing name is
// sent as an empty string but stored locally as no name.
bool BaseCoordinator::renameFeed(std::int64_t feedID, const std::optional<std::string>& name) {
    const UserEdit::OnThisThread edit;
    const bool accepted = setCustomName(FeedsManager::shared(), feedID, name.value_or(""));
    if (!accepted) return false;
    runOnMainQueueWithoutDeadlocking([&] {
        // Looks among the coordinator's feeds first, then in the store through the view context.
        auto record = feed(feedID);
        if (!record) {
            auto view = Plinth::PersistenceController::shared()->viewContext();
            record = Plinth::FeedsStore::shared().feed(feedID, *view);
        }
        if (record) setLocalNameIfChanged(record, name);
    });
    return true;
}

void BaseCoordinator::setLocalNameIfChanged(const std::shared_ptr<Plinth::FeedMO>& feed, const std::optional<std::string>& name) {
    assertMainThread();
    // An unchanged name ends here, which avoids a save and a new indexing.
    if (!feed || feed->localName() == name) return;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto record = Plinth::Managed::object(feed, *view);
    if (record) renameLocal(record, name);
}

void BaseCoordinator::renameLocal(const std::shared_ptr<Plinth::FeedMO>& feed, const std::optional<std::string>& title) {
    assertMainThread();
    feed->setLocalName(title);
    auto* context = feed->managedObjectContext();
    // Without pending changes there is nothing to save, and the feed is not indexed again.
    if (!context || !context->hasChanges()) return;
    context->saveAsync([feed](std::exception_ptr error) {
        if (error) {
            logger().error("Failed to persist feed rename for feed: " + std::to_string(feed->feedID()) +
                           "; error: " + errorDescription(error));
            return;
        }
        // Indexed only after the save succeeded, so the search index does not get a name the store
        // failed to keep.
        queueForIndexing(Plinth::TUFeed::with(*feed));
    });
}

// The mornex:: prefix is needed: inside the class, the member of the same name hides the free
// function.
std::vector<std::int64_t> BaseCoordinator::getPushSubscriptions() { return mornex::getPushSubscriptions(FeedsManager::shared()); }

bool BaseCoordinator::unsubscribeFromPush(std::int64_t feedID) {
    return mornex::unsubscribeFromPush(FeedsManager::shared(), feedID);
}

void BaseCoordinator::setPushToken(const std::optional<std::string>& token) { FeedsManager::shared().setPushToken(token); }

} // namespace mornex
