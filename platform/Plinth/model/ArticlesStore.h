#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/FeedProvider.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

class Article;
class ArticleContent;

// Unread articles per feed, with today's among them.
struct UnreadCounts {
    std::map<std::int64_t, std::uint64_t> perFeed;
    std::uint64_t total = 0;
    std::uint64_t today = 0;
};

// Article requests and look-ups. The requests select on the article's copies of its
// metadata flags, so they read one table; hidden (filtered) articles never count as unread.
// Call the members that take a context on that context's executor.
class ArticlesStore {
public:
    static ArticlesStore& shared();

    void setFeedProvider(FeedProvider* provider) { feedProvider_ = provider; }
    void setFolderProvider(FolderProvider* provider) { folderProvider_ = provider; }
    FeedProvider* feedProvider() const { return feedProvider_; }
    FolderProvider* folderProvider() const { return folderProvider_; }

    // The clock the date rules read; the system clock unless replaced (tests).
    void setClock(std::function<Date()> now);
    Date now() const;

    // --- Requests, newest first ---
    // Unread and not filtered.
    FetchRequest<Article> unreadArticlesRequest() const;
    // Published since the start of today (local calendar), not filtered.
    FetchRequest<Article> todayArticlesRequest() const;
    FetchRequest<Article> bookmarkedArticlesRequest() const;
    // The articles of one feed, not filtered.
    FetchRequest<Article> articlesRequest(std::int64_t feedID) const;
    // The articles of the feeds of one folder (resolved in `context`), not filtered.
    FetchRequest<Article> folderArticlesRequest(std::int64_t folderID, ManagedObjectContext& context) const;
    // End of sync: unread articles older than 14 days (they are marked read).
    FetchRequest<Article> endOfSyncRequest() const;
    // Clean-up: read, unbookmarked articles older than 90 days (removed with their content).
    FetchRequest<Article> cleanupRequest() const;

    // --- Look-ups ---
    // The article with `identifier`; `includesPendingChanges` also sees unsaved inserts.
    std::shared_ptr<Article> findArticle(const std::string& identifier, bool includesPendingChanges,
                                         ManagedObjectContext& context) const;
    // The articles with these identifiers, in any order.
    std::vector<std::shared_ptr<Article>> articles(const std::vector<std::string>& identifiers,
                                                   bool includesPendingChanges, ManagedObjectContext& context) const;
    // The stored content of an article: its full-text nodes when `fullText`, else its regular
    // ones; none when nothing is stored.
    std::optional<std::vector<std::shared_ptr<ArticleContent>>> getContent(const std::string& identifier, bool fullText,
                                                                          ManagedObjectContext& context) const;

    // --- Counting (store state, one statement each) ---
    UnreadCounts unreadCounts(ManagedObjectContext& context) const;
    std::uint64_t bookmarkedCount(ManagedObjectContext& context) const;
    // Unread articles that match `predicate` (a smart folder's expanded predicate): counted
    // over the unread index, faster than ANDing "metadata.isRead == NO".
    std::int64_t unreadCount(const Predicate& predicate, ManagedObjectContext& context) const;

    // --- Removal; every context learns of the deletions ---
    // The articles of one feed with their metadata, enclosures and content.
    void removeArticles(std::int64_t feedID, ManagedObjectContext& context) const;
    // The content (regular and full text) of these articles.
    void removeContent(const std::vector<std::string>& identifiers, ManagedObjectContext& context) const;
    // Every article and everything that hangs off articles.
    void removeAll(ManagedObjectContext& context) const;

private:
    std::atomic<FeedProvider*> feedProvider_{nullptr};
    std::atomic<FolderProvider*> folderProvider_{nullptr};
    mutable std::mutex clockMutex_;
    std::function<Date()> clock_;
};

} // namespace Plinth
