#pragma once

// What the article list asks the store for: the request, cache name and predicates of the
// list it shows. Main thread (they read the view context and the settings).

#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/FetchRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class Article;
class ManagedObjectContext;
class ObjectID;
} // namespace Plinth

namespace mornex {

// True when the list is the Unread list (the 64-bit integer 1).
bool isUnreadList(const ListObject& list);
// The line an empty list shows: why it is empty (no unread articles, nothing today, no bookmarks).
std::string emptyListText(const ListObject& list);
// The sort value that applies to the list: "unreadFeedSorting" for Unread, else "feedSorting".
std::int64_t sortingFor(const ListObject& list);

// The list's request in its order, with the batch size rows are read in. A list that
// names nothing the list knows stops the program.
Plinth::FetchRequest<Plinth::Article> makeFetchRequest(const ListObject& list);
// build ":1::" list part "::sorting:" order.
std::string fetchCacheName(const ListObject& list);

// The predicate selecting the shown list's articles (none for Unread): what mark all read
// marks. `frcRequest` is the smart folder's current query, when there is one (else its own request).
std::optional<Plinth::Predicate> currentListPredicate(const ListObject& list,
                                                      const Plinth::FetchRequestBase* frcRequest);
// The same for the newer/older marks: the feed first, a smart folder by its own predicate.
std::optional<Plinth::Predicate> currentListPredicateForMenu(const ListObject& list);

// Where `article` goes among `ids`, a list in time order (oldest or newest first): found from
// its time and a few of theirs. None when the article is not stored. On `context`'s executor.
std::optional<std::size_t> placeInTimeOrder(const std::vector<Plinth::ObjectID>& ids, const Plinth::ObjectID& article,
                                            bool oldestFirst, Plinth::ManagedObjectContext& context);

// Same list: the same fixed list, or records with the same object id.
bool isSameList(const ListObject& a, const ListObject& b);
// The same feed, folder or smart folder by the service's id, stored anew under another object
// id (a resync re-creates every one).
bool isRecreatedList(const ListObject& a, const ListObject& b);

constexpr std::size_t kListBatchSize = 40;

} // namespace mornex
