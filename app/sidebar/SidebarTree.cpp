#include "app/sidebar/SidebarTree.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/RecordSupport.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/SettingsKeys.h"

#include <QString>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace mornex {

namespace {

using Feeds = std::vector<std::shared_ptr<Plinth::FeedMO>>;

// What one build reads of the coordinator's lists: feeds by id, and each folder's member
// feeds taken from the feeds' side of the relationship (no store query per folder). The
// first feed of an id wins, as a linear search would.
class FeedIndex {
public:
    // The favicon base is a setting: read once per build.
    const std::string faviconBase = Plinth::FEED_ICON_PROXY_BASE();

    explicit FeedIndex(const BaseCoordinator& coordinator) {
        const auto& feeds = coordinator.feeds();
        byID_.reserve(feeds.size());
        for (const auto& f : feeds) {
            byID_.emplace(f->feedID(), f);
            if (auto folder = f->toOneID("folder")) members_[folder].push_back(f);
        }
    }
    std::shared_ptr<Plinth::FeedMO> feed(std::int64_t id) const {
        auto it = byID_.find(id);
        return it == byID_.end() ? nullptr : it->second;
    }
    Feeds members(const Plinth::FolderMO& folder) const {
        auto it = members_.find(folder.objectID());
        return it == members_.end() ? Feeds() : it->second;
    }

private:
    std::unordered_map<std::int64_t, std::shared_ptr<Plinth::FeedMO>> byID_;
    std::unordered_map<Plinth::ObjectID, Feeds> members_;
};

std::shared_ptr<SidebarNode> feedNode(const std::shared_ptr<Plinth::FeedMO>& feed, const std::string& faviconBase) {
    auto node = SidebarNode::make(SidebarNodeKind::feed, feed->feedID(), feed->displayTitle(), feed);
    // The feed's addresses as they are now; the proxied address from them when asked.
    node->setImageURL([favicon = feed->faviconURI(), url = feed->url(), faviconBase] {
        return faviconProxyURL(favicon, url, 64, faviconBase);
    });
    return node;
}

// Feed nodes by display title.
SidebarNodes sortedFeedNodes(const Feeds& feeds, const std::string& faviconBase) {
    std::vector<std::pair<QString, std::shared_ptr<SidebarNode>>> keyed;
    keyed.reserve(feeds.size());
    for (const auto& f : feeds) {
        auto node = feedNode(f, faviconBase);
        keyed.emplace_back(Plinth::localizedStandardKey(node->title), std::move(node));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return Plinth::compareLocalizedStandardKeys(a.first, b.first) < 0;
    });
    SidebarNodes nodes;
    nodes.reserve(keyed.size());
    for (auto& [key, node] : keyed) nodes.push_back(std::move(node));
    return nodes;
}

std::shared_ptr<SidebarNode> makeFolderNode(const FeedIndex& index, const std::shared_ptr<Plinth::FolderMO>& folder) {
    auto feeds = index.members(*folder);
    auto ids = folder->feedIDs();
    // A folder record no context holds any more (a resync's purge took its row while the lists
    // stay shown) is never repaired: that would point the feeds stored again at a deleted row,
    // and their new folder would count none of them. Its feeds show from its ids below.
    auto* context = folder->managedObjectContext();
    // Right after a sync the published feeds list can lag the folders list. Repair only a
    // relationship that the record itself holds empty: resetting one the list hasn't caught up
    // with would unlink the stored feeds at the view context's next save.
    if (context && !folder->isDeleted() && feeds.empty() && ids && !ids->empty() && folder->feeds().empty()) {
        std::vector<std::shared_ptr<Plinth::FolderMO>> left;
        for (auto id : *ids) {
            auto f = index.feed(id);
            if (!f || f->managedObjectContext() != context) continue;
            feeds.push_back(f);
            if (auto from = f->folder(); from && from != folder) left.push_back(std::move(from));
        }
        folder->setFeedsSet(feeds);
        // The members moved without a recount: the folders sum their feeds again.
        folder->setDidUpdateFeeds(true);
        for (const auto& from : left) from->setDidUpdateFeeds(true);
    } else if (ids) {
        // Listed by the service but not (yet) in the relationship: shown here all the same.
        std::unordered_set<std::int64_t> held;
        for (const auto& f : feeds) held.insert(f->feedID());
        for (auto id : *ids)
            if (held.insert(id).second)
                if (auto f = index.feed(id)) feeds.push_back(f);
    }
    return SidebarNode::make(SidebarNodeKind::folder, folder->folderID(), folder->title().value_or(""), folder,
                             SidebarTint::accent, std::string("folder"), std::nullopt,
                             sortedFeedNodes(feeds, index.faviconBase));
}

