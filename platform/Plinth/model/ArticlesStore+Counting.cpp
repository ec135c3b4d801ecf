#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <functional>

namespace Plinth {

namespace {

// Predicates per column of flags: one bit each, and the sign bit left alone.
constexpr std::size_t kBitsPerColumn = 62;

// Notes whether a predicate reads anything of an article but its feed.
class FeedOnlyKeyPaths : public SqlKeyPathResolver {
public:
    explicit FeedOnlyKeyPaths(const SqlKeyPathResolver& inner) : inner_(inner) {}
    mutable bool feedOnly = true;
    std::optional<SqlColumn> resolve(const std::string& entity, const std::string& keyPath) const override {
        if (entity != Article::entityName() || keyPath != "feedID") feedOnly = false;
        return inner_.resolve(entity, keyPath);
    }
    std::optional<ToMany> resolveToMany(const std::string& entity, const std::string& relationship) const override {
        auto many = inner_.resolveToMany(entity, relationship);
        if (many) feedOnly = false;
        return many;
    }

private:
    const SqlKeyPathResolver& inner_;
};

// Title searches (CONTAINS on the title with a text, and AND, OR, NOT of such), answered by
// the tally itself as their SQL would answer them: calling the SQL functions for each search
// on every unread row costs several times more than folding each title once.
struct TitleSearch {
    enum class Kind { contains, all, any, negation, always, never };
    Kind kind = Kind::never;
    std::string needle;  // folded as the SQL binds it
    int flags = 0;       // the title's folding (case, diacritics)
    bool folds = false;
    std::vector<TitleSearch> parts;
};

std::optional<TitleSearch> titleSearch(const Predicate& predicate) {
    using K = Predicate::Kind;
    TitleSearch out;
    switch (predicate.kind()) {
    case K::truePredicate: out.kind = TitleSearch::Kind::always; return out;
    case K::falsePredicate: out.kind = TitleSearch::Kind::never; return out;
    case K::andCompound:
    case K::orCompound:
    case K::notCompound:
        out.kind = predicate.kind() == K::andCompound  ? TitleSearch::Kind::all
                   : predicate.kind() == K::orCompound ? TitleSearch::Kind::any
                                                       : TitleSearch::Kind::negation;
        for (const auto& sub : predicate.subpredicates()) {
            auto part = titleSearch(sub);
            if (!part) return std::nullopt;
            out.parts.push_back(std::move(*part));
        }
        return out;
    case K::comparison: break;
    default: return std::nullopt;
    }
    const auto& c = predicate.comparisonValue();
    using E = PredicateExpression::Kind;
    const auto* needle = std::get_if<std::string>(&c.rhs.constant);
    if (c.op != PredicateOperator::contains || c.modifier != PredicateModifier::direct || c.lhs.kind != E::keyPath ||
        c.lhs.keyPath != "title" || !c.lhs.operands.empty() || c.rhs.kind != E::constant || !needle)
        return std::nullopt;
    out.kind = TitleSearch::Kind::contains;
    out.folds = c.options.any();
    out.flags = (c.options.caseInsensitive ? 1 : 0) | (c.options.diacriticInsensitive ? 2 : 0);
    out.needle = out.folds ? foldPredicateText(*needle, c.options) : *needle;
    return out;
}

// One title, folded at most once per kind of folding.
class TitleFolds {
public:
    void reset(sqlite3_stmt* s, int column) {
        isNull_ = sqlite3_column_type(s, column) == SQLITE_NULL;
        isText_ = sqlite3_column_type(s, column) == SQLITE_TEXT;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        title_ = text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string_view();
        folded_.fill(false);
    }
    bool matches(const TitleSearch& search) {
        using K = TitleSearch::Kind;
        switch (search.kind) {
        case K::always: return true;
        case K::never: return false;
        case K::negation: return !matches(search.parts.front());
        case K::all:
            for (const auto& p : search.parts)
                if (!matches(p)) return false;
            return true;
        case K::any:
            for (const auto& p : search.parts)
                if (matches(p)) return true;
            return false;
        case K::contains: break;
        }
        if (isNull_) return false;
        // Only text is folded (a number stored in the column is compared as its text).
        std::string_view text = title_;
        if (search.folds && isText_) {
            const auto k = static_cast<std::size_t>(search.flags);
            if (!folded_[k]) fold(search.flags, buffers_[k]);
            folded_[k] = true;
            text = buffers_[k];
        }
        return text.find(search.needle) != std::string_view::npos;
    }

private:
    // As the SQL function folds: plain ASCII lowered in one pass, the rest by the predicate's folding.
    void fold(int flags, std::string& out) const {
        const PredicateOptions options{(flags & 1) != 0, (flags & 2) != 0};
        if (options.caseInsensitive) {
            out.resize(title_.size());
            unsigned char seen = 0;
            for (std::size_t i = 0; i < title_.size(); ++i) {
                const auto c = static_cast<unsigned char>(title_[i]);
                seen |= c;
                out[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
            }
            if (seen < 0x80) return;
        }
        out = foldPredicateText(title_, options);
    }
    std::string_view title_;
    bool isNull_ = true, isText_ = false;
    std::array<bool, 4> folded_{};
    std::array<std::string, 4> buffers_;  // kept from row to row
};

// The predicates of a tally compiled over the unread rows ("u"). Those that read nothing but
// the feed are answered once per feed instead of once per article: the same SQL over a row
// that holds only the feed id. Title searches are answered on each row's title.
struct TallyPlan {
    std::vector<SqlWhere> wheres;
    std::vector<std::size_t> perArticle, perFeed;
    std::vector<std::pair<std::size_t, TitleSearch>> titles;
    std::vector<std::string> joins;
    bool needsArticle = false;
};

TallyPlan plan(const std::vector<Predicate>& predicates, ManagedObjectContext& context) {
    TallyPlan out;
    for (std::size_t i = 0; i < predicates.size(); ++i) {
        UnreadKeyPaths unread(context.keyPathResolver());
        FeedOnlyKeyPaths resolver(unread);
        SqlWhere where = predicates[i].compileToSQL(Article::entityName(), resolver);
        // One that can't be compiled matches nothing; one a tally can't take is counted alone.
        const bool skipped = !where.ok || where.whereClause.find("mornex_matches(") != std::string::npos;
        std::optional<TitleSearch> search;
        if (!skipped && !resolver.feedOnly) search = titleSearch(predicates[i]);
        if (search) {
            out.titles.emplace_back(i, std::move(*search));
        } else if (!skipped) {
            (resolver.feedOnly ? out.perFeed : out.perArticle).push_back(i);
            if (!resolver.feedOnly) {
                out.needsArticle = out.needsArticle || unread.needsArticle;
                for (const auto& j : where.joins)
                    if (std::find(out.joins.begin(), out.joins.end(), j) == out.joins.end()) out.joins.push_back(j);
            }
        }
        out.wheres.push_back(std::move(where));
    }
    return out;
}

// Columns of flags, one bit per predicate of `which` in its order, and their bindings.
std::string flagColumns(const TallyPlan& plan, const std::vector<std::size_t>& which, std::vector<Value>& bindings) {
    std::string sql;
    for (std::size_t k = 0; k < which.size(); ++k) {
        if (k % kBitsPerColumn == 0) sql += k ? "), (0" : ", (0";
        const auto& where = plan.wheres[which[k]];
        sql += " + (CASE WHEN (" + where.whereClause + ") THEN " +
               std::to_string(std::int64_t(1) << (k % kBitsPerColumn)) + " ELSE 0 END)";
        bindings.insert(bindings.end(), where.bindings.begin(), where.bindings.end());
    }
    return which.empty() ? sql : sql + ")";
}

// Adds 1 to `matching` at the predicate of each bit set in the columns from `first` on.
void addFlags(sqlite3_stmt* s, int first, const std::vector<std::size_t>& which, std::vector<std::uint64_t>& matching,
              std::uint64_t by) {
    for (std::size_t c = 0; c * kBitsPerColumn < which.size(); ++c) {
        auto bits = static_cast<std::uint64_t>(sqlite3_column_int64(s, first + static_cast<int>(c)));
        for (; bits; bits &= bits - 1)
            matching[which[c * kBitsPerColumn + static_cast<std::size_t>(__builtin_ctzll(bits))]] += by;
    }
}

// One pass over the unread rows that `from` and `where` select (their "?" bound by `bindRows`
// after the predicates'), then the predicates of the feed once per feed seen.
UnreadTally tally(const std::vector<Predicate>& predicates, const std::string& from, const std::string& where,
                  const std::function<void(SqlStatement&, int)>& bindRows, ManagedObjectContext& context, Date now) {
    const TallyPlan p = plan(predicates, context);
    std::vector<Value> bindings;
    std::string sql = "SELECT u.feedID, u.timestamp >= ? AND u.timestamp < ?, " + std::string(p.titles.empty() ? "NULL" : "u.title") +
                      flagColumns(p, p.perArticle, bindings) + " FROM " + from;
    if (p.needsArticle) sql += " JOIN Article t0 ON t0.Z_PK = u.Z_PK";
    for (const auto& j : p.joins) sql += " " + j;
    sql += " WHERE u.feedID IS NOT NULL AND " + where;
    UnreadTally out;
    {
        SqlStatement s(context, sql.c_str(), "count articles");
        int n = 1;
        s.bind(n++, Value(startOfDay(now).secondsSince1970));
        s.bind(n++, Value(startOfNextDay(now).secondsSince1970));
        for (const auto& v : bindings) s.bind(n++, v);
        bindRows(s, n);
        TitleFolds title;
        while (s.step()) {
            auto& feed = out.perFeed[sqlite3_column_int64(s.get(), 0)];
            if (feed.matching.empty()) feed.matching.assign(predicates.size(), 0);
            ++feed.unread;
            if (sqlite3_column_int(s.get(), 1)) ++feed.today;
            addFlags(s.get(), 3, p.perArticle, feed.matching, 1);
            if (p.titles.empty()) continue;
            title.reset(s.get(), 2);
            for (const auto& [i, search] : p.titles)
                if (title.matches(search)) ++feed.matching[i];
        }
    }
    if (p.perFeed.empty() || out.perFeed.empty()) return out;
    std::vector<std::int64_t> feeds;
    feeds.reserve(out.perFeed.size());
    for (const auto& [feedID, _] : out.perFeed) feeds.push_back(feedID);
    bindings.clear();
    const std::string perFeed = "SELECT u.feedID" + flagColumns(p, p.perFeed, bindings) +
                                " FROM (SELECT value AS feedID FROM mornex_row_ids(?)) u";
    SqlStatement s(context, perFeed.c_str(), "count articles");
    int n = 1;
    for (const auto& v : bindings) s.bind(n++, v);
    s.bindRowIDs(n, feeds);
    while (s.step()) {
        auto& feed = out.perFeed[sqlite3_column_int64(s.get(), 0)];
        addFlags(s.get(), 1, p.perFeed, feed.matching, feed.unread);
    }
    return out;
}

} // namespace

void UnreadTally::add(const UnreadTally& other) {
    for (const auto& [feedID, theirs] : other.perFeed) {
        auto& ours = perFeed[feedID];
        ours.unread += theirs.unread;
        ours.today += theirs.today;
        if (ours.matching.size() < theirs.matching.size()) ours.matching.resize(theirs.matching.size(), 0);
        for (std::size_t i = 0; i < theirs.matching.size(); ++i) ours.matching[i] += theirs.matching[i];
    }
}

UnreadTally ArticlesStore::tallyUnread(const std::vector<Predicate>& predicates, std::int64_t firstRow,
                                       std::int64_t lastRow, ManagedObjectContext& context) const {
    return tally(predicates, "ArticleUnread u", "u.isFiltered = 0 AND u.Z_PK BETWEEN ? AND ?",
                 [&](SqlStatement& s, int n) {
                     s.bindInt(n, firstRow);
                     s.bindInt(n + 1, lastRow);
                 },
                 context, now());
}

UnreadTally ArticlesStore::tallyUnread(const std::vector<Predicate>& predicates, const std::vector<std::int64_t>& rows,
                                       ManagedObjectContext& context) const {
    if (rows.empty()) return {};
    return tally(predicates, "mornex_row_ids(?) j CROSS JOIN ArticleUnread u ON u.Z_PK = j.value", "u.isFiltered = 0",
                 [&](SqlStatement& s, int n) { s.bindRowIDs(n, rows); }, context, now());
}

bool ArticlesStore::tallies(const Predicate& predicate, ManagedObjectContext& context) const {
    UnreadKeyPaths resolver(context.keyPathResolver());
    SqlWhere where = predicate.compileToSQL(Article::entityName(), resolver);
    return where.whereClause.find("mornex_matches(") == std::string::npos;
}

UnreadCounts ArticlesStore::unreadCountsFromTallies(ManagedObjectContext& context) const {
    // One statement, so the tallies and today's rows are read at the same moment.
    SqlStatement s(context,
                   "SELECT 0, feedID, unread FROM UnreadTally "
                   "WHERE unread <> 0 "
                   "UNION ALL "
                   "SELECT 1, 0, count(*) FROM ArticleUnread WHERE isFiltered = 0 AND timestamp >= ?1 AND timestamp < ?2",
                   "count articles");
    s.bind(1, Value(startOfDay(now()).secondsSince1970));
    s.bind(2, Value(startOfNextDay(now()).secondsSince1970));
    const auto subscribed = subscribedFeedIDs(context);
    UnreadCounts counts;
    while (s.step()) {
        const auto n = static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(s.get(), 2)));
        if (sqlite3_column_int(s.get(), 0) == 1) {
            counts.today += n;
            continue;
        }
        // Every unread article counts in the total; only stored feeds get a count of their own.
        counts.total += n;
        if (subscribed.count(sqlite3_column_int64(s.get(), 1))) counts.perFeed[sqlite3_column_int64(s.get(), 1)] += n;
    }
    return counts;
}

