/*
 * Passes the sidebar's feed and folder changes to the coordinator and turns a silent refusal into
 * an exception. Adding a feed to a folder, renaming a folder and deleting one call the coordinator
 * first, then read the store through a background context and throw the 500 error if the change is
 * not there. The other coordinator calls are passed on without that check, and deleting a feed
 * works on the store directly.
 */
#include "app/sidebar/SidebarOperations.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"

#include <functional>

namespace mornex::sidebar_ops {

void throwRefusedFolderUpdate() { throw makeError(localized("The folder could not be updated."), 500); }

namespace {

// The coordinator's folder operations return quietly when the service declines and then
// change nothing: the store, where they do their work, tells whether it happened.
void requireStored(const std::function<bool(Plinth::ManagedObjectContext&)>& happened) {
    // performAndWait finishes the check before returning, so the callers' lambdas can capture
    // their arguments by reference.
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    if (!context->performAndWait([&] { return happened(*context); })) throwRefusedFolderUpdate();
}

// A folder the store still returns but has marked deleted counts as gone, so null covers both
// cases.
std::shared_ptr<Plinth::FolderMO> storedFolder(std::int64_t folderID, Plinth::ManagedObjectContext& context) {
    auto folder = Plinth::FoldersStore::shared().folder(folderID, context);
    return folder && !folder->isDeleted() ? folder : nullptr;
}

} // namespace

void addFeedToFolder(BaseCoordinator& coordinator, std::int64_t feedID, std::int64_t folderID) {
    coordinator.addFeedToFolder(feedID, folderID);
    // A missing feed, a feed without a folder and a feed in another folder (in 7 when 9 was asked
    // for) all count as refused.
    requireStored([&](Plinth::ManagedObjectContext& context) {
        auto feed = Plinth::FeedsStore::shared().feed(feedID, context);
        auto folder = feed ? feed->folder() : nullptr;
        return folder && folder->folderID() == folderID;
    });
}

void removeFeedFromFolder(BaseCoordinator& coordinator, std::int64_t feedID, std::int64_t folderID) {
    coordinator.removeFeedFromFolder(feedID, folderID);
}

void removeFeedFromSpotlight(BaseCoordinator& coordinator, std::int64_t feedID) {
    coordinator.removeFeedFromSpotlight("feed:" + std::to_string(feedID));
}

void deleteFeedLocally(BaseCoordinator& coordinator, std::int64_t feedID) {
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    context->performAndWait([&] {
        auto& feeds = Plinth::FeedsStore::shared();
        auto feed = feeds.feed(feedID, *context);
        // A feed already gone from the store is a success, not an error.
        if (!feed) return;
        try {
            feeds.deleteFeed(feed, *context);
        } catch (const std::exception& e) {
            // The service no longer lists the feed, so the next sync drops it here.
            coordinator.logger().error("Could not delete feed " + std::to_string(feedID) + " locally: " + errorDescription(e));
            throw makeError(localized("The feed was removed from your account but is still stored here. It will be removed at the next sync."), 500);
        }
    });
}

void renameFolder(BaseCoordinator& coordinator, std::int64_t folderID, const std::string& title) {
    coordinator.renameFolder(folderID, title);
    requireStored([&](Plinth::ManagedObjectContext& context) {
        auto folder = storedFolder(folderID, context);
        // The match is exact: a title stored in any altered form is reported as refused.
        return folder && folder->title() == title;
    });
}

void deleteFolder(BaseCoordinator& coordinator, std::int64_t folderID) {
    coordinator.deleteFolder(folderID);
    // Finding no folder is the success here, so an ID the store never held passes too.
    requireStored([&](Plinth::ManagedObjectContext& context) { return storedFolder(folderID, context) == nullptr; });
}

void setLocalName(BaseCoordinator& coordinator, const std::shared_ptr<Plinth::FeedMO>& feed,
                  const std::optional<std::string>& name) {
    coordinator.setLocalNameIfChanged(feed, name);
}

} // namespace mornex::sidebar_ops
