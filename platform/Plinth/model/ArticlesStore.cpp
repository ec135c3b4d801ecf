/*
 * Builds the fetch requests behind the article lists, looks up articles and their content, counts
 * unread and bookmarked articles, and deletes articles with the rows that hang on them. The list
 * methods only describe a query, which the caller then runs, whereas lookups, counts and removals
 * work on the given context at once. Day limits and the cleanup age come from now(), which a
 * replaceable clock can drive. Long identifier lists are split into chunks, and each chunk gets
 * its own query or delete.
 */
#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

#include <chrono>
#include <unordered_map>

namespace Plinth {

namespace {

constexpr double kDay = 86400.0;
constexpr std::size_t kChunk = 400;

// Flags are read through the metadata (the article's status row).
Predicate flagIs(const char* key, bool v) {
    // A key such as "isRead" becomes the path "metadata.isRead".
    return Predicate::comparison(std::string("metadata.") + key, PredicateOperator::equalTo, Value(v));
}

FetchRequest<Article> newestFirst(Predicate predicate) {
    FetchRequest<Article> request;
    request.predicate = std::move(predicate);
    // The false asks for descending order, which puts the latest timestamp first.
    request.sortDescriptors = {{"timestamp", false}};
    return request;
}

// Splits a list in order into pieces of at most kChunk: 1000 items give 400, 400 and 200. An empty
// list gives no pieces, so callers looping over them run no query.
template <class T>
std::vector<std::vector<T>> chunks(const std::vector<T>& items) {
    std::vector<std::vector<T>> out;
    for (std::size_t i = 0; i < items.size(); i += kChunk)
        out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + kChunk)));
    return out;
}

} // namespace

ArticlesStore& ArticlesStore::shared() {
    static ArticlesStore store;
    return store;
}

// Passing an empty function brings back the system clock, because now() tests clock_ before
// calling it.
void ArticlesStore::setClock(std::function<Date()> now) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(now);
}

Date ArticlesStore::now() const {
    {
        std::lock_guard lock(clockMutex_);
        // The clock runs while the lock is held, so a setClock() on another thread waits until the
        // call has returned.
        if (clock_) return clock_();
    }
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(since).count()};
}

FetchRequest<Article> ArticlesStore::unreadArticlesRequest() const {
    return newestFirst(Predicate::andPredicate({flagIs("isRead", false), flagIs("isFiltered", false)}));
}

// The day is half open: midnight today belongs to it, the next midnight does not. Both limits are
// fixed when the request is built, so one kept past midnight still describes the old day and has
// to be built again.
FetchRequest<Article> ArticlesStore::todayArticlesRequest() const {
    return newestFirst(Predicate::andPredicate(
        {Predicate::comparison("timestamp", PredicateOperator::greaterThanOrEqual, Value(startOfDay(now()))),
         Predicate::comparison("timestamp", PredicateOperator::lessThan, Value(startOfNextDay(now()))),
         flagIs("isFiltered", false)}));
}

FetchRequest<Article> ArticlesStore::bookmarkedArticlesRequest() const { return newestFirst(flagIs("isBookmarked", true)); }

FetchRequest<Article> ArticlesStore::articlesRequest(std::int64_t feedID) const {
    return newestFirst(Predicate::andPredicate(
        {Predicate::comparison("feedID", PredicateOperator::equalTo, Value(feedID)), flagIs("isFiltered", false)}));
}

// The folder's feeds are read here and written into the predicate as a list, so a later change to
// the folder needs a new request.
FetchRequest<Article> ArticlesStore::folderArticlesRequest(std::int64_t folderID, ManagedObjectContext& context) const {
    std::vector<Value> ids;
    for (auto id : feedIDsOfFolder(folderID, context)) ids.emplace_back(id);
    // A folder without feeds must match nothing, so it gets a false predicate in place of an empty
    // list.
    if (ids.empty()) return newestFirst(Predicate::falsePredicate());
    return newestFirst(Predicate::andPredicate(
        {Predicate::comparison("feedID", PredicateOperator::in, std::move(ids)), flagIs("isFiltered", false)}));
}

