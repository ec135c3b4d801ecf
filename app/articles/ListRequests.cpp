/*
 * Translates a list into what the store is asked for: a fetch request, its cache name, a predicate
 * for its articles and the text shown when it is empty. A ListObject holds a fixed number (1
 * unread, 2 today, 3 bookmarks), a shared feed, folder or smart folder record, or nothing. The
 * sorting setting decides more than order: 0 and 1 also limit most lists to unread articles.
 * makeFetchRequest and fetchCacheName stop with a fatal error on a list they cannot serve, while
 * the predicate functions return no predicate, which stands for every article.
 */
#include "app/articles/ListRequests.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

#include <limits>

namespace mornex {

using Plinth::Predicate;
using Plinth::PredicateOperator;
using Plinth::Value;

namespace {

// Null for a fixed list, for no list and for a record pointer that is itself null.
const Plinth::ManagedObject* recordOf(const ListObject& list) {
    if (auto* f = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list)) return f->get();
    if (auto* f = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list)) return f->get();
    if (auto* f = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list)) return f->get();
    return nullptr;
}

std::optional<std::int64_t> fixedList(const ListObject& list) {
    if (auto* n = std::get_if<std::int64_t>(&list)) return *n;
    return std::nullopt;
}

Predicate flagIs(const char* key, bool v) {
    return Predicate::comparison(std::string("metadata.") + key, PredicateOperator::equalTo, Value(v));
}

Predicate todayPredicate() {
    // The day the list and the count hold: from its start up to, not including, the next one's.
    const auto now = Plinth::ArticlesStore::shared().now();
    // Both bounds come from one reading of the clock, so midnight passing between two readings
    // cannot stretch the span over two days.
    return Predicate::andPredicate(
        {Predicate::comparison("timestamp", PredicateOperator::greaterThanOrEqual, Value(Plinth::startOfDay(now))),
         Predicate::comparison("timestamp", PredicateOperator::lessThan, Value(Plinth::startOfNextDay(now)))});
}

// Borrows the predicate of the folder's own request, so that the list and whatever is done to its
// articles agree on what the folder holds.
Predicate folderPredicate(const Plinth::FolderMO& folder) {
    auto view = Plinth::PersistenceController::shared()->viewContext();
    return Plinth::ArticlesStore::shared().folderArticlesRequest(folder.folderID(), *view).predicate;
}

Predicate smartFolderPredicate(const Plinth::SmartFolderMO& folder) {
    auto view = Plinth::PersistenceController::shared()->viewContext();
    return folder.expandedPredicate(*view);
}

// Does not return, so the callers' branches that end here need no value.
[[noreturn]] void noList(const ListObject& list) {
    if (std::holds_alternative<std::monostate>(list)) fatal("No represented object setup on the Feed Controller");
    fatal("could not form a fetch request for the current represented object setup on the Feed Controller");
}

} // namespace

// An empty optional is not equal to a number, so a feed or folder answers false.
bool isUnreadList(const ListObject& list) { return fixedList(list) == std::int64_t(1); }

std::string emptyListText(const ListObject& list) {
    if (fixedList(list) == std::int64_t(2)) return localized("No articles today");
    if (fixedList(list) == std::int64_t(3)) return localized("No bookmarks");
    // Lists sorted over all articles are empty of any article, the others of unread ones.
    const auto sorting = sortingFor(list);
    const bool all = sorting == rawValue(FeedSorting::allLatestFirst) || sorting == rawValue(FeedSorting::allOldestFirst);
    // Unread holds unread articles under any sorting, so its text does not follow the setting.
    return localized(!isUnreadList(list) && all ? "No articles" : "No unread articles");
}

// Unread has a sorting setting of its own; all the other lists share one.
std::int64_t sortingFor(const ListObject& list) {
    return rawValue(isUnreadList(list) ? Keys::unreadFeedSorting().value() : Keys::feedSorting().value());
}

