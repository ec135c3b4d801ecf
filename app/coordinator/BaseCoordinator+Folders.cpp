#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "app/coordinator/UserEdit.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/StoreErrors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>

namespace mornex {

using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

// Folder work happens on the background context, from a worker thread.
std::shared_ptr<Plinth::ManagedObjectContext> workContext() {
    return Plinth::PersistenceController::shared()->backgroundContext();
}

std::shared_ptr<Plinth::FeedMO> requireFeed(std::int64_t feedID, Plinth::ManagedObjectContext& context) {
    auto feed = Plinth::FeedsStore::shared().feed(feedID, context);
    if (!feed) throw makeError("The feed " + std::to_string(feedID) + " was not found.", 404);
    return feed;
}

std::shared_ptr<Plinth::FolderMO> requireFolder(std::int64_t folderID, Plinth::ManagedObjectContext& context) {
    auto folder = Plinth::FoldersStore::shared().folder(folderID, context);
    if (!folder) throw makeError("The folder " + std::to_string(folderID) + " was not found.", 404);
    return folder;
}

void dropFeedID(Plinth::FolderMO& folder, std::int64_t feedID) {
    auto ids = folder.feedIDs();
    if (!ids) return;
    std::erase(*ids, feedID);
    folder.setFeedIDs(ids);
}

} // namespace

// Saves the membership or title change, refetches the lists unless batching, and flags the
// folder as changed for its counters.
static void finishFolderChange(BaseCoordinator& self, Plinth::ManagedObjectContext& context, std::int64_t folderID,
                               bool isBatching) {
    context.performAndWait([&] { context.saveIfNeeded(); });
    runOnMainQueueWithoutDeadlocking([&] {
        if (!isBatching) {
            if (self.feedsFRC()) self.feedsFRC()->performFetch();
            if (self.foldersFRC()) self.foldersFRC()->performFetch();
        }
        if (auto folder = self.folder(folderID)) folder->setDidUpdateFeeds(true);
    });
}

std::int64_t BaseCoordinator::createFolder(const std::string& title) {
    const UserEdit::OnThisThread edit;
    auto folder = addFolder(FeedsManager::shared(), title);
    std::int64_t folderID = 0;
    if (auto* context = folder->managedObjectContext()) {
        folderID = context->performAndWait([&] {
            try {
                context->saveIfNeeded();
            } catch (const std::exception&) {
            }
            return folder->folderID();
        });
    } else {
        folderID = folder->folderID();
    }
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::postToMain([weak] {
        if (auto self = weak.lock()) self->refetchFolders();
    });
    return folderID;
}

bool BaseCoordinator::renameFolder(std::int64_t folderID, const std::string& title) {
    const UserEdit::OnThisThread edit;
    if (!updateFolder(FeedsManager::shared(), folderID, title)) return false;
    auto context = workContext();
    context->performAndWait([&] { requireFolder(folderID, *context)->setTitle(title); });
    finishFolderChange(*this, *context, folderID, false);
    return true;
}

void BaseCoordinator::deleteFolder(std::int64_t folderID, bool isLocal, bool isBatching) {
    const auto edit = isLocal ? nullptr : std::make_unique<UserEdit::OnThisThread>();
    auto context = workContext();
    const bool known = context->performAndWait([&] { return Plinth::FoldersStore::shared().folder(folderID, *context) != nullptr; });
    if (!known) throw Plinth::FolderDeleteError();
    if (!isLocal && !mornex::deleteFolder(FeedsManager::shared(), folderID)) return;
    context->performAndWait([&] {
        auto folder = Plinth::FoldersStore::shared().folder(folderID, *context);
        if (!folder) return;
        // The feeds stay, without folder.
        for (auto id : folder->feedIDs().value_or(std::vector<std::int64_t>{}))
            if (auto feed = Plinth::FeedsStore::shared().feed(id, *context)) feed->setFolder(nullptr);
        context->deleteObject(folder);
        if (isBatching) return;
        try {
            context->save();
        } catch (const std::exception& e) {
            logger().error("Could not save the folder deletion: " + errorDescription(e));
        }
    });
}

void BaseCoordinator::addFeedToFolder(std::int64_t feedID, std::int64_t folderID) {
    const UserEdit::OnThisThread edit;
    auto context = workContext();
    const auto current = context->performAndWait([&]() -> std::optional<std::int64_t> {
        auto folder = requireFeed(feedID, *context)->folder();
        return folder ? std::optional(folder->folderID()) : std::nullopt;
    });
    if (current == folderID) {
        // Already there on the service: only the local id list is repaired.
        context->performAndWait([&] {
            auto folder = requireFolder(folderID, *context);
            auto ids = folder->feedIDs();
            if (ids && std::find(ids->begin(), ids->end(), feedID) == ids->end()) {
                ids->push_back(feedID);
                folder->setFeedIDs(ids);
                folder->addFeedsSetObject(requireFeed(feedID, *context));
            }
        });
        return finishFolderChange(*this, *context, folderID, false);
    }
    if (!updateFolder(FeedsManager::shared(), folderID, std::nullopt, std::vector<std::int64_t>{feedID})) return;
    // The service keeps a feed in one folder: it has left the old one there too.
    if (current)
        context->performAndWait([&] {
            if (auto old = Plinth::FoldersStore::shared().folder(*current, *context)) dropFeedID(*old, feedID);
        });
    addFeedToFolderLocally(feedID, folderID, false);
    if (current) runOnMainQueueWithoutDeadlocking([&] {
        if (auto old = folder(*current)) old->setDidUpdateFeeds(true);
    });
}

void BaseCoordinator::addFeedToFolderLocally(std::int64_t feedID, std::int64_t folderID, bool isBatching) {
    auto context = workContext();
    context->performAndWait([&] {
        auto folder = requireFolder(folderID, *context);
        folder->addFeedsSetObject(requireFeed(feedID, *context));
        auto ids = folder->feedIDs().value_or(std::vector<std::int64_t>{});
        ids.push_back(feedID);
        folder->setFeedIDs(ids);
    });
    finishFolderChange(*this, *context, folderID, isBatching);
}

void BaseCoordinator::removeFeedFromFolder(std::int64_t feedID, std::int64_t folderID, bool isBatching) {
    auto context = workContext();
    context->performAndWait([&] {
        auto folder = requireFolder(folderID, *context);
        folder->removeFeedsSetObject(requireFeed(feedID, *context));
        dropFeedID(*folder, feedID);
    });
    finishFolderChange(*this, *context, folderID, isBatching);
}

void BaseCoordinator::updateFolderOnServer(std::int64_t feedID, std::int64_t folderID, bool isBatching) {
    const UserEdit::OnThisThread edit;
    if (!updateFolder(FeedsManager::shared(), folderID, std::nullopt, std::nullopt, std::vector<std::int64_t>{feedID})) return;
    removeFeedFromFolder(feedID, folderID, isBatching);
}

void BaseCoordinator::refetchFolders() {
    runOnMainQueueWithoutDeadlocking([&] {
        try {
            if (foldersFRC_) foldersFRC_->performFetch();
        } catch (const std::exception&) {
        }
    });
}

} // namespace mornex