SidebarNodes makeFolderNodes(const BaseCoordinator& coordinator, const FeedIndex& index) {
    SidebarNodes nodes;
    for (const auto& folder : BaseCoordinator::sortedFolders(coordinator.folders()))
        nodes.push_back(makeFolderNode(index, folder));
    return nodes;
}

SidebarNodes makeLooseFeedNodes(const BaseCoordinator& coordinator, const std::string& faviconBase) {
    std::unordered_set<std::int64_t> listed;
    std::unordered_map<Plinth::ObjectID, std::int64_t> folderIDs;
    for (const auto& folder : coordinator.folders()) {
        folderIDs.emplace(folder->objectID(), folder->folderID());
        if (auto ids = folder->feedIDs()) listed.insert(ids->begin(), ids->end());
    }
    Feeds loose;
    for (const auto& f : coordinator.feeds()) {
        if (listed.count(f->feedID())) continue;
        auto folder = f->toOneID("folder");
        if (!folder) {
            loose.push_back(f);
            continue;
        }
        auto known = folderIDs.find(folder);
        auto folderID = known != folderIDs.end() ? known->second : f->folder() ? f->folder()->folderID() : 0;
        if (folderID == 0) loose.push_back(f);
    }
    return sortedFeedNodes(loose, faviconBase);
}

} // namespace

SidebarNodes bookmarksNode() {
    if (Keys::hideBookmarks().value()) return {};
    return {SidebarNode::make(SidebarNodeKind::fixedList, 3, "Bookmarks", nullptr, SidebarTint::orange,
                              std::string("bookmark.fill"))};
}

SidebarNodes buildTopNodes() {
    SidebarNodes nodes{
        SidebarNode::make(SidebarNodeKind::fixedList, 1, "Unread", nullptr, SidebarTint::blue,
                          std::string("circle.inset.filled")),
        SidebarNode::make(SidebarNodeKind::fixedList, 2, "Today", nullptr, SidebarTint::red, std::string("calendar")),
    };
    for (auto& n : bookmarksNode()) nodes.push_back(std::move(n));
    return nodes;
}

SidebarNodes smartFolderNodes(const BaseCoordinator& coordinator) {
    SidebarNodes nodes;
    for (const auto& folder : coordinator.smartFolders())
        nodes.push_back(SidebarNode::make(SidebarNodeKind::smartFolder, static_cast<std::int64_t>(folder->id()),
                                          folder->title().value_or(""), folder, SidebarTint::none,
                                          std::string("folder.badge.gearshape")));
    return nodes;
}

std::shared_ptr<SidebarNode> folderNode(const BaseCoordinator& coordinator, const std::shared_ptr<Plinth::FolderMO>& folder) {
    return makeFolderNode(FeedIndex(coordinator), folder);
}

SidebarNodes folderNodes(const BaseCoordinator& coordinator) { return makeFolderNodes(coordinator, FeedIndex(coordinator)); }

SidebarNodes looseFeedNodes(const BaseCoordinator& coordinator) {
    return makeLooseFeedNodes(coordinator, Plinth::FEED_ICON_PROXY_BASE());
}

SidebarNodes buildTree(const BaseCoordinator& coordinator) {
    const FeedIndex index(coordinator);
    SidebarNodes rest{SidebarNode::make(SidebarNodeKind::group, 4, "Smart Folders", nullptr, SidebarTint::none,
                                        std::nullopt, std::nullopt, smartFolderNodes(coordinator))};
    for (auto& n : makeFolderNodes(coordinator, index)) rest.push_back(std::move(n));
    for (auto& n : makeLooseFeedNodes(coordinator, index.faviconBase)) rest.push_back(std::move(n));
    rest = BaseCoordinator::sortedSidebarNodes(std::move(rest));
    auto nodes = buildTopNodes();
    nodes.insert(nodes.end(), rest.begin(), rest.end());
    return nodes;
}

bool sameRecords(const SidebarNodes& a, const SidebarNodes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        const auto& rx = x->representedObject;
        const auto& ry = y->representedObject;
        if (bool(rx) != bool(ry) || (rx && rx->objectID() != ry->objectID())) return false;
        return sameRecords(x->children, y->children);
    });
}

} // namespace mornex
