#include "app/sidebar/SidebarTree.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/RecordSupport.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/SettingsKeys.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace mornex {

namespace {

using Feeds = std::vector<std::shared_ptr<Plinth::FeedMO>>;

// Feed look-up by id for one build; the first feed of an id wins, as a linear search would.
class FeedIndex {
public:
    explicit FeedIndex(const BaseCoordinator& coordinator) {
        const auto& feeds = coordinator.feeds();
        byID_.reserve(feeds.size());
        for (const auto& f : feeds) byID_.emplace(f->feedID(), f);
    }
    std::shared_ptr<Plinth::FeedMO> feed(std::int64_t id) const {
        auto it = byID_.find(id);
        return it == byID_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::int64_t, std::shared_ptr<Plinth::FeedMO>> byID_;
};

std::shared_ptr<SidebarNode> feedNode(const std::shared_ptr<Plinth::FeedMO>& feed, const std::string& faviconBase) {
    return SidebarNode::make(SidebarNodeKind::feed, feed->feedID(), feed->displayTitle(), feed, SidebarTint::none,
                             std::nullopt, faviconProxyURL(feed->faviconURI(), feed->url(), 64, faviconBase));
}

// Feed nodes by display title.
SidebarNodes sortedFeedNodes(const Feeds& feeds) {
    const std::string faviconBase = Plinth::FEED_ICON_PROXY_BASE();
    SidebarNodes nodes;
    nodes.reserve(feeds.size());
    for (const auto& f : feeds) nodes.push_back(feedNode(f, faviconBase));
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        return Plinth::localizedStandardCompare(a->title, b->title) < 0;
    });
    return nodes;
}

std::shared_ptr<SidebarNode> makeFolderNode(const FeedIndex& index, const std::shared_ptr<Plinth::FolderMO>& folder) {
    auto feeds = folder->feeds();
    auto ids = folder->feedIDs();
    if (feeds.empty() && ids && !ids->empty()) {
        for (auto id : *ids)
            if (auto f = index.feed(id)) feeds.push_back(f);
        folder->setFeedsSet(feeds);
        feeds = folder->feeds();
    } else if (ids) {
        // Listed by the service but not (yet) in the relationship: shown here all the same.
        std::unordered_set<std::int64_t> held;
        for (const auto& f : feeds) held.insert(f->feedID());
        for (auto id : *ids)
            if (held.insert(id).second)
                if (auto f = index.feed(id)) feeds.push_back(f);
    }
    return SidebarNode::make(SidebarNodeKind::folder, folder->folderID(), folder->title().value_or(""), folder,
                             SidebarTint::accent, std::string("folder"), std::nullopt, sortedFeedNodes(feeds));
}

SidebarNodes makeFolderNodes(const BaseCoordinator& coordinator, const FeedIndex& index) {
    SidebarNodes nodes;
    for (const auto& folder : BaseCoordinator::sortedFolders(coordinator.folders()))
        nodes.push_back(makeFolderNode(index, folder));
    return nodes;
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
    std::unordered_set<std::int64_t> listed;
    for (const auto& folder : coordinator.folders())
        if (auto ids = folder->feedIDs()) listed.insert(ids->begin(), ids->end());
    Feeds loose;
    for (const auto& f : coordinator.feeds()) {
        auto folder = f->folder();
        if ((!folder || folder->folderID() == 0) && !listed.count(f->feedID())) loose.push_back(f);
    }
    return sortedFeedNodes(loose);
}

SidebarNodes buildTree(const BaseCoordinator& coordinator) {
    const FeedIndex index(coordinator);
    SidebarNodes rest{SidebarNode::make(SidebarNodeKind::group, 4, "Smart Folders", nullptr, SidebarTint::none,
                                        std::nullopt, std::nullopt, smartFolderNodes(coordinator))};
    for (auto& n : makeFolderNodes(coordinator, index)) rest.push_back(std::move(n));
    for (auto& n : looseFeedNodes(coordinator)) rest.push_back(std::move(n));
    rest = BaseCoordinator::sortedSidebarNodes(std::move(rest));
    auto nodes = buildTopNodes();
    nodes.insert(nodes.end(), rest.begin(), rest.end());
    return nodes;
}

} // namespace mornex