// Selects articles that are read, not bookmarked and older than 90 days, or 7,776,000 seconds.
// With now at 1,000,000,000 the limit is 992,224,000, and an article stamped exactly then is not
// selected.
FetchRequest<Article> ArticlesStore::cleanupRequest() const {
    Date limit{now().secondsSince1970 - 90 * kDay};
    return newestFirst(Predicate::andPredicate(
        {flagIs("isRead", true), flagIs("isBookmarked", false),
         Predicate::comparison("timestamp", PredicateOperator::lessThan, Value(limit))}));
}

std::shared_ptr<Article> ArticlesStore::findArticle(const std::string& identifier, bool includesPendingChanges,
                                                    ManagedObjectContext& context) const {
    FetchRequest<Article> request;
    request.predicate = Predicate::comparison("identifier", PredicateOperator::equalTo, Value(identifier));
    request.fetchLimit = 1;
    request.includesPendingChanges = includesPendingChanges;
    auto found = context.fetch(request);
    return found.empty() ? nullptr : found.front();
}

// Results come chunk by chunk, in whatever order each fetch returns them, and unknown identifiers
// are left out. Callers must match articles by identifier, not by position.
std::vector<std::shared_ptr<Article>> ArticlesStore::articles(const std::vector<std::string>& identifiers,
                                                              bool includesPendingChanges,
                                                              ManagedObjectContext& context) const {
    std::vector<std::shared_ptr<Article>> out;
    for (const auto& chunk : chunks(identifiers)) {
        FetchRequest<Article> request;
        request.predicate = Predicate::comparison("identifier", PredicateOperator::in,
                                                  std::vector<Value>(chunk.begin(), chunk.end()));
        request.includesPendingChanges = includesPendingChanges;
        auto found = context.fetch(request);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

std::optional<std::vector<std::shared_ptr<ArticleContent>>> ArticlesStore::getContent(const std::string& identifier,
                                                                                     bool fullText,
                                                                                     ManagedObjectContext& context) const {
    FetchRequest<ArticleContent> request;
    // Full text is stored under the article's identifier with a prefix. removeContent() builds the
    // same key, so the two must change together.
    std::string key = fullText ? "fulltext-" + identifier : identifier;
    request.predicate = Predicate::comparison("articleID", PredicateOperator::equalTo, Value(key));
    auto found = context.fetch(request);
    // A returned list is never empty; nothing found is reported as nullopt.
    if (found.empty()) return std::nullopt;
    return found;
}

UnreadCounts ArticlesStore::unreadCounts(ManagedObjectContext& context) const {
    // The unread index alone; grouping here avoids sorting its rows by feed.
    SqlStatement s(context, "SELECT feedID, timestamp >= ?1 AND timestamp < ?2 FROM ArticleUnread WHERE isFiltered = 0",
                   "count articles");
    s.bind(1, Value(startOfDay(now()).secondsSince1970));
    s.bind(2, Value(startOfNextDay(now()).secondsSince1970));
    std::unordered_map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> perFeed;  // unread, today
    while (s.step()) {
        auto& feed = perFeed[sqlite3_column_int64(s.get(), 0)];
        ++feed.first;
        feed.second += sqlite3_column_int(s.get(), 1) ? 1 : 0;
    }
    // An article of no stored feed counts in the totals, as Unread and Today list it; only the
    // stored feeds get a count of their own.
    UnreadCounts counts;
    const auto subscribed = subscribedFeedIDs(context);
    // Suppose stored feed 7 has 3 unread, 1 of them from today, and feed 9 is not stored but has 2
    // older ones. The total is 5, today is 1, and perFeed holds just 7 with 3.
    for (const auto& [feedID, n] : perFeed) {
        counts.total += n.first;
        counts.today += n.second;
        if (subscribed.count(feedID)) counts.perFeed.emplace(feedID, n.first);
    }
    return counts;
}

std::unordered_set<std::int64_t> ArticlesStore::subscribedFeedIDs(ManagedObjectContext& context) const {
    // A null feedID would read as 0 and make feed 0 look stored, so such rows are excluded.
    SqlStatement s(context, "SELECT feedID FROM FeedMO WHERE feedID IS NOT NULL", "read feeds");
    std::unordered_set<std::int64_t> ids;
    while (s.step()) ids.insert(sqlite3_column_int64(s.get(), 0));
    return ids;
}

std::uint64_t ArticlesStore::bookmarkedCount(ManagedObjectContext& context) const {
    SqlStatement s(context, "SELECT COUNT(*) FROM ArticleLocalMeta WHERE isBookmarked = 1", "count articles");
    return s.step() ? static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0)) : 0;
}

