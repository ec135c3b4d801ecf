#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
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

// Empties the unread rows and with them the per-feed tallies. A delete trigger makes the
// table's rows go one by one, so the tallies' trigger is set aside for the one statement,
// inside the caller's transaction.
void emptyUnreadRows(ManagedObjectContext& context) {
    std::optional<std::string> trigger;
    {
        SqlStatement s(context, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'ArticleUnread_tally_delete'",
                       "mark articles");
        if (s.step())
            if (const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0))) trigger = sql;
    }
    if (trigger) SqlStatement(context, "DROP TRIGGER ArticleUnread_tally_delete", "mark articles").run();
    SqlStatement(context, "DELETE FROM ArticleUnread", "mark articles").run();
    SqlStatement(context, "DELETE FROM UnreadTally", "mark articles").run();
    if (trigger) SqlStatement(context, trigger->c_str(), "mark articles").run();
}

// The statements of a read of a damaged file: their errors are answers, not exceptions.
struct SalvageConnection {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
    ~SalvageConnection() {
        for (auto* s : statements) sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return nullptr;
        }
        statements.push_back(s);
        return s;
    }
};

// Steps `s` afresh with `key` as its one parameter: SQLITE_ROW, SQLITE_DONE or an error.
int stepWith(sqlite3_stmt* s, std::int64_t key) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, key);
    return sqlite3_step(s);
}

std::optional<std::string> textAt(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    if (!text || !*text) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

// A scan of the rows from a key on ran into a damaged page after `failed`: the key from which
// it reads again, past that page and as close to it as the probes find (the step doubles
// until a probe reads, then halves back). None when nothing after the page can be read, or
// when `reads` refuses to probe any further.
template <class Reads>
std::optional<std::int64_t> readableAfter(std::int64_t failed, Reads reads) {
    auto plus = [failed](std::uint64_t n) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(failed) + n); };
    const std::uint64_t room =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - static_cast<std::uint64_t>(failed);
    std::uint64_t bad = 0;
    for (std::uint64_t step = 1; step != 0 && step <= room; step *= 2) {
        const auto probe = reads(plus(step));
        if (!probe) return std::nullopt;
        if (!*probe) {
            bad = step;
            continue;
        }
        std::uint64_t good = step;
        while (good - bad > 1) {
            const std::uint64_t mid = bad + (good - bad) / 2;
            const auto half = reads(plus(mid));
            if (!half) return std::nullopt;
            (*half ? good : bad) = mid;
        }
        return plus(good);
    }
    return std::nullopt;
}

// A row as the marks are written, its read flag in `column` and its identifier next: a flag of
// 0 or 1, and an identifier or none.
bool soundMarkRow(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) != SQLITE_INTEGER) return false;
    const auto read = sqlite3_column_int64(row, column);
    const int identifier = sqlite3_column_type(row, column + 1);
    return (read == 0 || read == 1) && (identifier == SQLITE_NULL || identifier == SQLITE_TEXT);
}

// Steps a salvage may waste, in each of its two passes, on rows it cannot give and on probes
// past damaged pages, beyond two for each mark it reads: a damaged page whose cells lead back
// into the table, or into another table, ends the pass here instead of reading on and on.
constexpr std::uint64_t kSalvageSlack = 1u << 20;

