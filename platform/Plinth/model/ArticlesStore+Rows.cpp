/*
 * Reads article lists in two stages: short SQL queries give the IDs of unread or bookmarked
 * articles, newest first, and those IDs can then be turned into plain value rows with rows() or
 * managed objects with objects(). Both conversions answer in the order of the IDs they receive and
 * leave out articles they do not find. rows() runs one statement straight over the tables, while
 * objects() goes through context fetches and hands each article its status object.
 */
#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

#include <unordered_map>

namespace Plinth {

namespace {

constexpr std::size_t kSummaryLine = 300;

std::optional<std::string> textColumn(sqlite3_stmt* s, int i) {
    // NULL stays distinct from an empty string, so callers can tell a missing value from a blank
    // one.
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    // The size is asked for after the text call, because that call may convert the value and the
    // size has to match the converted bytes.
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// The first line, cut to at most kSummaryLine bytes on a character boundary.
std::optional<std::string> summaryLine(std::optional<std::string> text) {
    if (!text) return text;
    // Without a newline find() gives npos, and the minimum turns that into the full length.
    std::size_t end = std::min(text->find('\n'), text->size());
    if (end > kSummaryLine) {
        // Steps back over UTF-8 continuation bytes. If a three-byte character fills bytes 299 to
        // 301, byte 300 is a continuation, so end drops to 299 and the whole character is left
        // out.
        end = kSummaryLine;
        while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    }
    text->resize(end);
    return text;
}

// Column 0 of the query must be an article's Z_PK. The status tables share that key with Article,
// which is why their rows can yield Article IDs without a join.
std::vector<ObjectID> idsOf(ManagedObjectContext& context, const char* sql) {
    const auto* entity = &context.model().entityNamed(Article::entityName());
    SqlStatement s(context, sql);
    std::vector<ObjectID> out;
    while (s.step()) out.emplace_back(entity, sqlite3_column_int64(s.get(), 0), false);
    return out;
}

} // namespace

std::vector<ObjectID> ArticlesStore::unreadIDs(ManagedObjectContext& context) const {
    return idsOf(context, "SELECT Z_PK FROM ArticleUnread WHERE isFiltered = 0 ORDER BY timestamp DESC");
}

std::vector<ObjectID> ArticlesStore::bookmarkedIDs(ManagedObjectContext& context) const {
    return idsOf(context, "SELECT Z_PK FROM ArticleLocalMeta WHERE isBookmarked = 1 ORDER BY timestamp DESC");
}

std::vector<ArticleRow> ArticlesStore::rows(const std::vector<ObjectID>& ids, ManagedObjectContext& context) const {
    std::vector<ArticleRow> out;
    if (ids.empty()) return out;
    const auto* entity = &context.model().entityNamed(Article::entityName());
    // The IDs travel as one JSON array, so their number does not change the statement. CROSS JOIN
    // makes SQLite walk that array first and look up each article by key, and j.key, the array
    // index, restores the caller's order. An article counts as read when it has a status row but
    // no ArticleUnread row. The 1200 characters of summary always cover the 300 bytes
    // summaryLine() may keep. The enclosure URL is looked up only when the cover image is null or
    // empty.
    SqlStatement s(context,
                   "SELECT a.Z_PK, a.identifier, a.title, substr(a.summary, 1, 1200), a.feedID, a.author, a.timestamp, "
                   "s.Z_PK IS NOT NULL AND NOT EXISTS (SELECT 1 FROM ArticleUnread u WHERE u.Z_PK = a.Z_PK), "
                   "s.isBookmarked, s.isFiltered, a.coverImage, "
                   "CASE WHEN ifnull(a.coverImage, '') = '' THEN (SELECT e.url FROM EnclosureMO e "
                   "WHERE e.article = a.Z_PK AND instr(e.type, 'image') > 0 ORDER BY e.Z_PK LIMIT 1) END "
                   "FROM json_each(?1) j CROSS JOIN Article a ON a.Z_PK = j.value "
                   "LEFT JOIN ArticleLocalMeta s ON s.Z_PK = a.Z_PK ORDER BY j.key");
    s.bindText(1, rowIDsJSON(ids, *entity));
    out.reserve(ids.size());
    while (s.step()) {
        sqlite3_stmt* st = s.get();
        ArticleRow r;
        r.id = ObjectID(entity, sqlite3_column_int64(st, 0), false);
        r.identifier = textColumn(st, 1).value_or("");
        r.title = textColumn(st, 2);
        r.summary = summaryLine(textColumn(st, 3));
        r.feedID = sqlite3_column_int64(st, 4);
        r.author = textColumn(st, 5);
        if (sqlite3_column_type(st, 6) != SQLITE_NULL) r.timestamp = Date{sqlite3_column_double(st, 6)};
        r.isRead = sqlite3_column_int(st, 7) != 0;
        // Without a status row the LEFT JOIN yields NULL, which SQLite reads as 0, so both flags
        // become false.
        r.isBookmarked = sqlite3_column_int(st, 8) != 0;
        r.isFiltered = sqlite3_column_int(st, 9) != 0;
        r.coverImage = textColumn(st, 10);
        r.imageEnclosure = textColumn(st, 11);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::shared_ptr<Article>> ArticlesStore::objects(const std::vector<ObjectID>& ids,
                                                             ManagedObjectContext& context) const {
    std::vector<std::shared_ptr<Article>> out;
    if (ids.empty()) return out;
    const auto* entity = &context.model().entityNamed(Article::entityName());
    std::unordered_map<std::int64_t, std::shared_ptr<Article>> byRow;
    // Two queries per window of rows (articles, then their status rows), bound as lists.
    constexpr std::size_t kWindow = 500;
    // With 1200 IDs the windows start at 0, 500 and 1000, and the last one holds 200.
    for (std::size_t from = 0; from < ids.size(); from += kWindow) {
        std::vector<Value> rowIDs;
        for (std::size_t i = from; i < std::min(ids.size(), from + kWindow); ++i)
            if (!ids[i].isTemporaryID() && ids[i].entity() == entity) rowIDs.emplace_back(ids[i].rowID());
        FetchRequest<Article> articles;
        articles.predicate = Predicate::comparison("self", PredicateOperator::in, rowIDs);
        FetchRequest<ArticleLocalMeta> status(ArticleLocalMeta::entityName());
        status.predicate = articles.predicate;
        // Articles go into the map before the status loop runs, since a status object is attached
        // by looking up its article under the same row ID.
        for (auto& a : context.fetch(articles)) byRow.emplace(a->objectID().rowID(), std::move(a));
        for (auto& meta : context.fetch(status))
            if (auto it = byRow.find(meta->objectID().rowID()); it != byRow.end())
                it->second->retainMetadata(std::move(meta));
    }
    out.reserve(byRow.size());
    // Walking the input again restores its order, which the fetches do not promise. An ID given
    // twice yields the same shared object twice.
    for (const auto& id : ids)
        if (auto it = byRow.find(id.rowID()); it != byRow.end() && id.entity() == entity) out.push_back(it->second);
    return out;
}

} // namespace Plinth