// Counts the unread, unfiltered articles that also match the predicate. A predicate that cannot be
// compiled to SQL gives 0, so the result alone does not tell this from no matches.
std::int64_t ArticlesStore::unreadCount(const Predicate& predicate, ManagedObjectContext& context) const {
    UnreadKeyPaths resolver(context.keyPathResolver());
    SqlWhere where = predicate.compileToSQL(Article::entityName(), resolver);
    if (!where.ok) return 0;
    std::string sql = "SELECT COUNT(*) FROM ArticleUnread u";
    // The flag is read after compileToSQL() has used the resolver. Article is joined ahead of the
    // predicate's own joins, so that those can refer to t0.
    if (resolver.needsArticle) sql += " JOIN Article t0 ON t0.Z_PK = u.Z_PK";
    for (const auto& j : where.joins) sql += " " + j;
    // The parentheses keep an OR inside the predicate from bypassing the isFiltered test.
    sql += " WHERE u.isFiltered = 0 AND (" + where.whereClause + ")";
    SqlStatement s(context, sql.c_str(), "count articles");
    // SQLite numbers its parameters from 1, hence the shift by one.
    for (std::size_t i = 0; i < where.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), where.bindings[i]);
    return s.step() ? sqlite3_column_int64(s.get(), 0) : 0;
}

// The order of steps matters. Content is keyed by identifier, not by feed, so the identifiers are
// collected while the articles still exist. Status and enclosure rows go next, because their
// predicate reaches the feed through the article and would find nothing once it is deleted. The
// articles follow, and their content goes last.
void ArticlesStore::removeArticles(std::int64_t feedID, ManagedObjectContext& context) const {
    FetchRequest<Article> request;
    request.predicate = Predicate::comparison("feedID", PredicateOperator::equalTo, Value(feedID));
    request.resultType = FetchResultType::dictionary;
    // Fetching this single property as dictionaries avoids building a managed object for each
    // article about to be deleted.
    request.propertiesToFetch = {"identifier"};
    std::vector<std::string> identifiers;
    for (const auto& row : context.fetchDictionaries(request)) {
        auto it = row.find("identifier");
        if (it != row.end())
            if (const auto* s = std::get_if<std::string>(&it->second)) identifiers.push_back(*s);
    }
    Predicate ofFeed = Predicate::comparison("article.feedID", PredicateOperator::equalTo, Value(feedID));
    batchDeleteAndMerge(context, {"ArticleLocalMeta", "EnclosureMO"}, ofFeed);
    batchDeleteAndMerge(context, {"Article"}, request.predicate);
    removeContent(identifiers, context);
}

void ArticlesStore::removeContent(const std::vector<std::string>& identifiers, ManagedObjectContext& context) const {
    std::vector<std::string> keys;
    // Each identifier yields two keys, plain and full text, so 250 identifiers make 500 keys,
    // deleted in chunks of 400 and 100.
    keys.reserve(identifiers.size() * 2);
    for (const auto& id : identifiers) {
        keys.push_back(id);
        keys.push_back("fulltext-" + id);
    }
    for (const auto& chunk : chunks(keys)) {
        // Ranges, sizes and child nodes go with their nodes (the schema cascades).
        batchDeleteAndMerge(context, {"ArticleContent"},
                            Predicate::comparison("articleID", PredicateOperator::in,
                                                  std::vector<Value>(chunk.begin(), chunk.end())));
    }
}

void ArticlesStore::removeAll(ManagedObjectContext& context) const {
    // Dependent tables are named ahead of the ones they belong to. Content is cleared as a whole
    // here, so no identifiers have to be collected first.
    batchDeleteAndMerge(context, {"ArticleContentRange", "ArticleContentSize", "ArticleContent", "EnclosureMO",
                                  "ArticleLocalMeta", "Article"});
}

} // namespace Plinth
