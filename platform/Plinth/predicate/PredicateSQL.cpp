#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Plinth {

using namespace predicate_detail;

namespace {

struct Refused {
    std::string key;
};

// One side of a comparison as SQL sees it.
struct Side {
    bool isKey = false;
    std::string sql;           // column expression (keys)
    bool numeric = false;      // keys: the column's class
    Value constant;            // constants
};

class Compiler {
public:
    Compiler(const std::string& entity, const SqlKeyPathResolver& resolver) : entity_(entity), resolver_(resolver) {}

    std::string compile(const Predicate& p)
    {
        using K = Predicate::Kind;
        switch (p.kind()) {
        case K::truePredicate: return "1";
        case K::falsePredicate: return "0";
        case K::invalid: throw Refused{};
        case K::comparison: return comparison(p.comparisonValue());
        case K::notCompound: return "(NOT " + compile(p.subpredicates().front()) + ")";
        case K::andCompound:
        case K::orCompound: {
            std::string out = "(";
            const char* joiner = p.kind() == K::andCompound ? " AND " : " OR ";
            bool first = true;
            for (const auto& c : p.subpredicates()) {
                if (!first)
                    out += joiner;
                first = false;
                out += compile(c);
            }
            return out + ")";
        }
        }
        throw Refused{};
    }

    std::vector<Value> bindings;
    std::vector<std::string> joins;

private:
    Side side(const PredicateExpression& e)
    {
        Side s;
        if (e.kind != PredicateExpression::Kind::keyPath) {
            s.constant = e.constant;
            return s;
        }
        auto column = resolver_.resolve(entity_, e.keyPath);
        if (!column || column->expression.empty())
            throw Refused{e.keyPath};
        for (const auto& j : column->joins)
            if (std::find(joins.begin(), joins.end(), j) == joins.end())
                joins.push_back(j);
        s.isKey = true;
        s.sql = column->expression;
        s.numeric = column->kind != SqlColumn::Kind::text;
        return s;
    }

    // The SQL for a side; constants become a bound "?", folded ahead when asked to.
    std::string operand(const Side& s, PredicateOptions fold)
    {
        if (s.isKey) {
            if (fold.any() && !s.numeric)
                return "mornex_fold(" + s.sql + ", " + std::to_string(flags(fold)) + ")";
            return s.sql;
        }
        const auto* text = std::get_if<std::string>(&s.constant);
        bindings.push_back(text && fold.any() ? Value(foldPredicateText(*text, fold)) : s.constant);
        return "?";
    }

    static int flags(PredicateOptions o) { return (o.caseInsensitive ? 1 : 0) | (o.diacriticInsensitive ? 2 : 0); }

    // Class of a side: 1 numeric, 2 text, 0 unknown (a NULL constant).
    static int classOf(const Side& s)
    {
        if (s.isKey)
            return s.numeric ? 1 : 2;
        if (isNull(s.constant))
            return 0;
        return isNumericValue(s.constant) ? 1 : 2;
    }

    static std::string notNull(const Side& s) { return s.isKey ? s.sql + " IS NOT NULL AND " : std::string(); }

    std::string comparison(const PredicateComparison& c)
    {
        Side l = side(c.lhs);
        if (c.op == PredicateOperator::in)
            return in(l, c);
        Side r = side(c.rhs);
        if (!l.isKey && !r.isKey) {
            // Nothing to look up: decide it here, exactly as in memory.
            struct None : KeyValueSource {
                Value valueForKeyPath(const std::string&) const override { return {}; }
            } none;
            return Predicate::comparison(c).evaluate(none) ? "1" : "0";
        }
        int lc = classOf(l), rc = classOf(r);
        bool mismatch = lc && rc && lc != rc;
        bool text = lc == 2 || rc == 2;
        PredicateOptions fold = text ? c.options : PredicateOptions{};
        const char* collate = text ? " COLLATE BINARY" : "";
        switch (c.op) {
        case PredicateOperator::equalTo:
        case PredicateOperator::notEqualTo: {
            bool eq = c.op == PredicateOperator::equalTo;
            if (mismatch)
                return eq ? "0" : "1";
            const Side& key = l.isKey ? l : r;
            const Side& other = l.isKey ? r : l;
            if (!other.isKey && isNull(other.constant))
                return "(" + key.sql + (eq ? " IS NULL)" : " IS NOT NULL)");
            return "(" + operand(l, fold) + (eq ? " IS " : " IS NOT ") + operand(r, fold) + collate + ")";
        }
        case PredicateOperator::lessThan:
        case PredicateOperator::lessThanOrEqual:
        case PredicateOperator::greaterThan:
        case PredicateOperator::greaterThanOrEqual: {
            if (mismatch || lc == 0 || rc == 0)
                return "0";
            const char* op = c.op == PredicateOperator::lessThan ? " < "
                : c.op == PredicateOperator::lessThanOrEqual ? " <= "
                : c.op == PredicateOperator::greaterThan ? " > " : " >= ";
            std::string guard = notNull(l) + notNull(r);
            return "(" + guard + operand(l, fold) + op + operand(r, fold) + collate + ")";
        }
        default: break;
        }
        // Text operators: false unless both sides are text.
        if (lc != 2 || rc != 2)
            return "0";
        std::string guard = notNull(l) + notNull(r);
        std::string a = operand(l, c.options);
        std::string b = operand(r, c.options);
        switch (c.op) {
        case PredicateOperator::contains: return "(" + guard + "instr(" + a + ", " + b + ") > 0)";
        case PredicateOperator::beginsWith: return "(" + guard + "instr(" + a + ", " + b + ") = 1)";
        case PredicateOperator::endsWith: return "(" + guard + "mornex_endswith(" + a + ", " + b + "))";
        case PredicateOperator::like: return "(" + guard + "mornex_like(" + a + ", " + b + "))";
        default: return "0";
        }
    }

