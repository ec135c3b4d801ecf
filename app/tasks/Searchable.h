#pragma once

// What one feed and one article look like in the search index. Item identifiers are
// "feed:<feedID>" and "article:<identifier>"; every part that finds, opens or removes an
// item goes through these functions.

#include "platform/system/SearchIndex.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Plinth {
class FeedMO;
class ManagedObjectContext;
class TUArticle;
} // namespace Plinth

namespace mornex {

std::string searchableIdentifier(const Plinth::FeedMO& feed);
std::string searchableIdentifier(const Plinth::TUArticle& article);
std::string feedSearchableIdentifier(std::int64_t feedID);

// Never none. Call on the feed's context's executor.
SearchableItemAttributeSet searchableAttributeSet(const Plinth::FeedMO& feed);
// None for a filtered article. The article's feed is looked up in `context` (the view
// context when null); call on that context's executor.
std::optional<SearchableItemAttributeSet> searchableAttributeSet(const Plinth::TUArticle& article,
                                                                 Plinth::ManagedObjectContext* context);
// The same with the article's feed already found (null when none is stored).
std::optional<SearchableItemAttributeSet> searchableAttributeSet(const Plinth::TUArticle& article,
                                                                 const Plinth::FeedMO* feed);

// What an item identifier names: an article identifier or a feed id.
struct SearchableReference {
    enum Kind { article, feed } kind;
    std::string articleIdentifier;
    std::int64_t feedID = 0;
};
// None for an identifier of neither kind, or a "feed:" rest that is not a decimal integer.
std::optional<SearchableReference> parseSearchableIdentifier(const std::string& identifier);

} // namespace mornex
