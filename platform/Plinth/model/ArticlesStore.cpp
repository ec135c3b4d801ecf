#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

#include <chrono>

namespace Plinth {

namespace {

constexpr double kDay = 86400.0;
constexpr std::size_t kChunk = 400;

Predicate flagIs(const char* key, bool v) { return Predicate::comparison(key, PredicateOperator::equalTo, Value(v)); }

FetchRequest<Article> newestFirst(Predicate predicate) {
    FetchRequest<Article> request;
    request.predicate = std::move(predicate);
    request.sortDescriptors = {{"timestamp", false}};
    return request;
}

template <class T>
std::vector<std::vector<T>> chunks(const std::vector<T>& items) {
    std::vector<std::vector<T>> out;
    for (std::size_t i = 0; i < items.size(); i += kChunk)
        out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + kChunk)));
    return out;
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw mornex::makeError(std::string("The store could not count articles: ") + sqlite3_errmsg(db), 500);
    }
    ~Statement() { sqlite3_finalize(stmt); }
};

} // namespace

ArticlesStore& ArticlesStore::shared() {
    static ArticlesStore store;
    return store;
}

void ArticlesStore::setClock(std::function<Date()> now) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(now);
}

Date ArticlesStore::now() const {
    {
        std::lock_guard lock(clockMutex_);
        if (clock_) return clock_();
    }
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(since).count()};
}

FetchRequest<Article> ArticlesStore::unreadArticlesRequest() const {
    return newestFirst(Predicate::andPredicate({flagIs("isRead", false), flagIs("isFiltered", false)}));
}

FetchRequest<Article> ArticlesStore::todayArticlesRequest() const {
    Date start = startOfDay(now());
    return newestFirst(Predicate::andPredicate(
        {Predicate::comparison("timestamp", PredicateOperator::greaterThanOrEqual, Value(start)),
         flagIs("isFiltered", false)}));
}

FetchRequest<Article> ArticlesStore::bookmarkedArticlesRequest() const { return newestFirst(flagIs("isBookmarked", true)); }

FetchRequest<Article> ArticlesStore::articlesRequest(std::int64_t feedID) const {
    return newestFirst(Predicate::andPredicate(
        {Predicate::comparison("feedID", PredicateOperator::equalTo, Value(feedID)), flagIs("isFiltered", false)}));
}

FetchRequest<Article> ArticlesStore::folderArticlesRequest(std::int64_t folderID, ManagedObjectContext& context) const {
    std::vector<Value> ids;
    for (auto id : feedIDsOfFolder(folderID, context)) ids.emplace_back(id);
    if (ids.empty()) return newestFirst(Predicate::falsePredicate());
    return newestFirst(Predicate::andPredicate(
        {Predicate::comparison("feedID", PredicateOperator::in, std::move(ids)), flagIs("isFiltered", false)}));
}

FetchRequest<Article> ArticlesStore::endOfSyncRequest() const {
    Date limit{now().secondsSince1970 - 14 * kDay};
    return newestFirst(Predicate::andPredicate(
        {flagIs("isRead", false), Predicate::comparison("timestamp", PredicateOperator::lessThan, Value(limit))}));
}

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
    std::string key = fullText ? "fulltext-" + identifier : identifier;
    request.predicate = Predicate::comparison("articleID", PredicateOperator::equalTo, Value(key));
    auto found = context.fetch(request);
    if (found.empty()) return std::nullopt;
    return found;
}

UnreadCounts ArticlesStore::unreadCounts(ManagedObjectContext& context) const {
    // Reads the partial unread index alone.
    Statement s(context.connection(),
                "SELECT feedID, COUNT(*), SUM(timestamp >= ?1) FROM Article "
                "WHERE isRead IS 0 AND isFiltered IS 0 GROUP BY feedID");
    sqlite3_bind_double(s.stmt, 1, startOfDay(now()).secondsSince1970);
    UnreadCounts counts;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        auto n = static_cast<std::uint64_t>(sqlite3_column_int64(s.stmt, 1));
        counts.perFeed[sqlite3_column_int64(s.stmt, 0)] = n;
        counts.total += n;
        counts.today += static_cast<std::uint64_t>(sqlite3_column_int64(s.stmt, 2));
    }
    if (rc != SQLITE_DONE)
        throw mornex::makeError(std::string("The store could not count articles: ") +
                                    sqlite3_errmsg(context.connection()), 500);
    return counts;
}

std::uint64_t ArticlesStore::bookmarkedCount(ManagedObjectContext& context) const {
    Statement s(context.connection(), "SELECT COUNT(*) FROM Article WHERE isBookmarked IS 1");
    if (sqlite3_step(s.stmt) != SQLITE_ROW)
        throw mornex::makeError(std::string("The store could not count articles: ") +
                                    sqlite3_errmsg(context.connection()), 500);
    return static_cast<std::uint64_t>(sqlite3_column_int64(s.stmt, 0));
}

std::int64_t ArticlesStore::unreadCount(const Predicate& predicate, ManagedObjectContext& context) const {
    FetchRequest<Article> request;
    request.predicate = Predicate::andPredicate({predicate, flagIs("isRead", false), flagIs("isFiltered", false)});
    return context.count(request);
}

void ArticlesStore::removeArticles(std::int64_t feedID, ManagedObjectContext& context) const {
    FetchRequest<Article> request;
    request.predicate = Predicate::comparison("feedID", PredicateOperator::equalTo, Value(feedID));
    request.resultType = FetchResultType::dictionary;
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
    batchDeleteAndMerge(context, {"ArticleContentRange", "ArticleContentSize", "ArticleContent", "EnclosureMO",
                                  "ArticleLocalMeta", "Article"});
}

} // namespace Plinth
