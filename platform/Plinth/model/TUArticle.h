#pragma once

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/HVManagedObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

// A plain copy of an enclosure.
struct TUEnclosure {
    std::optional<std::string> url;
    std::string type;
    double length = 0;
};

// One keyword of an article.
struct TUKeyword {
    std::string text;
};

// A plain copy of an article's local state.
struct TUArticleLocalMeta {
    bool isRead = false;
    bool isBookmarked = false;
    bool isFiltered = false;
    bool fulltext = false;
};

// A plain copy of an article for views, search and notifications.
class TUArticle : public HVManagedObject {
public:
    enum State : int { read = 0, unread = 1, bookmarked = 2 };

    static ValueCache<TUArticle>& cache();
    static std::shared_ptr<TUArticle> with(const Article& article);
    // The articles a filter does not hide with a row id above `afterRowID`, in row order, at
    // most `limit`, read in one query for the search index: no enclosures, and content text
    // only for untitled ones. `lastRowID` becomes the last row id read (kept when none was).
    static std::vector<std::shared_ptr<TUArticle>> searchValues(std::int64_t afterRowID, std::size_t limit,
                                                                ManagedObjectContext& context, std::int64_t& lastRowID);

    std::string identifier;
    std::int64_t feedID = 0;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> author;
    std::optional<std::string> url;
    std::optional<Date> timestamp;
    std::optional<std::string> coverImage;
    std::vector<TUKeyword> keywords;
    std::vector<TUEnclosure> enclosures;
    // None when the article had no metadata.
    std::optional<TUArticleLocalMeta> metadata;
    // Plain text of the first content node that has text; none without content.
    std::optional<std::string> textFromContent;
    // 0 read, 1 unread, 2 bookmarked (bookmarks win).
    int state = unread;

    // Recomputes `state` from `metadata`.
    void updateState();
    // Call on the article's context's executor (stored content may be read).
    void load(const Article& article);
};

} // namespace Plinth