// Takes the store's request for the list, narrows it to unread articles if the sorting says so,
// then sets order and batch size the same way for every list.
Plinth::FetchRequest<Plinth::Article> makeFetchRequest(const ListObject& list) {
    const auto& store = Plinth::ArticlesStore::shared();
    const std::int64_t sorting = sortingFor(list);
    Plinth::FetchRequest<Plinth::Article> request;
    bool unreadOnlyOrder = sorting == 0 || sorting == 1;
    if (auto fixed = fixedList(list)) {
        if (*fixed == 1) {
            request = store.unreadArticlesRequest();
            unreadOnlyOrder = false;  // the store's unread request alone decides what Unread holds
        } else if (*fixed == 2) {
            request = store.todayArticlesRequest();
        } else if (*fixed == 3) {
            request = store.bookmarkedArticlesRequest();
        } else {
            noList(list);
        }
    } else if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list); feed && *feed) {
        request = store.articlesRequest((*feed)->feedID());
    } else if (auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list); folder && *folder) {
        auto view = Plinth::PersistenceController::shared()->viewContext();
        request = store.folderArticlesRequest((*folder)->folderID(), *view);
    } else if (auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list); smart && *smart) {
        // A smart folder's request is built here from its own predicate. Filtered articles are
        // left out under every sorting, not just 0 and 1.
        request.predicate = Predicate::andPredicate({smartFolderPredicate(**smart), flagIs("isFiltered", false)});
    } else {
        // Reached with no list, or with a null record pointer, since each branch above asks for a
        // record that is there.
        noList(list);
    }
    if (unreadOnlyOrder) {
        std::vector<Predicate> parts;
        // A predicate that is true for everything would add nothing to the conjunction. A feed
        // under sorting 0 ends with three parts: its own predicate, not read, not filtered.
        if (request.predicate.kind() != Predicate::Kind::truePredicate) parts.push_back(request.predicate);
        parts.push_back(flagIs("isRead", false));
        parts.push_back(flagIs("isFiltered", false));
        request.predicate = Predicate::andPredicate(std::move(parts));
    }
    // The flag is true for sortings 1 and 3 and false for 0 and 2. It replaces any order the
    // store's request came with.
    request.sortDescriptors = {{"timestamp", sorting == 1 || sorting == 3}};
    request.fetchBatchSize = kListBatchSize;
    return request;
}

// The name carries the bundle version, the list and its sorting, so a change in any of them leads
// to another cache. Folder 12 under sorting 2 ends in "feed-folder-12::sorting:2".
std::string fetchCacheName(const ListObject& list) {
    std::string part;
    if (auto fixed = fixedList(list)) {
        if (*fixed == 1) part = "feed-unread";
        else if (*fixed == 2) {
            // Seconds since 1 January 2001 UTC, as the day's cache key.
            constexpr double kReferenceDate = 978307200;
            const auto start = Plinth::startOfDay(Plinth::ArticlesStore::shared().now());
            // The name changes with the day, so yesterday's cache is not taken for today's. A day
            // starting at midnight UTC on 2 January 2001 gives "feed-today-86400".
            part = "feed-today-" + std::to_string(static_cast<std::int64_t>(start.secondsSince1970 - kReferenceDate));
        } else if (*fixed == 3) part = "feed-bookmarks";
        else noList(list);
    } else if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list); feed && *feed) {
        part = "feed-feed-" + std::to_string((*feed)->feedID());
    } else if (auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list); folder && *folder) {
        part = "feed-folder-" + std::to_string((*folder)->folderID());
    } else if (auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list); smart && *smart) {
        part = "feed-smartFolder-" + std::to_string((*smart)->id());
    } else {
        noList(list);
    }
    return bundleVersion() + ":1::" + part + "::sorting:" + std::to_string(sortingFor(list));
}

// For feeds, folders and fixed lists the predicate says what belongs to the list, whatever the
// sorting. A smart folder instead takes the predicate of its request, which under sortings 0 and 1
// also asks for unread articles.
std::optional<Predicate> currentListPredicate(const ListObject& list, const Plinth::FetchRequestBase* frcRequest) {
    if (auto fixed = fixedList(list)) {
        if (*fixed == 2) return todayPredicate();
        if (*fixed == 3) return flagIs("isBookmarked", true);
        return std::nullopt;
    }
    if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list); feed && *feed)
        return Predicate::comparison("feedID", PredicateOperator::equalTo, Value((*feed)->feedID()));
    if (auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list); folder && *folder)
        return folderPredicate(**folder);
    // A list not queried yet (just asked for) holds what its own request asks for; no
    // predicate would stand for every article.
    if (std::holds_alternative<std::shared_ptr<Plinth::SmartFolderMO>>(list))
        return frcRequest ? frcRequest->predicate : makeFetchRequest(list).predicate;
    return std::nullopt;
}

