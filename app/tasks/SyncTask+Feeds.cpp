#include "app/tasks/SyncTask.h"

#include "Networking/FeedsManager/FeedsManager+Feeds.h"
#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>
#include <map>
#include <set>

namespace mornex {

// Brings the stored feeds and folders in line with the service's complete list: what it no
// longer lists goes (locally only), what it lists takes its data, what is new is inserted.
void SyncTask::syncFeedsAndFolders() {
    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(taskContext());
    if (!ctx) return;
    using FeedPtr = std::shared_ptr<Plinth::FeedMO>;
    using FolderPtr = std::shared_ptr<Plinth::FolderMO>;
    auto [localFeeds, localFolders] = ctx->performAndWait([&] {
        return std::make_pair(Plinth::Managed::fetch<Plinth::FeedMO>(*ctx), Plinth::Managed::fetch<Plinth::FolderMO>(*ctx));
    });
    const bool withDate = isFreshSync_ || localFeeds.empty();
    GetFeedsResult server = getFeeds(FeedsManager::shared(), ctx, withDate);
    // The feeds a feed purge took out of the store; those the service no longer lists are gone
    // as much as a stored one it no longer lists.
    std::set<std::int64_t> purged;
    withCoordinator([&](BaseCoordinator& coordinator) {
        purged = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            std::set<std::int64_t> ids;
            if (const auto& kept = coordinator.preSyncMetadata())
                for (const auto& [id, settings] : kept->items) ids.insert(id);
            return ids;
        });
    });
    goneFeedIDs_.clear();

    std::vector<std::int64_t> goneIDs;
    ctx->performAndWait([&] {
        std::map<std::int64_t, FeedPtr> feedByID;
        std::map<std::int64_t, FolderPtr> folderByID;
        for (auto& f : localFeeds) feedByID[f->feedID()] = f;
        for (auto& f : localFolders) folderByID[f->folderID()] = f;
        std::set<std::int64_t> serverFeeds, serverFolders;
        for (auto& f : server.feeds) serverFeeds.insert(f->feedID());
        for (auto& f : server.folders) serverFolders.insert(f->folderID());

        // Folders gone: their feeds stay, without a folder.
        for (auto& folder : localFolders) {
            if (serverFolders.count(folder->folderID())) continue;
            for (auto& feed : localFeeds)
                if (feed->folder() == folder) feed->setFolder(nullptr);
            ctx->deleteObject(folder);
            folderByID.erase(folder->folderID());
        }
        // Feeds gone: out of their folder now, deleted with their articles after the save.
        std::vector<FeedPtr> gone;
        for (auto& feed : localFeeds) {
            if (serverFeeds.count(feed->feedID())) continue;
            if (auto folder = feed->folder(); folder && !folder->isDeleted()) {
                folder->removeFeedsSetObject(feed);
                if (auto ids = folder->feedIDs()) {
                    std::erase(*ids, feed->feedID());
                    folder->setFeedIDs(ids);
                }
            }
            gone.push_back(feed);
            goneIDs.push_back(feed->feedID());
            feedByID.erase(feed->feedID());
        }
        for (auto& folder : server.folders) {
            auto it = folderByID.find(folder->folderID());
            if (it != folderByID.end() && it->second != folder) {
                it->second->copy(*folder);
                ctx->deleteObject(folder);
            } else {
                folderByID[folder->folderID()] = folder;
            }
        }
        for (auto& feed : server.feeds) {
            auto it = feedByID.find(feed->feedID());
            if (it != feedByID.end() && it->second != feed) {
                it->second->copy(*feed, false);
                ctx->deleteObject(feed);
            } else {
                feedByID[feed->feedID()] = feed;
            }
        }
        // Membership follows the folders' feed lists.
        std::map<std::int64_t, FolderPtr> folderOfFeed;
        for (auto& [id, folder] : folderByID)
            for (auto feedID : folder->feedIDs().value_or(std::vector<std::int64_t>{})) folderOfFeed[feedID] = folder;
        for (auto& [id, feed] : feedByID) {
            auto it = folderOfFeed.find(id);
            FolderPtr target = it == folderOfFeed.end() ? nullptr : it->second;
            if (feed->folder() != target) feed->setFolder(target);
        }
        ctx->saveIfNeeded();
        for (auto& feed : gone) Plinth::FeedsStore::shared().deleteFeed(feed, *ctx);
        goneFeedIDs_ = goneIDs;
        for (auto id : purged)
            if (!serverFeeds.count(id) && !feedByID.count(id)) goneFeedIDs_.push_back(id);
        removeArticlesOfGoneFeeds(*ctx);
    });
    // A removed feed leaves the search index too; its outcome does not hold up the sync.
    if (!goneIDs.empty())
        withCoordinator([&](BaseCoordinator& coordinator) {
            for (auto id : goneIDs) coordinator.removeFeedFromSpotlight("feed:" + std::to_string(id));
        });
}

// As the sidebar's Delete does: the articles leave every list and the reader at once.
void SyncTask::removeArticlesOfGoneFeeds(Plinth::ManagedObjectContext& ctx) {
    auto& articles = Plinth::ArticlesStore::shared();
    for (auto id : goneFeedIDs_) {
        if (Plinth::FeedsStore::shared().feed(id, ctx)) continue;  // stored again meanwhile
        articles.removeArticles(id, ctx);
    }
}

} // namespace mornex
