/*
 * Builds folders from service data, manages their member feeds and unread sum, and orders them.
 * Membership has two separate sources: the relationship, changed by pointing a feed's folder at
 * this object, and the stored id list, which from and copy fill without attaching feeds. The
 * unread sum lives in memory, either added up from the member feeds or handed in by
 * finishUpdatingCounters. The membership methods here do not call updateCounters themselves.
 */
#include "platform/Plinth/model/FolderMO.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/RecordSupport.h"

#include <set>

namespace Plinth {

std::shared_ptr<FolderMO> FolderMO::from(const nlohmann::json& d, ManagedObjectContext& context) {
    auto folder = context.insertNew<FolderMO>();
    // "id" wins over "folderID": with 3 and 7 given the folder gets 3, with only 7 it gets 7, and
    // with neither it gets 0.
    auto id = jsonread::int64(d, "id");
    if (!id) id = jsonread::int64(d, "folderID");
    folder->setFolderID(id.value_or(0));
    folder->setTitle(jsonread::text(d, "title"));
    // Without an array the field stays unset, which keeps "never listed" apart from an empty list.
    if (const auto* ids = jsonread::member(d, "feedIDs"); ids && ids->is_array())
        folder->setFeedIDs(jsonread::int64List(d, "feedIDs"));
    return folder;
}

void FolderMO::setTitle(const std::optional<std::string>& v) { setValue("title", optionalValue(v)); }

std::optional<std::vector<std::int64_t>> FolderMO::feedIDs() const { return decodeIDList(stringValue("feedIDs")); }

void FolderMO::setFeedIDs(const std::optional<std::vector<std::int64_t>>& ids) {
    setValue("feedIDs", ids ? Value(encodeIDList(*ids)) : Value());
}

std::vector<std::shared_ptr<FeedMO>> FolderMO::feeds() const { return toManyAs<FeedMO>("feedsSet"); }

void FolderMO::addFeedsSetObject(const std::shared_ptr<FeedMO>& feed) {
    // shared_from_this needs this folder to be owned by a shared_ptr already.
    if (feed) feed->setFolder(std::static_pointer_cast<FolderMO>(shared_from_this()));
}

void FolderMO::removeFeedsSetObject(const std::shared_ptr<FeedMO>& feed) {
    // Cleared only while the feed still points here, so a feed since moved to another folder keeps
    // its new one.
    if (feed && feed->toOneID("folder") == objectID()) feed->setFolder(nullptr);
}

void FolderMO::addFeedsSet(const std::vector<std::shared_ptr<FeedMO>>& feeds) {
    for (const auto& f : feeds) addFeedsSetObject(f);
}

void FolderMO::setFeedsSet(const std::vector<std::shared_ptr<FeedMO>>& newFeeds) {
    // feeds() answers a list of its own, so clearing a member's folder does not disturb the loop.
    // Members are matched by pointer, not by feedID.
    for (const auto& f : feeds()) {
        bool kept = false;
        for (const auto& n : newFeeds) kept = kept || n == f;
        if (!kept) f->setFolder(nullptr);
    }
    addFeedsSet(newFeeds);
}

void FolderMO::updateCounters() {
    std::uint64_t sum = 0;
    for (const auto& f : feeds()) sum += f->unread();
    if (sum == unread_) return;
    unread_ = sum;
    objectWillChange();
}

void FolderMO::setUpdatingCounters(bool v) {
    bool was = updatingCounters_;
    updatingCounters_ = v;
    if (was != v) objectWillChange();
    // The recount just ended: the feeds hold fresh numbers.
    if (was && !v) updateCounters();
}

void FolderMO::finishUpdatingCounters(std::uint64_t feedsUnread) {
    // Ending a recount is announced even when the sum is the same: going from 5 to 5 with the flag
    // set still gives one announcement, and with the flag clear gives none.
    const bool changed = updatingCounters_ || unread_ != feedsUnread;
    updatingCounters_ = false;
    unread_ = feedsUnread;
    if (changed) objectWillChange();
}

void FolderMO::setDidUpdateFeeds(bool v) {
    didUpdateFeeds_ = v;
    if (v) updateCounters();
}

void FolderMO::copy(const FolderMO& other) {
    if (&other == this) return;
    setFolderID(other.folderID());
    setValue("title", other.value("title"));
    setValue("feedIDs", other.value("feedIDs"));
    setDidUpdateFeeds(true);
}

bool operator<(const FolderMO& a, const FolderMO& b) {
    auto ta = a.title(), tb = b.title();
    // Two untitled folders fall through to the folderID comparison. Titles that compare equal by
    // locale are told apart by their raw text, and identical ones by id, so "News" with id 4 comes
    // before "News" with id 9.
    if (!ta || !tb) {
        if (ta.has_value() != tb.has_value()) return ta.has_value(); // untitled last
    } else if (int c = localizedStandardCompare(*ta, *tb); c != 0) {
        return c < 0;
    } else if (*ta != *tb) {
        return *ta < *tb;
    }
    return a.folderID() < b.folderID();
}

std::vector<std::shared_ptr<FolderMO>> differenceBetween(const std::vector<std::shared_ptr<FolderMO>>& folders,
                                                         const std::vector<std::shared_ptr<FolderMO>>& others) {
    return differenceByKey(folders, others, [](const FolderMO& f) { return f.folderID(); });
}

std::vector<std::int64_t> feedIDsOfFolder(std::int64_t folderID, ManagedObjectContext& context) {
    // The set drops duplicates and sorts: members 5 and 2 with listed ids 2 and 9 give 2, 5, 9.
    std::set<std::int64_t> ids;
    if (auto folder = FoldersStore::shared().folder(folderID, context)) {
        for (const auto& feed : folder->feeds()) ids.insert(feed->feedID());
        if (auto listed = folder->feedIDs()) ids.insert(listed->begin(), listed->end());
    }
    return std::vector<std::int64_t>(ids.begin(), ids.end());
}

} // namespace Plinth