    std::string in(const Side& l, const PredicateComparison& c)
    {
        if (!l.isKey) {
            struct None : KeyValueSource {
                Value valueForKeyPath(const std::string&) const override { return {}; }
            } none;
            return Predicate::comparison(c).evaluate(none) ? "1" : "0";
        }
        // Elements that can never equal a value of the column's class are left out, so
        // SQLite's type affinity can't make "5" match 5 where memory wouldn't.
        std::vector<const Value*> items;
        for (const auto& v : c.rhs.aggregate)
            if (!isNull(v) && isNumericValue(v) == l.numeric)
                items.push_back(&v);
        if (items.empty())
            return "0";
        PredicateOptions fold = l.numeric ? PredicateOptions{} : c.options;
        std::string out = "(" + l.sql + " IS NOT NULL AND ";
        if (fold.any())
            out += "mornex_fold(" + l.sql + ", " + std::to_string(flags(fold)) + ")";
        else
            out += l.sql;
        std::vector<Value> values;
        values.reserve(items.size());
        for (const Value* item : items) {
            const auto* text = std::get_if<std::string>(item);
            values.push_back(text && fold.any() ? Value(foldPredicateText(*text, fold)) : *item);
        }
        // Long lists go in as one JSON array: SQLite caps the number of parameters.
        if (values.size() > longListSize) {
            if (auto json = jsonArray(values)) {
                bindings.push_back(std::move(*json));
                return out + " IN (SELECT value FROM json_each(?)))";
            }
        }
        out += " IN (";
        for (size_t i = 0; i < values.size(); ++i) {
            out += i ? ", ?" : "?";
            bindings.push_back(std::move(values[i]));
        }
        return out + "))";
    }

    static constexpr size_t longListSize = 200;

    static bool isPlainUtf8(std::string_view s)
    {
        size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20)
                return false;
            size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (len == 0 || i + len > s.size())
                return false;
            for (size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                    return false;
            i += len;
        }
        return true;
    }

    // The values as a JSON array, or nullopt when one can't travel through JSON unchanged.
    static std::optional<std::string> jsonArray(const std::vector<Value>& values)
    {
        std::string json = "[";
        for (const auto& v : values) {
            if (json.size() > 1)
                json += ',';
            if (auto text = std::get_if<std::string>(&v)) {
                if (!isPlainUtf8(*text))
                    return std::nullopt;
                json += '"';
                for (char ch : *text) {
                    if (ch == '"' || ch == '\\')
                        json += '\\';
                    json += ch;
                }
                json += '"';
            } else if (auto b = std::get_if<bool>(&v)) {
                json += *b ? "1" : "0";
            } else if (auto i = std::get_if<std::int64_t>(&v)) {
                json += std::to_string(*i);
            } else {
                double d = std::holds_alternative<double>(v) ? std::get<double>(v) : std::get<Date>(v).secondsSince1970;
                if (!std::isfinite(d))
                    return std::nullopt;
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, d);
                json.append(buf, r.ptr);
            }
        }
        return json + "]";
    }

    const std::string& entity_;
    const SqlKeyPathResolver& resolver_;
};

// ---- SQL functions ----

std::string_view textArg(sqlite3_value* v)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(v));
    int size = sqlite3_value_bytes(v);
    return data ? std::string_view(data, size_t(size)) : std::string_view();
}

void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    int f = sqlite3_value_int(argv[1]);
    std::string folded = foldPredicateText(textArg(argv[0]), PredicateOptions{(f & 1) != 0, (f & 2) != 0});
    sqlite3_result_text(ctx, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
}

template <bool (*Match)(std::string_view, std::string_view)>
void matchFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    std::string a(textArg(argv[0]));
    std::string b(textArg(argv[1]));
    sqlite3_result_int(ctx, Match(a, b) ? 1 : 0);
}

} // namespace

SqlWhere Predicate::compileToSQL(const std::string& entity, const SqlKeyPathResolver& resolver) const
{
    SqlWhere out;
    try {
        Compiler compiler(entity, resolver);
        out.whereClause = compiler.compile(*this);
        out.bindings = std::move(compiler.bindings);
        out.joins = std::move(compiler.joins);
        return out;
    } catch (const Refused& refused) {
        if (!node_->logged.exchange(true)) {
            std::string what = refused.key.empty() ? "Invalid predicate matches nothing"
                                                   : "Unknown key " + refused.key + " for " + entity + " in predicate";
            logProblem(what, format());
        }
    }
    out.whereClause = "0";
    out.ok = false;
    return out;
}

int registerPredicateFunctions(sqlite3* db)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc = sqlite3_create_function(db, "mornex_fold", 2, flags, nullptr, foldFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "mornex_like", 2, flags, nullptr, matchFunction<likeMatch>, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "mornex_endswith", 2, flags, nullptr, matchFunction<endsWith>, nullptr, nullptr);
    return rc;
}

int bindSqlValue(sqlite3_stmt* statement, int index, const Value& value)
{
    return std::visit([&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
            return sqlite3_bind_null(statement, index);
        else if constexpr (std::is_same_v<T, bool>)
            return sqlite3_bind_int(statement, index, x ? 1 : 0);
        else if constexpr (std::is_same_v<T, std::int64_t>)
            return sqlite3_bind_int64(statement, index, x);
        else if constexpr (std::is_same_v<T, double>)
            return sqlite3_bind_double(statement, index, x);
        else if constexpr (std::is_same_v<T, std::string>)
            return sqlite3_bind_text64(statement, index, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
            return sqlite3_bind_double(statement, index, x.secondsSince1970);
    }, value);
}

} // namespace Plinth
