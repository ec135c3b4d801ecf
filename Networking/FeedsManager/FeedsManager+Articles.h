#pragma once

// Article requests of the sync-service client: one article, a feed's page of articles, full
// text, read and unread marks, bookmarks, and the cover-image pick. They block and throw.

#include "Networking/FeedsManager/FeedsManager.h"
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
// `moc` when null). Stored content of the same article is reused.
std::shared_ptr<Plinth::Article> getArticle(FeedsManager& client, const std::string& id,
                                            std::shared_ptr<Plinth::ManagedObjectContext> context = nullptr);

// One page (from 1) of a feed's articles, new and unsaved in the client's `moc`.
std::vector<std::shared_ptr<Plinth::Article>> getArticles(FeedsManager& client, std::int64_t feedID,
                                                          std::uint64_t page);
std::vector<std::shared_ptr<Plinth::Article>> getArticles(FeedsManager& client, const Plinth::FeedMO& feed,
                                                          std::uint64_t page);

// The full-text reply object.
nlohmann::json getFullText(FeedsManager& client, const std::string& articleID);

struct ExtractedContent {
    std::shared_ptr<Plinth::ArticleContent> content;  // new, unsaved, in the given context
    std::optional<std::string> coverImage;
};
ExtractedContent extractContent(FeedsManager& client, const std::string& articleID,
                                const std::shared_ptr<Plinth::ManagedObjectContext>& context);

// True when the service accepted every mark; sent in chunks of at most 100 ids.
bool markRead(FeedsManager& client, bool read, const std::vector<std::int64_t>& articleIDs);
bool markRead(FeedsManager& client, bool read, const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles);

std::optional<MarkBookmarkItem> markBookmark(FeedsManager& client, bool bookmark, const std::string& articleID);

// The first image URL of the content tree (pre-order) that is no avatar or "wp0" image.
std::optional<std::string> coverImage(const Plinth::ArticleContent& node);
std::optional<std::string> coverImage(const Plinth::TUArticleContent& node);

} // namespace mornex
