/*
 * Turns the text typed into a sidebar row into a rename of the feed, folder or smart folder behind
 * it. controlTextDidEndEditing trims the text, filters out edits that change nothing and picks the
 * commit method by type. Each commit method shows the new title in the model at once, then sends
 * the change asynchronously. If that fails, the row goes back to the title its object holds.
 * Completions check alive_ before they touch the controller.
 */
#include "app/sidebar/SidebarController.h"

#include "Networking/FeedsManager/FeedsManager+Feeds.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/UserEdit.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOperations.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QString>

namespace mornex {

namespace {
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }
} // namespace

// An unchanged title still goes through setTitle, which puts the stored title back in place of the
// raw typed text, such as one with extra spaces.
void SidebarController::controlTextDidEndEditing(const std::shared_ptr<SidebarNode>& node, const std::string& text) {
    VIZidivuviv::assertMainThread();
    if (!node) return;
    const std::string title = trimmed(text);
    const auto& rep = node->representedObject;
    if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) {
        const auto localName = feed->localName().value_or("");
        // Empty text or the feed's own title means: no custom name.
        const bool clears = title.empty() || title == feed->title().value_or("");
        // Take a feed titled "Daily News" with the custom name "News". Typing "News" changes
        // nothing, while "Daily News" or empty text clears the custom name. Without a custom name,
        // those last two change nothing either.
        if (clears ? localName.empty() : title == localName) return model_->setTitle(node.get(), feed->displayTitle());
        return commitFeedRename(feed, clears ? std::string() : title, node);
    }
    if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) {
        if (title == folder->title()) return model_->setTitle(node.get(), title);
        return commitFolderRename(folder, title, node);
    }
    if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) {
        if (title == smart->title()) return model_->setTitle(node.get(), title);
        return commitSmartFolderRename(smart, title, node);
    }
}

// An empty title means removing the custom name. The service is asked first, and the local name is
// set only once it has accepted.
void SidebarController::commitFeedRename(const std::shared_ptr<Plinth::FeedMO>& feed, std::string title,
                                         std::shared_ptr<SidebarNode> node) {
    const std::int64_t feedID = feed->feedID();
    std::weak_ptr<bool> alive = alive_;
    // With the custom name cleared, the row shows the feed's own title while the answer is
    // pending.
    model_->setTitle(node.get(), title.empty() ? feed->title().value_or("") : title);
    // A quit waits for the answer and for the name to be stored.
    const UserEdit edit;
    VIZidivuviv::runAsync([feedID, title, edit] {
                              const UserEdit::OnThisThread sending(edit);
                              return setCustomName(FeedsManager::shared(), feedID, title);
                          },
                          [this, alive, feed, title, node, edit](std::optional<bool> accepted, std::exception_ptr error) {
                              // Must come first: model_ and coordinator_ below are reached through
                              // this, which may be gone. The captured node and feed are shared
                              // pointers and stay valid by themselves.
                              if (alive.expired()) return;
                              if (error) {
                                  logger().error("Failed to update feed title for " + std::to_string(feed->feedID()) +
                                                 ": " + errorDescription(error));
                                  return model_->setTitle(node.get(), feed->displayTitle());
                              }
                              // A missing answer counts as a refusal, and the row returns to the
                              // feed's current display title. On success an empty title is stored
                              // as no name rather than as an empty string.
                              if (accepted && *accepted)
                                  sidebar_ops::setLocalName(*coordinator_, feed,
                                                            title.empty() ? std::nullopt : std::optional(title));
                              else
                                  model_->setTitle(node.get(), feed->displayTitle());
                              logger().info("Updated feed title for " + std::to_string(feed->feedID()) + " to: " + title);
                          });
}

// Unlike a feed rename, the whole change is made on the worker by renameFolder, so the completion
// has only to log or to restore the title.
void SidebarController::commitFolderRename(const std::shared_ptr<Plinth::FolderMO>& folder, std::string title,
                                           std::shared_ptr<SidebarNode> node) {
    const std::int64_t folderID = folder->folderID();
    auto coordinator = coordinator_;
    std::weak_ptr<bool> alive = alive_;
    model_->setTitle(node.get(), title);
    // A quit waits for the answer and for the title to be stored.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [coordinator, folderID, title, edit] {
            const UserEdit::OnThisThread sending(edit);
            sidebar_ops::renameFolder(*coordinator, folderID, title);
        },
        [this, alive, folder, folderID, title, node, edit](std::exception_ptr error) {
            if (alive.expired()) return;
            if (error) {
                logger().error("Error updating folder title: " + errorDescription(error));
                // Restores from the folder object rather than from a copy taken earlier, so the
                // row shows what the folder holds at that moment.
                return model_->setTitle(node.get(), folder->title().value_or(""));
            }
            logger().info("Updated folder title for " + std::to_string(folderID) + " to: " + title);
        });
}

void SidebarController::commitSmartFolderRename(const std::shared_ptr<Plinth::SmartFolderMO>& folder, std::string title,
                                                std::shared_ptr<SidebarNode> node) {
    std::weak_ptr<bool> alive = alive_;
    model_->setTitle(node.get(), title);
    // The save takes the full set of values, so the notification flag and the predicate are passed
    // back as they are and only the title differs.
    coordinator_->saveSmartFolder(
        folder->id(), title, folder->notifyNewArticles(), folder->predicate(),
        [this, alive, folder, title, node](bool saved, std::exception_ptr error) {
            if (alive.expired()) return;
            if (saved) {
                logger().info("Updated smart folder title for " + std::to_string(folder->id()) + " to: " + title);
                return;
            }
            // A save can fail without an error object. Both cases restore the old title and differ
            // only in what is logged.
            if (error)
                logger().error("Error updating smart folder title: " + errorDescription(error));
            else
                logger().error("Failed to update smart folder title, resetting");
            model_->setTitle(node.get(), folder->title().value_or(""));
        });
}

} // namespace mornex
