#pragma once

// The sidebar tree built from the coordinator's published lists: the fixed lists, the
// smart-folder group, the folders with their feeds and the feeds in no folder. Main thread.

#include "app/coordinator/ui/ViewControllers.h"

#include <memory>
#include <vector>

namespace Plinth {
class FolderMO;
}

namespace mornex {

class BaseCoordinator;

using SidebarNodes = std::vector<std::shared_ptr<SidebarNode>>;

// "Unread", "Today", then "Bookmarks" unless hidden; new nodes on every call.
SidebarNodes buildTopNodes();
// "Bookmarks", or nothing while the setting hides it.
SidebarNodes bookmarksNode();

// One leaf per smart folder, in the coordinator's order.
SidebarNodes smartFolderNodes(const BaseCoordinator& coordinator);
// A folder with its feeds by display title. A folder whose relationship is empty takes the
// feeds its ids name; a feed its ids name but its relationship lacks is shown in it too.
std::shared_ptr<SidebarNode> folderNode(const BaseCoordinator& coordinator, const std::shared_ptr<Plinth::FolderMO>& folder);
SidebarNodes folderNodes(const BaseCoordinator& coordinator);
// Feeds in no folder (or in folder 0) that no folder lists, by display title.
SidebarNodes looseFeedNodes(const BaseCoordinator& coordinator);

// The whole top level: the fixed nodes, then the group, folders and loose feeds in order.
SidebarNodes buildTree(const BaseCoordinator& coordinator);
// Trees of equal nodes (sameNodes) whose rows also stand for the same records: a resync
// stores every feed, folder and smart folder anew under the same identities.
bool sameRecords(const SidebarNodes& a, const SidebarNodes& b);

} // namespace mornex
