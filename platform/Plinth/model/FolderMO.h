#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ChangeAnnouncer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

class FeedMO;

// A folder of feeds.
class FolderMO : public ManagedObject, public ChangeAnnouncer {
public:
    static std::string entityName() { return "FolderMO"; }
    static FetchRequest<FolderMO> fetchRequest() { return FetchRequest<FolderMO>(); }

    // A new folder in `context` from the service's folder object ("id" or "folderID",
    // "title", "feedIDs"). Feeds are not attached here.
    static std::shared_ptr<FolderMO> from(const nlohmann::json& dictionary, ManagedObjectContext& context);

    std::int64_t folderID() const { return intValue("folderID"); }
    void setFolderID(std::int64_t v) { setValue("folderID", v); }
    std::optional<std::string> title() const { return stringValue("title"); }
    void setTitle(const std::optional<std::string>& v);
    // Ids of the folder's feeds as the service lists them; none when never set.
    std::optional<std::vector<std::int64_t>> feedIDs() const;
    void setFeedIDs(const std::optional<std::vector<std::int64_t>>& ids);

    // The feeds relationship ("feedsSet").
    std::vector<std::shared_ptr<FeedMO>> feeds() const;
    void addFeedsSetObject(const std::shared_ptr<FeedMO>& feed);
    void removeFeedsSetObject(const std::shared_ptr<FeedMO>& feed);
    void addFeedsSet(const std::vector<std::shared_ptr<FeedMO>>& feeds);
    // Replaces the members whole.
    void setFeedsSet(const std::vector<std::shared_ptr<FeedMO>>& feeds);

    // Sum of the member feeds' in-memory unread counts, kept by updateCounters().
    std::uint64_t unread() const { return unread_; }
    void updateCounters();
    bool updatingCounters() const { return updatingCounters_; }
    void setUpdatingCounters(bool v);
    // The recount ended with `feedsUnread` over the member feeds: one change for both.
    void finishUpdatingCounters(std::uint64_t feedsUnread);
    // Set when membership or title changed; recounts.
    bool didUpdateFeeds() const { return didUpdateFeeds_; }
    void setDidUpdateFeeds(bool v);

    // Takes the service's data of `other` (same folder): title and feed ids.
    void copy(const FolderMO& other);


    void objectDidChange() override { objectWillChange(); }
private:
    std::uint64_t unread_ = 0;
    bool updatingCounters_ = false;
    bool didUpdateFeeds_ = false;
};

// Total order: by title (localized standard comparison; no title first), then folderID.
bool operator<(const FolderMO& a, const FolderMO& b);

// Ids of the feeds of folder `folderID` in `context`: its member feeds plus the ids the
// service listed for it; empty when there is no such folder.
std::vector<std::int64_t> feedIDsOfFolder(std::int64_t folderID, ManagedObjectContext& context);

std::vector<std::shared_ptr<FolderMO>> differenceBetween(const std::vector<std::shared_ptr<FolderMO>>& folders,
                                                         const std::vector<std::shared_ptr<FolderMO>>& others);

} // namespace Plinth
