#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace Plinth {

namespace {

const char* column(ArticleFlag flag) {
    switch (flag) {
    case ArticleFlag::read: return "isRead";
    case ArticleFlag::bookmarked: return "isBookmarked";
    case ArticleFlag::filtered: return "isFiltered";
    case ArticleFlag::microblog: return "isMicroblog";
    }
    return "isRead";
}

} // namespace

MarkResult ArticlesStore::mark(ArticleFlag flag, bool value, const std::vector<ObjectID>& articles,
                               ManagedObjectContext& context) const {
    MarkResult result;
    if (articles.empty()) return result;
    const Model& model = context.model();
    const EntityDescription& articleEntity = model.entityNamed(Article::entityName());
    const EntityDescription& statusEntity = model.entityNamed(ArticleLocalMeta::entityName());
    const std::string ids = rowIDsJSON(articles, articleEntity);
    const std::string col = column(flag);
    // The unread title copy follows the read flag in the same write.
    const std::string title =
        flag == ArticleFlag::read
            ? ", title = CASE WHEN ?1 = 0 THEN (SELECT title FROM Article WHERE Z_PK = ArticleLocalMeta.Z_PK) END"
            : "";
    const std::string update = "UPDATE ArticleLocalMeta SET " + col + " = ?1" + title +
                               " WHERE Z_PK IN (SELECT value FROM json_each(?2)) AND " + col +
                               " IS NOT ?1 RETURNING Z_PK, feedID, timestamp >= ?3";
    // An article without a status row reads as all false: it gets one when set to true.
    const std::string insert =
        "INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID, timestamp, title, " + col +
        ") SELECT a.Z_PK, a.identifier, a.feedID, a.timestamp, " +
        (flag == ArticleFlag::read ? "NULL" : "a.title") +
        ", 1 FROM json_each(?1) j CROSS JOIN Article a ON a.Z_PK = j.value "
        "WHERE NOT EXISTS (SELECT 1 FROM ArticleLocalMeta m WHERE m.Z_PK = j.value) "
        "RETURNING Z_PK, feedID, timestamp >= ?2";
    const double today = startOfDay(now()).secondsSince1970;
    auto collect = [&](SqlStatement& s) {
        while (s.step()) {
            result.changed.emplace_back(&articleEntity, sqlite3_column_int64(s.get(), 0), false);
            ++result.perFeed[sqlite3_column_int64(s.get(), 1)];
            if (sqlite3_column_int(s.get(), 2)) ++result.today;
        }
    };
    inWriteTransaction(context, [&] {
        SqlStatement s(context, update.c_str(), "mark articles");
        s.bindInt(1, value ? 1 : 0);
        s.bindText(2, ids);
        s.bind(3, Value(today));
        collect(s);
        if (value) {
            SqlStatement missing(context, insert.c_str(), "mark articles");
            missing.bindText(1, ids);
            missing.bind(2, Value(today));
            collect(missing);
        }
    });
    ChangeNotification note;
    note.updated.reserve(result.changed.size() * 2);
    for (const auto& id : result.changed) {
        note.updated.push_back(id);
        note.updated.emplace_back(&statusEntity, id.rowID(), false);
    }
    mergeIntoAllContexts(context, note);
    return result;
}

MarkResult ArticlesStore::mark(ArticleFlag flag, bool value, const std::vector<std::string>& identifiers,
                               ManagedObjectContext& context) const {
    if (identifiers.empty()) return {};
    const EntityDescription& articleEntity = context.model().entityNamed(Article::entityName());
    SqlStatement s(context, "SELECT Z_PK FROM Article WHERE identifier IN (SELECT value FROM json_each(?1))",
                   "find articles");
    s.bindText(1, nlohmann::json(identifiers).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::vector<ObjectID> ids;
    ids.reserve(identifiers.size());
    while (s.step()) ids.emplace_back(&articleEntity, sqlite3_column_int64(s.get(), 0), false);
    return mark(flag, value, ids, context);
}

} // namespace Plinth
