#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

#include <algorithm>

namespace Plinth {

CleanupStep ArticlesStore::removeOldArticles(const std::optional<CleanupCursor>& after, std::size_t limit,
                                             ManagedObjectContext& context, ChangeNotification* deferred) const {
    CleanupStep step;
    if (limit == 0) return step;
    // The selection is the request's own, compiled with bound parameters; the time index walks
    // only old articles, and the cursor skips the old ones that stay (unread, bookmarked).
    const SqlWhere where = cleanupRequest().predicate.compileToSQL(Article::entityName(), context.keyPathResolver());
    if (!where.ok) return step;
    std::string select = "SELECT t0.Z_PK, t0.timestamp FROM Article t0";
    for (const auto& j : where.joins) select += " " + j;
    select += " WHERE (" + where.whereClause + ")";
    if (after) select += " AND t0.timestamp >= ? AND (t0.timestamp > ? OR t0.Z_PK > ?)";
    select += " ORDER BY t0.timestamp, t0.Z_PK LIMIT ?";

    const Model& model = context.model();
    const EntityDescription& articleEntity = model.entityNamed(Article::entityName());
    const EntityDescription& statusEntity = model.entityNamed(ArticleLocalMeta::entityName());
    const EntityDescription& enclosureEntity = model.entityNamed(EnclosureMO::entityName());
    const EntityDescription& contentEntity = model.entityNamed(ArticleContent::entityName());
    inWriteTransaction(context, [&] {
        std::vector<std::int64_t> ids;
        CleanupCursor last;
        {
            SqlStatement s(context, select.c_str(), "find old articles");
            int n = 1;
            for (const auto& b : where.bindings) s.bind(n++, b);
            if (after) {
                s.bind(n++, Value(Date{after->timestamp}));
                s.bind(n++, Value(Date{after->timestamp}));
                s.bindInt(n++, after->rowID);
            }
            s.bindInt(n, static_cast<std::int64_t>(limit));
            while (s.step()) {
                last.rowID = sqlite3_column_int64(s.get(), 0);
                last.timestamp = sqlite3_column_double(s.get(), 1);
                ids.push_back(last.rowID);
            }
        }
        if (ids.empty()) return;
        if (ids.size() == limit) step.next = last;
        std::sort(ids.begin(), ids.end());
        ChangeNotification note;
        note.deleted.reserve(ids.size() * 3);
        auto removeReturning = [&](const char* sql, const EntityDescription& entity) {
            SqlStatement s(context, sql, "clean up articles");
            s.bindRowIDs(1, ids);
            while (s.step()) note.deleted.emplace_back(&entity, sqlite3_column_int64(s.get(), 0), false);
        };
        // Content hangs off the identifier (regular and full text); its nodes' ranges, sizes
        // and children cascade.
        removeReturning("DELETE FROM ArticleContent WHERE articleID IN ("
                        "SELECT a.identifier FROM mornex_row_ids(?1) j CROSS JOIN Article a ON a.Z_PK = j.value "
                        "UNION ALL SELECT 'fulltext-' || a.identifier FROM mornex_row_ids(?1) j "
                        "CROSS JOIN Article a ON a.Z_PK = j.value) RETURNING Z_PK",
                        contentEntity);
        removeReturning("DELETE FROM EnclosureMO WHERE article IN (SELECT value FROM mornex_row_ids(?1)) RETURNING Z_PK",
                        enclosureEntity);
        removeReturning("DELETE FROM ArticleLocalMeta WHERE Z_PK IN (SELECT value FROM mornex_row_ids(?1)) RETURNING Z_PK",
                        statusEntity);
        SqlStatement s(context, "DELETE FROM Article WHERE Z_PK IN (SELECT value FROM mornex_row_ids(?1))",
                       "clean up articles");
        s.bindRowIDs(1, ids);
        s.run();
        step.removed = static_cast<std::size_t>(sqlite3_changes(context.connection()));
        for (auto id : ids) note.deleted.emplace_back(&articleEntity, id, false);
        if (deferred) deferred->deleted.insert(deferred->deleted.end(), note.deleted.begin(), note.deleted.end());
        else mergeIntoAllContexts(context, note);  // after the commit
    });
    return step;
}

std::vector<ObjectID> ArticlesStore::matchingIDs(const Predicate& predicate, std::int64_t afterRowID, std::size_t limit,
                                                ManagedObjectContext& context) const {
    std::vector<ObjectID> ids;
    const SqlWhere where = predicate.compileToSQL(Article::entityName(), context.keyPathResolver());
    if (!where.ok || limit == 0) return ids;
    std::string sql = "SELECT t0.Z_PK FROM Article t0";
    for (const auto& j : where.joins) sql += " " + j;
    sql += " WHERE t0.Z_PK > ? AND (" + where.whereClause + ") ORDER BY t0.Z_PK LIMIT ?";
    SqlStatement s(context, sql.c_str(), "find articles");
    int n = 1;
    s.bindInt(n++, afterRowID);
    for (const auto& b : where.bindings) s.bind(n++, b);
    s.bindInt(n, static_cast<std::int64_t>(limit));
    const EntityDescription& entity = context.model().entityNamed(Article::entityName());
    while (s.step()) ids.emplace_back(&entity, sqlite3_column_int64(s.get(), 0), false);
    return ids;
}

} // namespace Plinth
