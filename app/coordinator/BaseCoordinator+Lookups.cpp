/*
 * Looks up published feeds and folders, refetches their controllers, and does the work that
 * follows a sync. The lookups scan the coordinator's lists directly, so they belong to the main
 * thread. After a resync, updatePreSyncMetadataOnFeeds matches the settings cached in
 * preSyncMetadata_ to the new feeds by feed ID, and drops the cache once the save has succeeded.
 * Jobs queued here on the coordinator's behalf hold it weakly and do nothing if it is gone when
 * they run.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "app/coordinator/CoordinatorSettings.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/system/Constants.h"
#include "platform/system/NotificationCenter.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <cstdlib>
#include <filesystem>

namespace mornex {

using VIZidivuviv::assertMainThread;

std::shared_ptr<Plinth::FeedMO> BaseCoordinator::feed(std::int64_t feedID) const {
    assertMainThread();
    for (const auto& f : feeds_)
        if (f->feedID() == feedID) return f;
    return nullptr;
}

std::shared_ptr<Plinth::FolderMO> BaseCoordinator::folder(std::int64_t folderID) const {
    assertMainThread();
    for (const auto& f : folders_)
        if (f->folderID() == folderID) return f;
    return nullptr;
}

// The match is exact and case-sensitive. A folder without a title never matches, not even an empty
// string, and of two folders with the same title the first in folders_ wins.
std::shared_ptr<Plinth::FolderMO> BaseCoordinator::folder(const std::string& title) const {
    assertMainThread();
    for (const auto& f : folders_)
        if (auto t = f->title(); t && *t == title) return f;
    return nullptr;
}

void BaseCoordinator::refetchControllers() {
    assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    // The member pointer lets the queued job compare the coordinator's current controller with the
    // one it was queued for. If the controller was replaced in between, the old one is not
    // fetched.
    auto refetch = [weak](auto member, const auto& controller) {
        if (!controller || !controller->managedObjectContext()) return;
        std::weak_ptr<Plinth::FetchedResultsControllerBase> held = controller;
        Plinth::perform_safe(*controller->managedObjectContext(), [weak, member, held] {
            assertMainThread();
            auto self = weak.lock();
            auto c = held.lock();
            if (!self || !c || ((*self).*member) != c) return;
            try {
                c->performFetch();
            } catch (const std::exception&) {
            }
        });
    };
    refetch(&BaseCoordinator::feedsFRC_, feedsFRC_);
    refetch(&BaseCoordinator::foldersFRC_, foldersFRC_);
}

void BaseCoordinator::syncCompleted() {
    // Only the record of the sync and the bookmarks wake-up need a user. Progress and the resync
    // are ended either way, so lists held during a resync are published even when the user is
    // gone.
    if (user_) {
        analytics_->recordEvent("Sync completed");
        CoordinatorKeys::lastUpdated().setValue(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // The null test comes first because building a std::string from a null pointer is
        // undefined. A value of "1" leaves the bookmarks task asleep.
        const char* previews = std::getenv("XCODE_RUNNING_FOR_PREVIEWS");
        if (!previews || std::string(previews) != "1") {
            if (auto task = VIZidivuviv::OperationsManager::shared().task("BookmarksTask")) task->tickle(0);
        }
    }
    setSyncProgress(0);
    endResync();
}

// Called off the main thread, it posts itself there and returns at once, so such a caller cannot
// count on the settings being applied on return.
void BaseCoordinator::updatePreSyncMetadataOnFeeds() {
    if (!VIZidivuviv::isMainThread()) {
        std::weak_ptr<BaseCoordinator> weak = weakSelf();
        VIZidivuviv::postToMain([weak] {
            assertMainThread();
            if (auto self = weak.lock()) self->updatePreSyncMetadataOnFeeds();
        });
        return;
    }
    if (!preSyncMetadata_) return;
    logger().debug("Map " + std::to_string(preSyncMetadata_->items.size()) + " metadata to " +
                   std::to_string(feeds_.size()) + " feeds");
    auto view = Plinth::PersistenceController::shared()->viewContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    // The job works on its own copies of the feed list and the cached settings, so later changes
    // to either member do not disturb the loop.
    Plinth::perform_safe(*view, [weak, view, feeds = feeds_, items = preSyncMetadata_->items] {
        assertMainThread();
        auto self = weak.lock();
        if (!self) return;
        for (const auto& f : feeds) {
            auto it = items.find(f->feedID());
            // With settings cached for feeds 1 and 2 and feeds 2 and 3 now present, only feed 2 is
            // touched. A feed outside the view context is passed over too, since the metadata
            // below is inserted in that context.
            if (it == items.end() || f->managedObjectContext() != view.get()) continue;
            const auto& settings = it->second;
            // The local name belongs to the feed itself, not its metadata record;
            // purgeForFeedResync put it under this key. A value of another type is ignored.
            if (settings.contains("localName") && settings["localName"].is_string())
                f->setLocalName(settings["localName"].get<std::string>());
            auto meta = f->metadata();
            if (!meta) {
                meta = view->insertNew<Plinth::FeedLocalMeta>();
                f->setMetadata(meta);
            }
            meta->setValuesForKeys(settings);
        }
        logger().info("Remapped cached metadata to feeds.");
        // The cache goes only once the settings are safely stored.
        view->saveAsync([weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            // On failure the cache is kept, so a later call can map the same settings again.
            if (error) {
                logger().error("Could not store the remapped feed settings: " + errorDescription(error));
                return;
            }
            NotificationCenter::defaultCenter().post(NotificationName::feedsUpdated, self.get());
            self->preSyncMetadata_.reset();
        });
    });
}

// Fetches the article on the processing context and hands the caller the view context's own object
// for it. The completion gets an error with a null article when the work threw, and a null article
// without an error when the ID is temporary.
void BaseCoordinator::fetchFullText(const std::string& articleID, ArticleCompletion completion) {
    VIZidivuviv::runAsync(
        [articleID] {
            auto controller = Plinth::PersistenceController::shared();
            auto article = getArticle(FeedsManager::shared(), articleID, controller->processingContext());
            // Only the id crosses to the main thread.
            return article ? controller->processingContext()->performAndWait([&] { return article->objectID(); })
                           : Plinth::ObjectID();
        },
        [completion](std::optional<Plinth::ObjectID> id, std::exception_ptr error) {
            if (!completion) return;
            if (error) return completion(error, nullptr);
            auto view = Plinth::PersistenceController::shared()->viewContext();
            completion(nullptr, id && !id->isTemporaryID() ? Plinth::Managed::object<Plinth::Article>(*id, *view) : nullptr);
        });
}

// Empty data leaves an existing file as it was rather than emptying it. Failures are logged and
// not thrown, so the caller cannot tell whether the file was written.
void BaseCoordinator::writeToSharedFile(const std::string& fileName, const std::string& data) {
    if (data.empty()) return;
    auto folder = dataSubdirectory("shared");
    auto path = (folder / fileName).lexically_normal();
    // The name must stay inside the shared folder.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        logger().error("Failed to write data to " + path.string());
        return;
    }
    try {
        writePrivateFile(path, data);
        logger().info("Updated shared file " + fileName);
    } catch (const std::exception&) {
        logger().error("Failed to write data to " + path.string());
    }
}

} // namespace mornex