// Differs from currentListPredicate in smart folders: theirs is the folder's own predicate,
// without the filtered and unread conditions of a request, so no request is needed.
std::optional<Predicate> currentListPredicateForMenu(const ListObject& list) {
    if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list); feed && *feed)
        return Predicate::comparison("feedID", PredicateOperator::equalTo, Value((*feed)->feedID()));
    if (auto fixed = fixedList(list)) {
        if (*fixed == 2) return todayPredicate();
        if (*fixed == 3) return flagIs("isBookmarked", true);
        return std::nullopt;
    }
    if (auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list); folder && *folder)
        return folderPredicate(**folder);
    if (auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list); smart && *smart)
        return smartFolderPredicate(**smart);
    return std::nullopt;
}

// Finds where `article` goes in `ids`, which must already be in the order `oldestFirst` names,
// since the search halves it at each step. Each probe reads a row from the store, so a thousand
// ids cost about ten reads. Returns nothing when the article itself has no row.
std::optional<std::size_t> placeInTimeOrder(const std::vector<Plinth::ObjectID>& ids, const Plinth::ObjectID& article,
                                            bool oldestFirst, Plinth::ManagedObjectContext& context) {
    const auto& store = Plinth::ArticlesStore::shared();
    // The store's order puts an article without a time first among the oldest.
    auto timeOf = [&](const Plinth::ObjectID& id) -> std::optional<double> {
        const auto rows = store.rows({id}, context);
        if (rows.empty()) return std::nullopt;
        return rows.front().timestamp ? rows.front().timestamp->secondsSince1970 : -std::numeric_limits<double>::infinity();
    };
    const auto time = timeOf(article);
    if (!time) return std::nullopt;
    // The first of `ids` that goes after it; a row whose article is gone counts as before it.
    std::size_t low = 0, high = ids.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const auto other = timeOf(ids[middle]);
        // Equal times are not after, so the article goes behind its equals: among times 10, 20,
        // 20, 30 oldest first, one of 20 gets place 3.
        const bool after = other && (oldestFirst ? *other > *time : *other < *time);
        if (after) high = middle;
        else low = middle + 1;
    }
    return low;
}

// True when two lists hold different records with the same feed or folder id, as when a record was
// removed and made again.
bool isRecreatedList(const ListObject& a, const ListObject& b) {
    // The kinds must match before `same` runs: std::get throws when `b` holds another type.
    if (a.index() != b.index() || isSameList(a, b)) return false;
    auto same = [&](const auto& pointer, auto id) {
        using Record = std::decay_t<decltype(pointer)>;
        const auto& other = std::get<Record>(b);
        return pointer && other && id(*pointer) == id(*other);
    };
    if (auto* f = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&a))
        return same(*f, [](const Plinth::FeedMO& r) { return r.feedID(); });
    if (auto* f = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&a))
        return same(*f, [](const Plinth::FolderMO& r) { return r.folderID(); });
    if (auto* f = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&a))
        return same(*f, [](const Plinth::SmartFolderMO& r) { return r.id(); });
    // Fixed numbers and the empty list have no record that could be made again.
    return false;
}

bool isSameList(const ListObject& a, const ListObject& b) {
    // If either list is a fixed number, both must hold the same one; a number against a record
    // compares with an empty optional and differs.
    if (auto fa = fixedList(a), fb = fixedList(b); fa || fb) return fa == fb;
    const auto* ra = recordOf(a);
    const auto* rb = recordOf(b);
    // Two lists without a record count as the same, one with and one without do not.
    if (!ra || !rb) return ra == rb;
    // Compares ids and not pointers, so two objects loaded for one record are the same list.
    return ra->objectID() == rb->objectID();
}

} // namespace mornex
