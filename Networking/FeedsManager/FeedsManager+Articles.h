#pragma once

// Article requests of the sync-service client: one article, a feed's page of articles, full
// text, read and unread marks, bookmarks, and the cover-image pick. They block and throw.

#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "records/ResponseRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class Article;
class ArticleContent;
class FeedMO;
class ManagedObjectContext;
class TUArticle;
class TUArticleContent;
} // namespace Plinth

namespace mornex {

// The article with its structured content, stored and saved in `context` (the client's
// `moc` when null). Stored content of the same article is reused. A stored article keeps its
// local flags; one stored anew takes the user's queued read mark (QueuedMarks.h) over the reply's.
std::shared_ptr<Plinth::Article> getArticle(FeedsManager& client, const std::string& id,
                                            std::shared_ptr<Plinth::ManagedObjectContext> context = nullptr);

// One page (from 1) of a feed's articles, read as a change-set page's articles are and ready
// for the store's intake, in reply order; nothing is stored here. An article whose "content"
// is not a list of nodes (JSON text, say) comes without content. Articles that cannot be read
// (an id that names no article among them) are left out; `articleCount` counts them too, so
// it tells whether the page was full. A reply that is not a list of article objects is an
// empty page.
struct FeedArticlePage {
    std::vector<Plinth::ArticleInput> articles;
    std::size_t articleCount = 0;
    // The first articles left out, each named (by its id, or its place in the page) with why.
    std::vector<std::string> leftOut;
    static constexpr std::size_t kNamedLeftOut = 10;
    std::size_t leftOutCount() const { return articleCount - articles.size(); }
};
FeedArticlePage getArticles(FeedsManager& client, std::int64_t feedID, std::uint64_t page);
FeedArticlePage getArticles(FeedsManager& client, const Plinth::FeedMO& feed, std::uint64_t page);

// The full-text reply object; a missing article is a 404 error naming it.
nlohmann::json getFullText(FeedsManager& client, const std::string& articleID);

struct ExtractedContent {
    std::shared_ptr<Plinth::ArticleContent> content;  // new, unsaved, in the given context
    std::optional<std::string> coverImage;
};
ExtractedContent extractContent(FeedsManager& client, const std::string& articleID,
                                const std::shared_ptr<Plinth::ManagedObjectContext>& context);

// What became of the marks sent; every id sent is in exactly one list, in the order given.
struct MarkReadResult {
    std::vector<std::int64_t> accepted;  // the service took them
    std::vector<std::int64_t> refused;   // the service answered "status": false (it has no such article): final
    std::vector<std::int64_t> failed;    // their request failed: send them again
    bool allAccepted() const { return refused.empty() && failed.empty() && !accepted.empty(); }
};

// Ids in one mark request.
constexpr std::size_t kMarkReadChunk = 100;

// Sent in chunks of at most kMarkReadChunk ids. A 2xx reply accepts its chunk but for the articles it
// lists with "status": false. One chunk: its failure is thrown. More: a chunk that fails
// counts as failed and the later chunks are still sent. An empty list sends nothing.
MarkReadResult markRead(FeedsManager& client, bool read, const std::vector<std::int64_t>& articleIDs);
MarkReadResult markRead(FeedsManager& client, bool read, const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles);

// The service's answer; a missing article is a 404 error naming it.
std::optional<MarkBookmarkItem> markBookmark(FeedsManager& client, bool bookmark, const std::string& articleID);

// The first image URL of the content tree (pre-order) that is no avatar or "wp0" image.
std::optional<std::string> coverImage(const Plinth::ArticleContent& node);
std::optional<std::string> coverImage(const Plinth::TUArticleContent& node);

} // namespace mornex
