/*
 * Empties the local store so that a sync can fill it afresh, either feeds and folders alone or
 * articles and sync records as well. The feed purge first caches each feed's settings, then
 * detaches the controllers, deletes in the background and reattaches them. From then on resyncing_
 * stays set until endResync, which syncCompleted calls, publishes what the controllers hold.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "app/coordinator/CoordinatorSupport.h"
#include "app/coordinator/TaskSeams.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <utility>

namespace mornex {

using VIZidivuviv::assertMainThread;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

// Waits for the deletion to finish. If deleting feeds or folders fails, the controllers are
// reattached before the exception goes on to the caller.
void BaseCoordinator::purgeForFeedResync() {
    auto controller = Plinth::PersistenceController::shared();
    runOnMainQueueWithoutDeadlocking([&] {
        isResettingFeeds_ = true;
        logger().info("Caching presync feeds metadata");
        // Settings and names as values: the records themselves go with the purge.
        PreSyncMetaData cache;
        for (const auto& f : feeds_) {
            auto meta = f->metadata();
            // A feed without metadata still gets an entry, an empty object. The name is taken from
            // the feed alone: metadata with localName "A" on a feed named "B" is cached as "B",
            // and on a feed without a name the key is dropped.
            auto settings = meta ? meta->dictionaryRepresentation() : nlohmann::json::object();
            settings.erase("localName");
            if (auto name = f->localName()) settings["localName"] = *name;
            cache.items[f->feedID()] = std::move(settings);
        }
        logger().info("Cached metadata count: " + std::to_string(cache.items.size()) + " for " +
                      std::to_string(feeds_.size()) + " feeds");
        preSyncMetadata_ = std::move(cache);
        // The lists shown stay published until the sync has stored them again (or has ended):
        // the sidebar keeps its rows and its selection meanwhile.
        resyncing_ = true;
        // Without a delegate the controllers do not report the reset and the deletions to the
        // coordinator, which would otherwise act on lists that are being emptied.
        for (auto* c : std::initializer_list<Plinth::FetchedResultsControllerBase*>{feedsFRC_.get(), foldersFRC_.get(),
                                                                                    smartFoldersFRC_.get()})
            if (c) c->setDelegate({});
        controller->viewContext()->reset();
    });
    // The controllers come back and catch up whatever happens below.
    auto reattach = [this] {
        // The delegate is set before the fetch, and each fetch has its own try, so one
        // controller's failure does not keep the others from being reattached. The resetting flag
        // falls only after all of them were handled.
        runOnMainQueueWithoutDeadlocking([this] {
            std::weak_ptr<Plinth::FetchedResultsControllerDelegate> delegate = weakSelf();
            for (auto* c : std::initializer_list<Plinth::FetchedResultsControllerBase*>{feedsFRC_.get(), foldersFRC_.get(),
                                                                                        smartFoldersFRC_.get()}) {
                if (!c) continue;
                c->setDelegate(delegate);
                try {
                    c->performFetch();
                } catch (const std::exception&) {
                }
            }
            isResettingFeeds_ = false;
        });
    };
    auto background = controller->backgroundContext();
    try {
        background->performAndWait([&] {
            Plinth::batchDeleteAndMerge(*background, {"FeedOpenGraph", "FeedMetaDataMO", "FeedMO", "FolderMO"});
            // Smart folders are deleted in a separate step whose failure is swallowed, so it
            // neither undoes nor fails the purge of feeds and folders.
            try {
                Plinth::batchDeleteAndMerge(*background, {"SmartFolderMO"});
            } catch (const std::exception&) {
            }
        });
    } catch (const std::exception& e) {
        logger().error("Error deleting feeds & folders data for feedResync: " + errorDescription(e));
        reattach();
        throw;
    }
    reattach();
}

void BaseCoordinator::endResync() {
    assertMainThread();
    // Only the first call after a purge gets past this line. A sync that ends without a resync
    // publishes nothing here and emits no resyncEnded.
    if (!std::exchange(resyncing_, false)) return;
    // What the controllers hold now is published, also lists that stayed empty.
    for (auto* c : std::initializer_list<Plinth::FetchedResultsControllerBase*>{feedsFRC_.get(), foldersFRC_.get(),
                                                                                smartFoldersFRC_.get()}) {
        if (!c || !c->hasFetched()) continue;
        // The flag is raised by hand because changes made while the delegates were off were not
        // reported.
        if (auto* changed = rowsChanged(*c)) *changed = true;
        controllerDidChangeContent(*c, c->snapshot());
    }
    emit resyncEnded();
}

// The sync is woken only after the purge has returned; if the purge throws, no sync is requested
// here.
void BaseCoordinator::resyncFeeds() {
    purgeForFeedResync();
    if (auto sync = VIZidivuviv::OperationsManager::shared().task("Sync")) sync->tickle(1.0);
}

// Feeds and folders go first, and a failure there leaves the articles untouched. A failure in the
// second deletion is rethrown, which skips the sync reset, the search index and the counters
// below.
void BaseCoordinator::purgeForFullResync() {
    purgeForFeedResync();
    auto background = Plinth::PersistenceController::shared()->backgroundContext();
    try {
        background->performAndWait([&] {
            Plinth::batchDeleteAndMerge(*background, {"ArticleContentRange", "ArticleContentSize", "ArticleContent",
                                                      "EnclosureMO", "ArticleLocalMeta", "Article", "SyncMO",
                                                      "SmartFolderMO"});
        });
    } catch (const std::exception& e) {
        logger().error("Error deleting articles & sync data for fullResync: " + errorDescription(e));
        throw;
    }
    // The sync's cached record would carry the old token past the deleted one.
    if (auto sync = support::taskAs<SyncRecordKeeper>("Sync")) sync->resetSyncItem();
    if (auto spotlight = support::taskAs<SearchIndexing>("Spotlight")) spotlight->clearPreviousIndicesAndWake();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    // The counters are updated later on the main thread, so they may still show the old numbers
    // when this method returns.
    VIZidivuviv::postToMain([weak] {
        if (auto self = weak.lock()) self->updateCounters();
    });
}

} // namespace mornex