// The work of a salvage within its bound.
class SalvageBudget {
public:
    bool waste() { return ++wasted_ <= kSalvageSlack + 2 * used_; }
    void use() { ++used_; }
private:
    std::uint64_t wasted_ = 0, used_ = 0;
};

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
    const double tomorrow = startOfNextDay(now()).secondsSince1970;
    result.changed.reserve(articles.size());
    std::unordered_set<std::int64_t> subscribed;
    auto collect = [&](SqlStatement& s) {
        while (s.step()) {
            result.changed.emplace_back(&articleEntity, sqlite3_column_int64(s.get(), 0), false);
            if (!sqlite3_column_int(s.get(), 3)) continue;
            // Counted in the totals whatever its feed; a feed not stored has no count to change.
            ++result.counted;
            if (subscribed.count(sqlite3_column_int64(s.get(), 1))) ++result.perFeed[sqlite3_column_int64(s.get(), 1)];
            if (sqlite3_column_int(s.get(), 2)) ++result.today;
        }
    };
    auto run = [&](const char* sql) {
        SqlStatement s(context, sql, "mark articles");
        s.bindRowIDs(1, ids);
        s.bind(2, Value(today));
        s.bind(4, Value(tomorrow));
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
                run("SELECT u.Z_PK, u.feedID, (u.timestamp >= ?2 AND u.timestamp < ?4), u.isFiltered = 0 FROM mornex_row_ids(?1) j "
                    "CROSS JOIN ArticleUnread u ON u.Z_PK = j.value");
                if (result.changed.empty()) return;
                tallyChanged();
                // Marking all of Unread read empties the table: without a condition its pages
                // are dropped whole, at a fraction of the cost of deleting row by row.
                const bool everyRow =
                    result.changed.size() >= kWholeTableMark && unreadRowCount(context) == result.changed.size();
                if (everyRow) return emptyUnreadRows(context);
                SqlStatement s(context, "DELETE FROM ArticleUnread WHERE Z_PK IN (SELECT value FROM mornex_row_ids(?1))",
                               "mark articles");
                s.bindRowIDs(1, ids);
                s.run();
            } else {
                run("INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title, isFiltered) "
                    "SELECT a.Z_PK, a.feedID, a.timestamp, a.title, s.isFiltered "
                    "FROM mornex_row_ids(?1) j CROSS JOIN Article a ON a.Z_PK = j.value "
                    "JOIN ArticleLocalMeta s ON s.Z_PK = a.Z_PK WHERE true "
                    "ON CONFLICT (Z_PK) DO NOTHING RETURNING Z_PK, feedID, (timestamp >= ?2 AND timestamp < ?4), isFiltered = 0");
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
                                   "mornex_row_ids(?1)) AND " + col + " IS NOT ?3 RETURNING Z_PK, feedID, (timestamp >= ?2 AND timestamp < ?4), 1";
        SqlStatement s(context, update.c_str(), "mark articles");
        s.bindRowIDs(1, ids);
        s.bind(2, Value(today));
        s.bind(4, Value(tomorrow));
        s.bindInt(3, value ? 1 : 0);
        collect(s);
        if (!value) return;
        // An article without a status row reads as all false: it gets one (unread, like a new
        // one) when set to true.
        const std::string insert =
            "INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID, timestamp, " + col +
            ") SELECT a.Z_PK, a.identifier, a.feedID, a.timestamp, 1 FROM mornex_row_ids(?1) j CROSS JOIN Article a "
            "ON a.Z_PK = j.value WHERE NOT EXISTS (SELECT 1 FROM ArticleLocalMeta m WHERE m.Z_PK = j.value) "
            "ON CONFLICT (Z_PK) DO NOTHING RETURNING Z_PK, feedID, (timestamp >= ?2 AND timestamp < ?4), 1";
        SqlStatement missing(context, insert.c_str(), "mark articles");
        missing.bindRowIDs(1, ids);
        missing.bind(2, Value(today));
        missing.bind(4, Value(tomorrow));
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

SalvagedMarks ArticlesStore::pendingMarksOfFile(const std::filesystem::path& file) const {
    SalvagedMarks out;
    out.complete = false;
    SalvageConnection c;
    if (sqlite3_open_v2(file.c_str(), &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return out;
    sqlite3_busy_timeout(c.db, 10000);
    // A page whose cells overrun it is damage to report, not to read.
    sqlite3_exec(c.db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    auto* table = c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'PendingMark'");
    if (!table || sqlite3_step(table) != SQLITE_ROW) return out;
    if (sqlite3_column_int(table, 0) == 0) {
        out.complete = true;
        out.unread = 0;
        return out;
    }
    // By row id only: the tables' own trees, never an index, which is what damage hits most.
    // The scan only finds the rows; each is taken as a read by its key gives it, so a cell whose
    // key was misread cannot pass for another article's mark.
    auto* scan = c.prepare("SELECT Z_PK FROM PendingMark WHERE Z_PK >= ?1 ORDER BY Z_PK");
    auto* byKey = c.prepare("SELECT isRead, articleID FROM PendingMark WHERE Z_PK = ?1");
    if (!scan || !byKey) return out;
    // A stored article's identifier: its status row's copy, else the article's own.
    const std::vector<sqlite3_stmt*> lookups = {c.prepare("SELECT articleID FROM ArticleLocalMeta WHERE Z_PK = ?1"),
                                                c.prepare("SELECT identifier FROM Article WHERE Z_PK = ?1")};
    std::size_t unread = 0;  // rows met that give no mark for the damage
    std::unordered_set<std::string> seen;
    enum class Read { mark, noRow, noMark, failed };
    // What a read by `key` gives. A row that names no article the store knows, or no article of
    // the service, could never be sent and is no loss.
    auto read = [&](std::int64_t key) {
        const int rc = stepWith(byKey, key);
        if (rc == SQLITE_DONE) return Read::noRow;
        if (rc != SQLITE_ROW) return Read::failed;
        if (!soundMarkRow(byKey, 0)) {
            ++unread;
            return Read::noMark;
        }
        const bool isRead = sqlite3_column_int(byKey, 0) != 0;
        auto identifier = textAt(byKey, 1);
        bool failed = false;
        for (auto* lookup : lookups) {
            if (identifier) break;
            const int found = lookup ? stepWith(lookup, key) : SQLITE_ERROR;
            if (found == SQLITE_ROW)
                identifier = textAt(lookup, 0);
            else if (found != SQLITE_DONE)
                failed = true;
        }
        if (!identifier || !articleID(*identifier)) {
            if (failed) ++unread;
            return Read::noMark;
        }
        // An identifier is given once, even when damage shows it under a second key.
        if (!seen.insert(*identifier).second) {
            ++unread;
            return Read::noMark;
        }
        out.marks.emplace_back(std::move(*identifier), isRead);
        return Read::mark;
    };

    // First the rows in the table's order, past any page that cannot be read. Unless one could
    // not be, this meets every row the table holds, and counts those it cannot give.
    std::unordered_set<std::int64_t> tried;
    bool pagesLost = false;
    SalvageBudget scanning;
    std::int64_t from = 1;  // where the scan last started: row ids start at 1, and this only moves forward
    std::int64_t last = 0;  // the last key the scan met that gave a mark
    std::int64_t highest = 0;  // the highest key that gave a mark
    std::size_t metAgain = 0;  // keys met twice in a row, just now
    auto settleMetAgain = [&] {
        if (metAgain == 1) ++unread;
        else if (metAgain > 1) pagesLost = true;
        metAgain = 0;
    };
    int rc = stepWith(scan, from);
    while (rc != SQLITE_DONE) {
        if (rc == SQLITE_ROW) {
            const std::int64_t key = sqlite3_column_int64(scan, 0);
            // A key met twice gives nothing: its mark was taken, or counted, the first time. One
            // alone is a second cell of it, a row whose own key was misread: that row is lost.
            // A run of them is a page met again through a damaged one: they are no loss, but the
            // tree that leads there twice may hide rows, so how many were lost is not known.
            const bool again = !tried.insert(key).second;
            if (again) {
                ++metAgain;
                if (!scanning.waste()) break;
                rc = sqlite3_step(scan);
                continue;
            }
            settleMetAgain();
            // One that a read by key does not give: a misread cell, or one it cannot reach.
            const auto got = read(key);
            if (got == Read::mark) {
                scanning.use();
                last = key;
                highest = std::max(highest, key);
            } else {
                if (got == Read::noRow || got == Read::failed) ++unread;
                if (!scanning.waste()) break;
            }
            rc = sqlite3_step(scan);
            continue;
        }
        pagesLost = true;
        const auto next = readableAfter(std::max(last, from), [&](std::int64_t key) -> std::optional<bool> {
            if (!scanning.waste()) return std::nullopt;
            const int probe = stepWith(scan, key);
            return probe == SQLITE_ROW || probe == SQLITE_DONE;
        });
        if (!next) break;
        from = *next;
        rc = stepWith(scan, from);
    }
    settleMetAgain();
    if (rc == SQLITE_DONE && !pagesLost) {
        out.complete = unread == 0;
        out.unread = unread;
        return out;
    }
    // Some pages could not be read: a read by key may still reach rows the scan could not, past a
    // damaged page of the table's tree. Every key the table could hold, the newest articles'
    // first, which are the likeliest to carry marks. Article row ids are never reused, so none
    // lies above the highest the store gave.
    if (auto* sequence = c.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'Article'");
        sequence && sqlite3_step(sequence) == SQLITE_ROW && sqlite3_column_type(sequence, 0) == SQLITE_INTEGER)
        highest = std::max<std::int64_t>(highest, sqlite3_column_int64(sequence, 0));
    SalvageBudget looking;
    for (std::int64_t key = highest; key >= 1; --key) {
        if (tried.count(key)) continue;
        if (read(key) == Read::mark)
            looking.use();
        else if (!looking.waste())
            break;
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
