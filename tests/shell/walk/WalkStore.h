/*
 * Answers questions about what is stored by opening a temporary context for each query and copying
 * the result into plain values inside performAndWait. Counts, articles, feeds and folders
 * therefore come back as numbers, strings, sets and maps that stay usable once the context has
 * gone. Articles pass through one conversion, so lookups by identifier, by feed and over the whole
 * store describe an article alike. Nothing is cached between calls: two queries around a command
 * show what changed, but two separate calls are not one snapshot.
 */
#pragma once

// What the command walk reads from the store: the counts the window must show, and the
// articles, feeds and folders a command changed.

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace walk_test {

// The uuid identifies the folder when there is one; the title stands in otherwise, and a folder
// with neither gets the empty key. Code that looks up perSmartFolder must build its key through
// this function.
inline std::string smartKey(const Plinth::SmartFolderMO& folder) {
    return folder.uuid().value_or(folder.title().value_or(""));
}

class WalkStore {
public:
    // Must be set before a query is made: the queries dereference it without a check.
    std::shared_ptr<Plinth::PersistenceController> store;

    // --- The store's counts ---

    struct Counts {
        std::uint64_t unread = 0, today = 0, bookmarks = 0;
        // Copied as the article store reports it, so look a feed up with find and allow for its
        // absence.
        std::map<std::int64_t, std::uint64_t> perFeed;
        std::map<std::string, std::uint64_t> perSmartFolder;  // by uuid, else title
        std::map<std::int64_t, std::uint64_t> perFolder;      // the stored feeds of each folder
    };
    Counts storeCounts() {
        auto ctx = store->temporaryContext("walk-count", false);
        return ctx->performAndWait([&] {
            Counts c;
            auto counts = Plinth::ArticlesStore::shared().unreadCounts(*ctx);
            c.unread = counts.total;
            c.today = counts.today;
            c.perFeed = counts.perFeed;
            c.bookmarks = Plinth::ArticlesStore::shared().bookmarkedCount(*ctx);
            // Sums unread counts by folder: feeds 104 and 105 in folder 3 with 2 and 5 unread give
            // perFolder[3] = 7. A feed in no folder, or without an entry in perFeed, adds nothing,
            // so a folder may have no entry at all instead of a zero.
            for (auto& feed : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx))
                if (auto folder = feed->folder())
                    if (auto it = c.perFeed.find(feed->feedID()); it != c.perFeed.end()) c.perFolder[folder->folderID()] += it->second;
            // Each smart folder is counted through its own expanded predicate, so an article
            // matching two of them counts in both. Folders that share a key overwrite one another,
            // and the last one fetched stays.
            for (auto& folder : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx))
                c.perSmartFolder[smartKey(*folder)] =
                    std::uint64_t(std::max<std::int64_t>(0, Plinth::ArticlesStore::shared().unreadCount(folder->expandedPredicate(*ctx), *ctx)));
            return c;
        });
    }

    // --- The store's articles ---

    struct StoredArticle {
        std::string identifier;
        std::int64_t feedID = 0;
        // Empty when the article has no date; such an article is then in no day's list.
        std::optional<double> timestamp;  // seconds since 1970
        bool read = false, bookmarked = false, fulltext = false;
        std::string url, title;
        bool filtered = false;    // held back by the user's keyword filters
        bool subscribed = false;  // its feed is stored (set by allStoredArticles only)
    };
    static StoredArticle described(const Plinth::Article& a) {
        auto meta = a.metadata();
        const auto at = a.timestamp();
        // The values are matched to the fields by position, and neighbouring flags are all bool,
        // so a changed field order would compile and silently swap them. Without metadata every
        // flag is false, which makes the article unread and not bookmarked. The last field,
        // subscribed, is left at its default.
        return {a.identifier().value_or(""), a.feedID(), at ? std::optional(at->secondsSince1970) : std::nullopt, meta && meta->isRead(),
                meta && meta->isBookmarked(), meta && meta->fulltext(), a.url().value_or(""), a.title().value_or(""),
                meta && meta->isFiltered()};
    }
    // By identifier: a feed's articles, or all.
    std::map<std::string, StoredArticle> articlesOf(std::optional<std::int64_t> feedID = std::nullopt) {
        auto ctx = store->temporaryContext("walk-articles", false);
        return ctx->performAndWait([&] {
            std::map<std::string, StoredArticle> found;
            auto request = feedID ? Plinth::ArticlesStore::shared().articlesRequest(*feedID) : Plinth::FetchRequest<Plinth::Article>();
            for (auto& a : ctx->fetch(request)) {
                auto d = described(*a);
                // Articles without an identifier share the empty key, so the last one fetched
                // replaces the others.
                found[d.identifier] = d;
            }
            return found;
        });
    }
    // Every stored article, filtered ones too, by identifier; each knows whether its feed is stored.
    std::map<std::string, StoredArticle> allStoredArticles() {
        auto ctx = store->temporaryContext("walk-articles", false);
        return ctx->performAndWait([&] {
            std::set<std::int64_t> feeds;
            // The feed ids are gathered first, in the same context as the articles, so each
            // article needs only a set lookup and both sides come from one context.
            for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx)) feeds.insert(f->feedID());
            std::map<std::string, StoredArticle> found;
            for (auto& a : ctx->fetch(Plinth::FetchRequest<Plinth::Article>())) {
                auto d = described(*a);
                d.subscribed = feeds.count(d.feedID) > 0;
                found[d.identifier] = d;
            }
            return found;
        });
    }
    // The row ids of the stored articles.
    std::set<std::int64_t> storedArticleRows() {
        auto ctx = store->temporaryContext("walk-articles", false);
        return ctx->performAndWait([&] {
            std::set<std::int64_t> rows;
            // Rows are told apart by row id, not identifier, so an article deleted and stored
            // again under a new row shows up as a change.
            for (auto& a : ctx->fetch(Plinth::FetchRequest<Plinth::Article>())) rows.insert(a->objectID().rowID());
            return rows;
        });
    }
    std::optional<StoredArticle> storedArticle(const std::string& identifier) {
        auto ctx = store->temporaryContext("walk-articles", false);
        return ctx->performAndWait([&]() -> std::optional<StoredArticle> {
            auto a = Plinth::ArticlesStore::shared().findArticle(identifier, false, *ctx);
            if (!a) return std::nullopt;
            return described(*a);
        });
    }
    // Whether a node of the article's stored content (its full text with `fullText`) holds
    // exactly `text`.
    bool storedContentHolds(const std::string& identifier, const std::string& text, bool fullText = false) {
        auto ctx = store->temporaryContext("walk-articles", false);
        return ctx->performAndWait([&] {
            // Held in a std::function because the lambda calls itself by name to go down the tree,
            // each node before its children.
            std::function<bool(const Plinth::ArticleContent&)> holds = [&](const Plinth::ArticleContent& node) {
                // The whole content of one node must match: "Hello" is not found in a node holding
                // "Hello world", nor when split over two nodes.
                if (node.content() == text) return true;
                for (const auto& child : node.items())
                    if (child && holds(*child)) return true;
                return false;
            };
            const auto roots = Plinth::ArticlesStore::shared().getContent(identifier, fullText, *ctx);
            // False when there is no stored content, the same answer as for content that lacks the
            // text.
            return roots && std::ranges::any_of(*roots, [&](const auto& root) { return root && holds(*root); });
        });
    }
    std::optional<std::int64_t> storedFeedID(const std::string& url) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&]() -> std::optional<std::int64_t> {
            for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx))
                if (f->url() == url) return f->feedID();
            return std::nullopt;
        });
    }
    std::optional<std::string> storedLocalName(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&]() -> std::optional<std::string> {
            auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
            // Empty both for a feed that is not stored and for one without a local name;
            // storedFeedRows tells the two apart.
            return feed ? feed->localName() : std::nullopt;
        });
    }
    std::optional<std::string> storedFolderTitle(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&]() -> std::optional<std::string> {
            auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
            auto folder = feed ? feed->folder() : nullptr;
            // Empty when the feed is not stored, is in no folder, or its folder has no title.
            return folder ? folder->title() : std::nullopt;
        });
    }
    // The titles of the stored folders (FolderMO) or smart folders (SmartFolderMO).
    template <class Folder>
    std::set<std::string> storedTitles() {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] {
            std::set<std::string> titles;
            // Being a set, this merges folders of equal title, and an untitled folder appears as
            // "". Its size is thus no count of folders, unlike that of the multiset serviceTitles
            // returns.
            for (auto& f : Plinth::Managed::fetch<Folder>(*ctx)) titles.insert(f->title().value_or(""));
            return titles;
        });
    }
    std::set<std::string> storedSmartFolderTitles() { return storedTitles<Plinth::SmartFolderMO>(); }
    std::set<std::string> storedFolderTitles() { return storedTitles<Plinth::FolderMO>(); }
    nlohmann::json storedFeedSettings(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] {
            auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
            auto meta = feed ? feed->metadata() : nullptr;
            // An empty object, not a json null, stands for a missing feed or missing metadata, so
            // callers can look up keys either way.
            return meta ? meta->dictionaryRepresentation() : nlohmann::json::object();
        });
    }
    std::size_t storedArticles(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        // Counts with the same request articlesOf uses for a feed, so the two agree on which
        // articles belong to it.
        return ctx->performAndWait([&] { return ctx->count(Plinth::ArticlesStore::shared().articlesRequest(feedID)); });
    }
    // The stored feeds by id: each one's row (a feed stored anew gets a new one) and local name.
    struct StoredFeed {
        std::int64_t row = 0;
        std::optional<std::string> localName;
        // Lets whole storedFeedRows maps be compared before and after a command: a feed removed
        // and added again under its old id still differs by its row.
        bool operator==(const StoredFeed&) const = default;
    };
    std::map<std::int64_t, StoredFeed> storedFeedRows() {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] {
            std::map<std::int64_t, StoredFeed> feeds;
            for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx)) feeds[f->feedID()] = {f->objectID().rowID(), f->localName()};
            return feeds;
        });
    }
    std::size_t storedFeeds() {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] { return Plinth::Managed::fetch<Plinth::FeedMO>(*ctx).size(); });
    }

};

} // namespace walk_test
