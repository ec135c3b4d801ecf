/*
 * Answers questions about lists with row ids or identifiers, without loading article objects and
 * without writing. A row in ArticleUnread is what makes an article unread, and that table and the
 * status table use the article's own row id as Z_PK, so their keys can be handed out as Article
 * ids. One method goes the other way, from such ids to identifiers.
 */
#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

#include <algorithm>

namespace Plinth {

std::vector<ObjectID> ArticlesStore::unreadArticleIDs(const std::optional<Predicate>& predicate,
                                                      ManagedObjectContext& context) const {
    std::vector<ObjectID> out;
    UnreadKeyPaths resolver(context.keyPathResolver());
    SqlWhere where;
    if (predicate) {
        where = predicate->compileToSQL(Article::entityName(), resolver);
        // A predicate that cannot be put into SQL gives an empty list, which the caller cannot
        // tell from one that matches nothing.
        if (!where.ok) return out;
    }
    std::string sql = "SELECT u.Z_PK FROM ArticleUnread u";
    // Known once the predicate has been compiled with this resolver, so the test must stay after
    // that step.
    if (resolver.needsArticle) sql += " JOIN Article t0 ON t0.Z_PK = u.Z_PK";
    for (const auto& j : where.joins) sql += " " + j;
    if (predicate) sql += " WHERE " + where.whereClause;
    SqlStatement s(context, sql.c_str(), "read unread articles");
    for (std::size_t i = 0; i < where.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), where.bindings[i]);
    const auto* entity = &context.model().entityNamed(Article::entityName());
    while (s.step()) out.emplace_back(entity, sqlite3_column_int64(s.get(), 0), false);
    return out;
}

// The result does not line up with the input: temporary ids, ids of another entity, repeats and
// rows with no identifier drop out. Rows 7, 3, 7 become 3, 7 and give at most two strings.
std::vector<std::string> ArticlesStore::identifiers(const std::vector<ObjectID>& articles,
                                                    ManagedObjectContext& context) const {
    const auto* entity = &context.model().entityNamed(Article::entityName());
    std::vector<std::int64_t> ids;
    ids.reserve(articles.size());
    for (const auto& id : articles)
        if (!id.isTemporaryID() && id.entity() == entity) ids.push_back(id.rowID());
    std::sort(ids.begin(), ids.end());  // rows in file order
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // From the status row, a much smaller table than the articles'.
    SqlStatement s(context,
                   "SELECT COALESCE(m.articleID, (SELECT identifier FROM Article WHERE Z_PK = j.value)) "
                   "FROM mornex_row_ids(?1) j LEFT JOIN ArticleLocalMeta m ON m.Z_PK = j.value",
                   "read identifiers");
    s.bindRowIDs(1, ids);
    std::vector<std::string> out;
    out.reserve(ids.size());
    while (s.step()) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        if (text && *text) out.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
    }
    return out;
}

std::vector<ObjectID> ArticlesStore::firstListIDs(bool bookmarks, bool oldestFirst, std::size_t limit,
                                                  ManagedObjectContext& context) const {
    // The whole lists' queries with a limit: the same index gives the same order.
    std::string sql = bookmarks ? "SELECT Z_PK FROM ArticleLocalMeta WHERE isBookmarked = 1 ORDER BY timestamp"
                                : "SELECT Z_PK FROM ArticleUnread WHERE isFiltered = 0 ORDER BY timestamp";
    // SQLite sorts NULL as the smallest value, so articles without a time come first in ascending
    // order and last in descending.
    sql += oldestFirst ? " ASC LIMIT ?1" : " DESC LIMIT ?1";
    SqlStatement s(context, sql.c_str());
    s.bindInt(1, static_cast<std::int64_t>(limit));
    const auto* entity = &context.model().entityNamed(Article::entityName());
    std::vector<ObjectID> out;
    // Room for the full limit is taken before a row is read, so the limit must be a realistic list
    // length.
    out.reserve(limit);
    while (s.step()) out.emplace_back(entity, sqlite3_column_int64(s.get(), 0), false);
    return out;
}

} // namespace Plinth
