#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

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

// A read mark of at least this many articles checks whether it empties the unread table.
constexpr std::size_t kWholeTableMark = 4096;

std::size_t unreadRowCount(ManagedObjectContext& context) {
    SqlStatement s(context, "SELECT count(*) FROM ArticleUnread", "mark articles");
    return s.step() ? static_cast<std::size_t>(sqlite3_column_int64(s.get(), 0)) : 0;
}

} // namespace

MarkResult ArticlesStore::mark(ArticleFlag flag, bool value, const std::vector<ObjectID>& articles,
                               ManagedObjectContext& context, PendingMarks pending,
                               const std::vector<Predicate>& tally) const {
    MarkResult result;
    if (articles.empty()) return result;
    const Model& model = context.model();
    const EntityDescription& articleEntity = model.entityNamed(Article::entityName());
    const EntityDescription& statusEntity = model.entityNamed(ArticleLocalMeta::entityName());
    // Sorted and unique, so rows are visited in file order and a repeated id counts once.
    std::vector<std::int64_t> ids;
    ids.reserve(articles.size());
    for (const auto& id : articles)
        if (!id.isNull() && !id.isTemporaryID() && id.entity() == &articleEntity) ids.push_back(id.rowID());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const double today = startOfDay(now()).secondsSince1970;
    result.changed.reserve(articles.size());
    std::unordered_set<std::int64_t> subscribed;
    auto collect = [&](SqlStatement& s) {
        while (s.step()) {
            result.changed.emplace_back(&articleEntity, sqlite3_column_int64(s.get(), 0), false);
            if (!sqlite3_column_int(s.get(), 3) || !subscribed.count(sqlite3_column_int64(s.get(), 1))) continue;
            ++result.counted;
            ++result.perFeed[sqlite3_column_int64(s.get(), 1)];
            if (sqlite3_column_int(s.get(), 2)) ++result.today;
        }
    };
    auto run = [&](const char* sql) {
        SqlStatement s(context, sql, "mark articles");
        s.bindRowIDs(1, ids);
        s.bind(2, Value(today));
        collect(s);
    };
    // By row id alone: marking a whole list must not read every article's identifier first.
    auto recordPending = [&] {
        if (flag != ArticleFlag::read || pending != PendingMarks::record) return;
        SqlStatement s(context,
                       "INSERT INTO PendingMark (Z_PK, isRead) SELECT value, ?2 FROM mornex_row_ids(?1) WHERE true "
                       "ON CONFLICT (Z_PK) DO UPDATE SET isRead = excluded.isRead, articleID = NULL",
                       "record marks");
        s.bindRowIDs(1, ids);
        s.bindInt(2, value ? 1 : 0);
        s.run();
    };
    auto tallyChanged = [&] {
        if (tally.empty() || result.changed.empty()) return;
        std::vector<std::int64_t> rows;
        rows.reserve(result.changed.size());
        for (const auto& id : result.changed) rows.push_back(id.rowID());
        result.tally = tallyUnread(tally, rows, context);
    };
    inWriteTransaction(context, [&] {
        subscribed = subscribedFeedIDs(context);
        recordPending();
        if (flag == ArticleFlag::read) {
            // Unread is a row in ArticleUnread: marking read deletes rows of that small table only.
            // An article without a status row reads as unread and counts nowhere; it is left as is.
            if (value) {
                // Reading the rows first and deleting them without RETURNING costs a third less.
                run("SELECT u.Z_PK, u.feedID, u.timestamp >= ?2, u.isFiltered = 0 FROM mornex_row_ids(?1) j "
                    "CROSS JOIN ArticleUnread u ON u.Z_PK = j.value");
                if (result.changed.empty()) return;
                tallyChanged();
                // Marking all of Unread read empties the table: without a condition its pages
                // are dropped whole, at a fraction of the cost of deleting row by row.
                const bool everyRow =
                    result.changed.size() >= kWholeTableMark && unreadRowCount(context) == result.changed.size();
                SqlStatement s(context,
                               everyRow ? "DELETE FROM ArticleUnread"
                                        : "DELETE FROM ArticleUnread WHERE Z_PK IN (SELECT value FROM mornex_row_ids(?1))",
                               "mark articles");
                if (!everyRow) s.bindRowIDs(1, ids);
                s.run();
            } else {
                run("INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title, isFiltered) "
                    "SELECT a.Z_PK, a.feedID, a.timestamp, a.title, s.isFiltered "
                    "FROM mornex_row_ids(?1) j CROSS JOIN Article a ON a.Z_PK = j.value "
                    "JOIN ArticleLocalMeta s ON s.Z_PK = a.Z_PK WHERE true "
                    "ON CONFLICT (Z_PK) DO NOTHING RETURNING Z_PK, feedID, timestamp >= ?2, isFiltered = 0");
                tallyChanged();
                if (pending != PendingMarks::record) return;
                // The user's own unread mark: no age rule takes it back (see endOfSyncIDs).
                SqlStatement kept(context,
                                  "UPDATE ArticleUnread SET kept = 1 WHERE Z_PK IN (SELECT value FROM mornex_row_ids(?1)) "
                                  "AND kept = 0",
                                  "mark articles");
                kept.bindRowIDs(1, ids);
                kept.run();
            }
            return;
        }
        const std::string col = column(flag);
        const std::string update = "UPDATE ArticleLocalMeta SET " + col + " = ?3 WHERE Z_PK IN (SELECT value FROM "
                                   "mornex_row_ids(?1)) AND " + col + " IS NOT ?3 RETURNING Z_PK, feedID, timestamp >= ?2, 1";
        SqlStatement s(context, update.c_str(), "mark articles");
        s.bindRowIDs(1, ids);
        s.bind(2, Value(today));
        s.bindInt(3, value ? 1 : 0);
        collect(s);
        if (!value) return;
        // An article without a status row reads as all false: it gets one (unread, like a new
        // one) when set to true.
        const std::string insert =
            "INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID, timestamp, " + col +
            ") SELECT a.Z_PK, a.identifier, a.feedID, a.timestamp, 1 FROM mornex_row_ids(?1) j CROSS JOIN Article a "
            "ON a.Z_PK = j.value WHERE NOT EXISTS (SELECT 1 FROM ArticleLocalMeta m WHERE m.Z_PK = j.value) "
            "ON CONFLICT (Z_PK) DO NOTHING RETURNING Z_PK, feedID, timestamp >= ?2, 1";
        SqlStatement missing(context, insert.c_str(), "mark articles");
        missing.bindRowIDs(1, ids);
        missing.bind(2, Value(today));
        const std::size_t before = result.changed.size();
        collect(missing);
        if (result.changed.size() == before) return;
        std::vector<std::int64_t> created;
        for (auto i = before; i < result.changed.size(); ++i) created.push_back(result.changed[i].rowID());
        SqlStatement unread(context, "INSERT INTO ArticleUnread (Z_PK) SELECT value FROM mornex_row_ids(?1)",
                            "mark articles");
        unread.bindRowIDs(1, created);
        unread.run();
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
                               ManagedObjectContext& context, PendingMarks pending,
                               const std::vector<Predicate>& tally) const {
    if (identifiers.empty()) return {};
    const EntityDescription& articleEntity = context.model().entityNamed(Article::entityName());
    SqlStatement s(context, "SELECT Z_PK FROM Article WHERE identifier IN (SELECT value FROM json_each(?1))",
                   "find articles");
    s.bindText(1, nlohmann::json(identifiers).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::vector<ObjectID> ids;
    ids.reserve(identifiers.size());
    while (s.step()) ids.emplace_back(&articleEntity, sqlite3_column_int64(s.get(), 0), false);
    return mark(flag, value, ids, context, pending, tally);
}

std::vector<std::pair<std::string, bool>> ArticlesStore::pendingMarks(ManagedObjectContext& context) const {
    SqlStatement s(context,
                   "SELECT COALESCE(p.articleID, m.articleID, a.identifier), p.isRead FROM PendingMark p "
                   "LEFT JOIN ArticleLocalMeta m ON m.Z_PK = p.Z_PK LEFT JOIN Article a ON a.Z_PK = p.Z_PK",
                   "read pending marks");
    std::vector<std::pair<std::string, bool>> out;
    while (s.step()) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        if (text && *text) out.emplace_back(text, sqlite3_column_int(s.get(), 1) != 0);
    }
    return out;
}

void ArticlesStore::settlePendingMarks(const std::vector<std::string>& identifiers, bool read,
                                       ManagedObjectContext& context) const {
    if (identifiers.empty()) return;
    const std::string list = nlohmann::json(identifiers).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    inWriteTransaction(context, [&] {
        for (const char* sql :
             {"DELETE FROM PendingMark WHERE isRead = ?2 AND Z_PK IN "
              "(SELECT Z_PK FROM Article WHERE identifier IN (SELECT value FROM json_each(?1)))",
              "DELETE FROM PendingMark WHERE articleID IS NOT NULL AND isRead = ?2 AND "
              "articleID IN (SELECT value FROM json_each(?1))"}) {
            SqlStatement s(context, sql, "settle pending marks");
            s.bindText(1, list);
            s.bindInt(2, read ? 1 : 0);
            s.run();
        }
    });
}

void ArticlesStore::clearPendingMarks(ManagedObjectContext& context) const {
    inWriteTransaction(context, [&] {
        SqlStatement s(context, "DELETE FROM PendingMark", "clear pending marks");
        s.run();
    });
}

} // namespace Plinth