bool ArticlesStore::unreadTalliesHold(ManagedObjectContext& context) const {
    // One statement, so the tallies and the rows are read at the same moment; the rows come
    // from the unread index and are grouped here, which spares sorting them by feed.
    SqlStatement s(context,
                   "SELECT 0, feedID, unread FROM UnreadTally UNION ALL "
                   "SELECT 1, feedID, 1 FROM ArticleUnread WHERE isFiltered = 0 AND feedID IS NOT NULL",
                   "check unread tallies");
    std::unordered_map<std::int64_t, std::int64_t> tallied, counted;
    while (s.step()) {
        auto& into = sqlite3_column_int(s.get(), 0) == 0 ? tallied : counted;
        into[sqlite3_column_int64(s.get(), 1)] += sqlite3_column_int64(s.get(), 2);
    }
    for (const auto& [feedID, n] : tallied)
        if (n != 0 && (!counted.count(feedID) || counted.at(feedID) != n)) return false;
    for (const auto& [feedID, n] : counted)
        if (!tallied.count(feedID) || tallied.at(feedID) != n) return false;
    return true;
}

void ArticlesStore::recountUnreadTallies(ManagedObjectContext& context) const {
    inWriteTransaction(context, [&] {
        SqlStatement(context, "DELETE FROM UnreadTally", "recount unread tallies").run();
        SqlStatement(context,
                     "INSERT INTO UnreadTally (feedID, unread) SELECT feedID, count(*) FROM ArticleUnread "
                     "WHERE isFiltered = 0 AND feedID IS NOT NULL GROUP BY feedID",
                     "recount unread tallies")
            .run();
    });
}

std::optional<std::pair<std::int64_t, std::int64_t>> ArticlesStore::unreadRowSpan(ManagedObjectContext& context) const {
    // Apart, each is one step down the table's tree; together they scan it.
    SqlStatement s(context, "SELECT (SELECT MIN(Z_PK) FROM ArticleUnread), (SELECT MAX(Z_PK) FROM ArticleUnread)",
                   "count articles");
    if (!s.step() || sqlite3_column_type(s.get(), 0) == SQLITE_NULL) return std::nullopt;
    return std::make_pair(sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1));
}

} // namespace Plinth
