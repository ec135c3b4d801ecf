/*
 * Compiles a predicate tree into an SQLite WHERE clause with its bindings and joins, aiming for
 * the answers that in-memory evaluation gives. Predicate::compileToSQL first checks the nesting
 * cost, then lets a Compiler walk the tree: each operand becomes a Side, either an SQL fragment or
 * a constant, and the comparison methods choose the SQL from the classes of the two sides. An
 * SqlScope tells which record a key path reads, so nested subqueries get their own alias and
 * joins. Bindings are pushed to the current sink in the order in which their "?" stand in the
 * text. Whatever can't be expressed throws Refused, which turns the whole clause into "0".
 */
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <charconv>
#include <cctype>
#include <cmath>

namespace Plinth {

using namespace predicate_detail;

namespace {

// Thrown from any depth to abandon the whole compilation. Putting "0" in place of just the failing
// part would be wrong, because a NOT around it would then match every record.
struct Refused {
    // The key path or variable to name in the log; empty when the refusal isn't about a key.
    std::string key;
};

// Where key paths are read: the record's own entity under an alias ("t0" outside,
// "s1", "s2", … inside correlated subqueries) and the joins they need.
struct SqlScope {
    std::string entity;
    std::string alias;
    // Not owned: points at the list of the Compiler or of the Related that the scope belongs to.
    std::vector<std::string>* joins = nullptr;
    // Subquery variables visible here, each pointing at the scope of its own subquery. Those
    // scopes have to outlive this map.
    std::map<std::string, const SqlScope*> variables;
};

// One side of a comparison as SQL sees it.
struct Side {
    // When this is false and isCollection is too, only `constant` counts and the SQL fields mean
    // nothing.
    bool isKey = false;        // an SQL expression (column, arithmetic, subquery)
    std::string sql;
    bool numeric = false;      // class of the expression
    // True unless the expression can't give NULL; it decides whether notNull writes a guard.
    bool nullable = true;
    Value constant;            // constants
    bool isCollection = false; // a to-many key path: only ANY/ALL compare it
    std::vector<Value> params; // bindings of the "?" in sql, in order
};

// The resolver writes the record's row as "t0"; a subquery names it differently.
std::string renameAlias(const std::string& sql, const std::string& alias)
{
    if (alias == "t0")
        return sql;
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '"')
            quoted = !quoted;
        char before = i ? sql[i - 1] : ' ';
        bool boundary = !(std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '"' || before == '.');
        if (!quoted && boundary && sql.compare(i, 3, "t0.") == 0) {
            out += alias;
            ++i; // skip "t0", keep the dot
            continue;
        }
        out += c;
    }
    return out;
}

// Serves one compilation. root_.joins and sink_ point at the object's own members, so a copied or
// moved Compiler would still write into the first one. The resolver is held by reference and must
// outlive it.
class Compiler {
public:
    Compiler(const std::string& entity, const SqlKeyPathResolver& resolver) : resolver_(resolver)
    {
        root_.entity = entity;
        root_.alias = "t0";
        root_.joins = &joins;
        // Read once, so that every now() in the predicate stands for the same moment.
        now_ = currentDate();
        sink_ = &bindings;
    }

    std::string compile(const Predicate& p) { return compile(p, root_); }

    std::vector<Value> bindings;
    std::vector<std::string> joins;

private:
    std::string compile(const Predicate& p, const SqlScope& scope)
    {
        using K = Predicate::Kind;
        switch (p.kind()) {
        case K::truePredicate: return "1";
        case K::falsePredicate: return "0";
        case K::invalid: throw Refused{};
        case K::comparison: return comparison(p.comparisonValue(), scope);
        case K::notCompound: {
            const Predicate& child = p.subpredicates().front();
            if (child.kind() == K::notCompound) // NOT NOT x is x: no nesting for SQLite to parse
                return compile(child.subpredicates().front(), scope);
            // NOT can go straight in front, because a compiled child is "1", "0" or text in its
            // own parentheses, apart from a nested NOT, which was handled above.
            return "NOT " + compile(child, scope);
        }
        case K::andCompound:
        case K::orCompound: {
            std::string out = "(";
            const char* joiner = p.kind() == K::andCompound ? " AND " : " OR ";
            bool first = true;
            for (const auto& c : p.subpredicates()) {
                if (!first)
                    out += joiner;
                first = false;
                out += compile(c, scope);
            }
            return out + ")";
        }
        }
        throw Refused{};
    }

    // ---- key paths ----

    Side column(const SqlScope& scope, const std::string& keyPath)
    {
        auto resolved = resolver_.resolve(scope.entity, keyPath);
        if (!resolved || resolved->expression.empty())
            throw Refused{keyPath};
        for (const auto& j : resolved->joins) {
            std::string renamed = renameAlias(j, scope.alias);
            if (std::find(scope.joins->begin(), scope.joins->end(), renamed) == scope.joins->end())
                scope.joins->push_back(renamed);
        }
        Side s;
        s.isKey = true;
        s.sql = renameAlias(resolved->expression, scope.alias);
        s.numeric = resolved->kind != SqlColumn::Kind::text;
        return s;
    }

    // A correlated subquery over the records of a to-many relationship of the scope's
    // record. `body` fills in the select list and the condition, given the inner scope.
    struct Related {
        SqlScope scope;
        std::vector<std::string> joins;
        std::string from; // "FROM <table> sN <joins> WHERE sN.fk = outer"
    };

    // Opens an inner scope for a to-many relationship, or returns null when the name isn't one.
    // Each scope gets a fresh alias number, so nested subqueries can't capture each other's
    // columns. The outer variables are copied in, which lets an inner condition refer to them.
    std::unique_ptr<Related> related(const SqlScope& scope, const std::string& relationship)
    {
        auto many = resolver_.resolveToMany(scope.entity, relationship);
        if (!many)
            return nullptr;
        auto r = std::make_unique<Related>();
        r->scope.entity = many->destinationEntity;
        r->scope.alias = "s" + std::to_string(++subqueries_);
        r->scope.joins = &r->joins;
        r->scope.variables = scope.variables;
        return r;
    }

    // Call this only after everything in the related scope has been compiled: r.joins fills up as
    // columns are resolved, and a join added later would be missing from the text. The result ends
    // inside a WHERE, so callers extend it with " AND ". It adds no bindings of its own.
    std::string relatedFrom(const SqlScope& outer, const Related& r, const std::string& relationship)
    {
        auto many = resolver_.resolveToMany(outer.entity, relationship);
        Side self = column(outer, "self");
        std::string out = " FROM " + many->table + " " + r.scope.alias;
        for (const auto& j : r.joins)
            out += " " + j;
        return out + " WHERE " + r.scope.alias + "." + many->foreignKeyColumn + " = " + self.sql;
    }

    // "@count", "@sum.x", "@avg.x", "@min.x", "@max.x" over the related records that meet
    // `condition` (an SQL fragment in the related scope, or empty).
    Side aggregate(const SqlScope& owner, const Related& r, const std::string& relationship,
                   const std::vector<std::string>& parts, size_t from, const std::string& condition,
                   std::vector<Value> conditionParams)
    {
        const std::string& op = parts[from];
        Side s;
        s.isKey = true;
        s.numeric = true;
        std::string select = "count(*)";
        s.nullable = false;
        // Only a bare "@count" may end the path; the other operators need a key after them, and
        // "@count" must not have one.
        if (op != "@count" || from + 1 != parts.size()) {
            if (!isCollectionOperator(op) || op == "@count" || from + 1 >= parts.size())
                throw Refused{};
            std::string rest = joinKeyPath(parts, from + 1);
            if (rest.find('@') != std::string::npos)
                throw Refused{rest};
            Side value = column(r.scope, rest);
            if (!value.numeric)
                throw Refused{rest};
            // total gives 0.0 over no rows where SQLite's sum would give NULL. That is why "@sum"
            // is marked not nullable, while avg, min and max still need the guard.
            std::string fn = op == "@sum" ? "total" : op == "@avg" ? "avg" : op == "@min" ? "min" : "max";
            select = fn + "(" + value.sql + ")";
            s.nullable = op != "@sum";
        }
        std::string where = condition.empty() ? "" : " AND " + condition;
        s.sql = "(SELECT " + select + relatedFrom(owner, r, relationship) + where + ")";
        s.params = std::move(conditionParams);
        return s;
    }

    // Decides by the first component. To-many followed by a collection operator becomes an
    // aggregate subquery; to-many followed by anything else becomes a collection side without SQL,
    // which the callers refuse. Every other path is an ordinary column, and an "@" in it is
    // refused.
    Side keyPathSide(const SqlScope& scope, const std::string& keyPath)
    {
        if (keyPath == "self")
            return column(scope, "self");
        auto parts = splitKeyPath(keyPath);
        if (auto r = related(scope, parts.front())) {
            if (parts.size() == 1 || !isCollectionOperator(parts[1])) {
                Side s;
                s.isCollection = true;
                return s;
            }
            return aggregate(scope, *r, parts.front(), parts, 1, "", {});
        }
        if (keyPath.find('@') != std::string::npos)
            throw Refused{keyPath};
        return column(scope, keyPath);
    }

    const SqlScope& scopeOf(const PredicateExpression& variable, const SqlScope& scope)
    {
        auto it = scope.variables.find(variable.name);
        if (it == scope.variables.end())
            throw Refused{"$" + variable.name};
        return *it->second;
    }

    // Compiles SUBQUERY(collection, $x, condition) followed by an operator path such as "@count".
    // The collection must be a to-many path of the current record or of a variable already in
    // scope; in the second case the rows are tied to that variable's record.
    Side subquerySide(const PredicateExpression& sub, const std::string& keyPath, const SqlScope& scope)
    {
        const auto& collection = sub.operands.front();
        const SqlScope* owner = &scope;
        std::string relationship;
        if (collection.kind == PredicateExpression::Kind::keyPath && collection.operands.empty())
            relationship = collection.keyPath;
        else if (collection.kind == PredicateExpression::Kind::keyPath
                 && collection.operands.front().kind == PredicateExpression::Kind::variable) {
            owner = &scopeOf(collection.operands.front(), scope);
            relationship = collection.keyPath;
        } else {
            throw Refused{};
        }
        auto r = related(*owner, relationship);
        if (!r)
            throw Refused{relationship};
        // Bound before the condition is compiled, since the condition reads its records through
        // this name. An outer variable of the same name is hidden, in the copied map only.
        r->scope.variables[sub.name] = &r->scope;
        std::vector<Value> params;
        // The condition's bindings are kept apart in `params` and travel with the Side, because
        // the place of this subquery in the final text isn't known yet.
        std::string condition = into(params, [&] { return compile(*sub.predicate, r->scope); });
        return aggregate(*owner, *r, relationship, splitKeyPath(keyPath), 0, condition, std::move(params));
    }

    // ---- expressions ----

    Side constantSide(Value v)
    {
        Side s;
        s.constant = std::move(v);
        return s;
    }

    // Turns one expression into a Side. Lists and bare subqueries are refused here; a list on the
    // right of a comparison is taken apart by comparisonWith before it gets this far.
    Side side(const PredicateExpression& e, const SqlScope& scope)
    {
        using K = PredicateExpression::Kind;
        switch (e.kind) {
        case K::constant:
            return constantSide(e.constant);
        case K::keyPath:
            if (e.operands.empty())
                return keyPathSide(scope, e.keyPath);
            if (e.operands.front().kind == K::variable)
                return keyPathSide(scopeOf(e.operands.front(), scope), e.keyPath);
            if (e.operands.front().kind == K::subquery)
                return subquerySide(e.operands.front(), e.keyPath, scope);
            throw Refused{};
        case K::variable:
            // A variable on its own stands for the record itself.
            return column(scopeOf(e, scope), "self");
        case K::function:
            return function(e, scope);
        default:
            throw Refused{};
        }
    }

    Side function(const PredicateExpression& e, const SqlScope& scope)
    {
        if (e.name == "now" && e.operands.empty())
            return constantSide(now_);
        // Only a constant can be cast. One that castToDate can't convert becomes NULL, which then
        // behaves like a nil in the comparison.
        if (e.name == "CAST" && e.operands.size() == 2 && e.operands[1].constant == Value("NSDate")) {
            Side v = side(e.operands[0], scope);
            if (v.isKey || v.isCollection)
                throw Refused{};
            auto date = castToDate(v.constant);
            return constantSide(date ? *date : Value());
        }
        if (isBitwise(e))
            return bitwiseSide(e, scope);
        if (!isArithmetic(e) || e.name == "**")
            throw Refused{};
        std::vector<Side> operands;
        for (const auto& o : e.operands) {
            operands.push_back(side(o, scope));
            if (operands.back().isCollection)
                throw Refused{};
        }
        // With no column involved the result is computed here and bound as one value, so SQLite's
        // own arithmetic rules don't come into it.
        bool allConstant = std::none_of(operands.begin(), operands.end(), [](const Side& s) { return s.isKey; });
        if (allConstant) {
            auto v = operands.size() == 1 ? negate(operands[0].constant)
                                          : arithmetic(e.name, operands[0].constant, operands[1].constant);
            if (!v)
                throw Refused{};
            return constantSide(*v);
        }
        // Text and NULL give NULL, as in memory; SQLite would read text as a number.
        for (const auto& o : operands)
            if ((o.isKey && !o.numeric) || (!o.isKey && !isNumericValue(o.constant)))
                return constantSide(Value());
        Side s;
        s.isKey = true;
        s.numeric = true;
        s.sql = into(s.params, [&] {
            std::string a = operand(operands[0], {});
            // The blank after the minus matters: two minus signs in a row would open a comment in
            // SQL.
            if (operands.size() == 1)
                return "(- " + a + ")";
            std::string b = operand(operands[1], {});
            // SQLite truncates when both operands are integers, so 7 / 2 would be 3; the cast
            // makes it 3.5. Division by zero gives NULL, and the side stays nullable so that the
            // guards catch it.
            if (e.name == "/")
                return "(CAST(" + a + " AS REAL) / " + b + ")";
            return "(" + a + " " + e.name + " " + b + ")";
        });
        return s;
    }

    // The operator runs in SQL through the same function as in memory (mornex_bitwise).
    Side bitwiseSide(const PredicateExpression& e, const SqlScope& scope)
    {
        std::vector<Side> operands;
        for (const auto& o : e.operands) {
            operands.push_back(side(o, scope));
            if (operands.back().isCollection)
                throw Refused{};
        }
        if (std::none_of(operands.begin(), operands.end(), [](const Side& s) { return s.isKey; }))
            return constantSide(bitwise(e.name, operands[0].constant, operands.size() > 1 ? operands[1].constant : Value()));
        for (const auto& o : operands)
            if ((o.isKey && !o.numeric) || (!o.isKey && !isNumericValue(o.constant)))
                return constantSide(Value());
        // The SQL function gets the operator as this number, so the codes must match the ones it
        // expects.
        static const std::pair<std::string_view, int> codes[] = {{"&", 0}, {"|", 1}, {"^", 2}, {"<<", 3}, {">>", 4}, {"~", 5}};
        int code = 0;
        for (const auto& [name, c] : codes)
            if (e.name == name)
                code = c;
        Side s;
        s.isKey = true;
        s.numeric = true;
        s.sql = into(s.params, [&] {
            std::string a = operand(operands[0], {});
            // "~" has one operand; a literal NULL fills the third argument so that the call keeps
            // its shape.
            std::string b = operands.size() > 1 ? operand(operands[1], {}) : std::string("NULL");
            return "mornex_bitwise(" + std::to_string(code) + ", " + a + ", " + b + ")";
        });
        return s;
    }

    // Bindings go to the sink in the order their "?" appear in the text, so every piece
    // below is written in text order, one statement at a time.
    template <typename Fn>
    std::string into(std::vector<Value>& params, Fn fn)
    {
        std::vector<Value>* saved = sink_;
        sink_ = &params;
        std::string sql = fn();
        sink_ = saved;
        return sql;
    }

    // The SQL of an expression side, its bindings sent to the sink.
    std::string emit(const Side& s)
    {
        sink_->insert(sink_->end(), s.params.begin(), s.params.end());
        return s.sql;
    }

    // The SQL for a side; constants become a bound "?", folded ahead when asked to.
    std::string operand(const Side& s, PredicateOptions fold)
    {
        if (s.isKey) {
            if (fold.any() && !s.numeric)
                return "mornex_fold(" + emit(s) + ", " + std::to_string(flags(fold)) + ")";
            return emit(s);
        }
        const auto* text = std::get_if<std::string>(&s.constant);
        sink_->push_back(text && fold.any() ? Value(foldPredicateText(*text, fold)) : s.constant);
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

    // Keeps a comparison from yielding NULL. For NOT (age > 5) with no age, "age > 5" alone is
    // NULL, NOT leaves it NULL and the row is lost; with the guard the inner part is 0 and NOT
    // makes it 1. It writes the expression again and with it the bindings, so it must be called
    // before the operands that follow it in the text.
    std::string notNull(const Side& s) { return s.isKey && s.nullable ? emit(s) + " IS NOT NULL AND " : std::string(); }

    // ---- comparisons ----

    // Decided here, exactly as in memory, when no side reads the record.
    std::string decided(const PredicateComparison& c, const Side& l, const std::vector<Side>& rhs)
    {
        PredicateComparison folded = c;
        folded.modifier = PredicateModifier::direct;
        folded.lhs = PredicateExpression::value(l.constant);
        if (c.rhs.kind == PredicateExpression::Kind::aggregate) {
            std::vector<Value> values;
            for (const auto& r : rhs)
                values.push_back(r.constant);
            folded.rhs = PredicateExpression::list(std::move(values));
        } else {
            folded.rhs = PredicateExpression::value(rhs.front().constant);
        }
        struct None : KeyValueSource {
            Value valueForKeyPath(const std::string&) const override { return {}; }
        } none;
        return Predicate::comparison(folded).evaluate(none) ? "1" : "0";
    }

    std::string comparison(const PredicateComparison& given, const SqlScope& scope)
    {
        PredicateComparison c = given;
        c.options = given.options.folding();
        // ANY and ALL branch off before the left side is compiled, since a to-many path there
        // would come back as a collection and be refused.
        if (c.modifier != PredicateModifier::direct)
            return quantified(c, scope);
        Side l = side(c.lhs, scope);
        return comparisonWith(c, l, scope);
    }

    // Takes the left side ready made because quantified passes a column of the related record,
    // while the right side is still read in `scope`, the outer one.
    std::string comparisonWith(const PredicateComparison& c, const Side& l, const SqlScope& scope)
    {
        if (l.isCollection)
            throw Refused{};
        std::vector<Side> rhs;
        if (c.rhs.kind == PredicateExpression::Kind::aggregate) {
            for (const auto& element : c.rhs.operands)
                rhs.push_back(side(element, scope));
        } else {
            rhs.push_back(side(c.rhs, scope));
        }
        for (const auto& r : rhs)
            if (r.isCollection)
                throw Refused{};
        if (!l.isKey && std::none_of(rhs.begin(), rhs.end(), [](const Side& s) { return s.isKey; }))
            return decided(c, l, rhs);
        if (c.op == PredicateOperator::in)
            return in(l, rhs, c);
        // BETWEEN expects the right side to be a list with its lower and upper bound in the first
        // two places.
        if (c.op == PredicateOperator::between)
            return between(l, rhs[0], rhs[1], c);
        const Side& r = rhs.front();
        int lc = classOf(l), rc = classOf(r);
        // Text against number is settled without SQL, since SQLite's affinity rules could convert
        // one into the other and find them equal.
        bool mismatch = lc && rc && lc != rc;
        bool text = lc == 2 || rc == 2;
        PredicateOptions fold = text ? c.options : PredicateOptions{};
        // An explicit COLLATE overrides the collation declared on a column, so a NOCASE column
        // still compares exactly unless folding was asked for.
        const char* collate = text ? " COLLATE BINARY" : "";
        switch (c.op) {
        case PredicateOperator::equalTo:
        case PredicateOperator::notEqualTo: {
            bool eq = c.op == PredicateOperator::equalTo;
            if (mismatch)
                return eq ? "0" : "1";
            // At least one side is an expression here, as two constants went to decided. A nil on
            // the other side becomes a NULL test and binds nothing.
            const Side& key = l.isKey ? l : r;
            const Side& other = l.isKey ? r : l;
            if (!other.isKey && isNull(other.constant))
                return "(" + emit(key) + (eq ? " IS NULL)" : " IS NOT NULL)");
            std::string a = operand(l, fold);
            std::string b = operand(r, fold);
            // IS gives 0 or 1 even when a side is NULL, where "=" would give NULL, so equality
            // needs no guard.
            return "(" + a + (eq ? " IS " : " IS NOT ") + b + collate + ")";
        }
        case PredicateOperator::lessThan:
        case PredicateOperator::lessThanOrEqual:
        case PredicateOperator::greaterThan:
        case PredicateOperator::greaterThanOrEqual: {
            // Ordering against nil is false, whichever side it is on.
            if (mismatch || lc == 0 || rc == 0)
                return "0";
            const char* op = c.op == PredicateOperator::lessThan ? " < "
                : c.op == PredicateOperator::lessThanOrEqual ? " <= "
                : c.op == PredicateOperator::greaterThan ? " > " : " >= ";
            // One statement for each piece: C++ doesn't fix the order in which the operands of one
            // "+" expression are evaluated, and the pushes to the sink must follow the text.
            std::string guard = notNull(l);
            guard += notNull(r);
            std::string a = operand(l, fold);
            std::string b = operand(r, fold);
            return "(" + guard + a + op + b + collate + ")";
        }
        default: break;
        }
        // Text operators: false unless both sides are text.
        if (lc != 2 || rc != 2)
            return "0";
        std::string guard = notNull(l);
        guard += notNull(r);
        if (c.op == PredicateOperator::matches) {
            // A pattern is not folded, because changing its case can change its meaning, \S into
            // \s for instance. The options go to the matching function as flags instead.
            std::string a = operand(l, {});
            std::string b = operand(r, {});
            return "(" + guard + "mornex_matches(" + a + ", " + b + ", " + std::to_string(flags(c.options)) + "))";
        }
        std::string a = operand(l, c.options);
        std::string b = operand(r, c.options);
        switch (c.op) {
        case PredicateOperator::contains: return "(" + guard + "mornex_contains(" + a + ", " + b + "))";
        // instr returns the position of the first occurrence counted from 1, so 1 means that the
        // text starts with it.
        case PredicateOperator::beginsWith: return "(" + guard + "instr(" + a + ", " + b + ") = 1)";
        case PredicateOperator::endsWith: return "(" + guard + "mornex_endswith(" + a + ", " + b + "))";
        case PredicateOperator::like: return "(" + guard + "mornex_like(" + a + ", " + b + "))";
        default: return "0";
        }
    }

    // ANY / ALL over a to-many key path: EXISTS over the related records.
    std::string quantified(const PredicateComparison& c, const SqlScope& scope)
    {
        using K = PredicateExpression::Kind;
        const SqlScope* owner = &scope;
        if (c.lhs.kind != K::keyPath)
            throw Refused{};
        if (!c.lhs.operands.empty()) {
            if (c.lhs.operands.front().kind != K::variable)
                throw Refused{};
            owner = &scopeOf(c.lhs.operands.front(), scope);
        }
        auto parts = splitKeyPath(c.lhs.keyPath);
        auto r = related(*owner, parts.front());
        if (!r || parts.size() < 2)
            throw Refused{c.lhs.keyPath};
        std::string rest = joinKeyPath(parts, 1);
        if (rest.find('@') != std::string::npos)
            throw Refused{c.lhs.keyPath};
        PredicateComparison direct = c;
        direct.modifier = PredicateModifier::direct;
        Side element = column(r->scope, rest);
        // Compiled before the FROM text is built, although it stands after it. That is allowed
        // because relatedFrom pushes no bindings, so their order still matches the text.
        std::string condition = comparisonWith(direct, element, scope);
        std::string fromClause = relatedFrom(*owner, *r, parts.front());
        if (c.modifier == PredicateModifier::any)
            return "(EXISTS (SELECT 1" + fromClause + " AND " + condition + "))";
        // ALL holds when no related record fails the condition, so it is true for an empty
        // relationship, where ANY is false. The condition must not be NULL: NOT NULL is still
        // NULL, and the failing record would go unnoticed. The guards see to that.
        return "(NOT EXISTS (SELECT 1" + fromClause + " AND NOT " + condition + "))";
    }

    std::string between(const Side& l, const Side& lo, const Side& hi, const PredicateComparison& c)
    {
        int lc = classOf(l), loc = classOf(lo), hic = classOf(hi);
        // All three sides must be of one class. A nil bound or value, or a mix of text and
        // numbers, makes the range false.
        if (lc == 0 || loc == 0 || hic == 0 || lc != loc || lc != hic)
            return "0";
        bool text = lc == 2;
        PredicateOptions fold = text ? c.options : PredicateOptions{};
        const char* collate = text ? " COLLATE BINARY" : "";
        // The left side is written up to three times, and its bindings go in as often. For x + 3
        // BETWEEN 1 AND 9 the guard takes 3, then the lower test takes 3 and 1 and the upper test
        // 3 and 9, so the sink receives 3, 3, 1, 3, 9. Reordering these statements would shift
        // values to the wrong "?".
        std::string guard = notNull(l);
        guard += notNull(lo);
        guard += notNull(hi);
        std::string a = operand(l, fold);
        std::string low = operand(lo, fold);
        std::string a2 = operand(l, fold);
        std::string high = operand(hi, fold);
        return "(" + guard + a + " >= " + low + collate + " AND " + a2 + " <= " + high + collate + ")";
    }

    std::string in(const Side& l, const std::vector<Side>& rhs, const PredicateComparison& c)
    {
        if (!l.isKey)
            throw Refused{}; // a constant IN a list that reads the record
        // Elements that can never equal a value of the column's class are left out, so
        // SQLite's type affinity can't make "5" match 5 where memory wouldn't.
        std::vector<const Value*> items;
        for (const auto& s : rhs) {
            if (s.isKey)
                throw Refused{};
            // Nil elements are dropped too: in SQL a NULL in the list turns a miss into NULL
            // instead of false.
            if (!isNull(s.constant) && isNumericValue(s.constant) == l.numeric)
                items.push_back(&s.constant);
        }
        // Nothing comparable is left, or the list was empty, so no record can match.
        if (items.empty())
            return "0";
        PredicateOptions fold = l.numeric ? PredicateOptions{} : c.options;
        std::string out = "(" + notNull(l);
        out += operand(l, fold);
        std::vector<Value> values;
        values.reserve(items.size());
        for (const Value* item : items) {
            const auto* text = std::get_if<std::string>(item);
            values.push_back(text && fold.any() ? Value(foldPredicateText(*text, fold)) : *item);
        }
        // Long lists go in as one JSON array: SQLite caps the number of parameters.
        if (values.size() > longListSize) {
            if (auto json = jsonArray(values)) {
                sink_->push_back(std::move(*json));
                return out + " IN (SELECT value FROM json_each(?)))";
            }
        }
        out += " IN (";
        for (size_t i = 0; i < values.size(); ++i) {
            out += i ? ", ?" : "?";
            sink_->push_back(std::move(values[i]));
        }
        return out + "))";
    }

    static constexpr size_t longListSize = 200;

    // Accepts text that jsonArray can copy byte by byte. Control characters are turned down
    // because JSON wants them escaped and jsonArray escapes only the quote and the backslash.
    static bool isPlainUtf8(std::string_view s)
    {
        size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20)
                return false;
            // The lead byte gives the length of the character: 0xC3 shifted right by 5 is 6, so it
            // takes one more byte. Zero marks a byte that can't start a character, and a character
            // cut off by the end of the string fails as well.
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
            // Only the opening bracket is there before the first element, so a longer string means
            // that a comma is due.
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
                // JSON has no spelling for infinity or NaN. Finite values are written in the
                // shortest form that reads back the same.
                if (!std::isfinite(d))
                    return std::nullopt;
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, d);
                json.append(buf, r.ptr);
            }
        }
        return json + "]";
    }

    const SqlKeyPathResolver& resolver_;
    SqlScope root_;
    Date now_;
    // Counts aliases over the whole compilation, not for each scope, which is what keeps them
    // distinct.
    int subqueries_ = 0;
    // Where the next binding goes: `bindings` at the outermost level, a side's own list while
    // `into` runs.
    std::vector<Value>* sink_ = nullptr;
};

// Upper bound of the parser stack SQLite needs per level of what the compiler writes.
int expressionCost(const PredicateExpression& e)
{
    using K = PredicateExpression::Kind;
    int inner = 0;
    for (const auto& o : e.operands)
        inner = std::max(inner, expressionCost(o));
    switch (e.kind) {
    case K::constant:
    case K::variable:
        return 0;
    case K::aggregate:
        return inner;
    case K::keyPath:
        return inner + (e.keyPath.find('@') != std::string::npos ? 12 : 2);
    case K::subquery:
        return std::max(inner, sqlNestingCost(*e.predicate)) + 12;
    case K::function:
        return inner + 4;
    }
    return inner;
}

} // namespace

// Follows the shape of what Compiler writes, so a change to the nesting there needs a matching
// change here. It recurses with expressionCost through subqueries. "a + b * 2 > 1" costs 3 + 10 =
// 13, and 17 once it stands inside an AND.
int predicate_detail::sqlNestingCost(const Predicate& p)
{
    using K = Predicate::Kind;
    switch (p.kind()) {
    case K::comparison: {
        const auto& c = p.comparisonValue();
        int cost = 3 + std::max(expressionCost(c.lhs), expressionCost(c.rhs));
        return c.modifier == PredicateModifier::direct ? cost : cost + 12;
    }
    case K::notCompound: {
        const Predicate& child = p.subpredicates().front();
        // Skips the double NOT just as compile does, so a long chain of them adds no cost.
        if (child.kind() == K::notCompound)
            return sqlNestingCost(child.subpredicates().front());
        return 2 + sqlNestingCost(child);
    }
    case K::andCompound:
    case K::orCompound: {
        int cost = 0;
        for (const auto& c : p.subpredicates())
            cost = std::max(cost, sqlNestingCost(c));
        return cost + 4;
    }
    default:
        return 0;
    }
}

SqlWhere Predicate::compileToSQL(const std::string& entity, const SqlKeyPathResolver& resolver) const
{
    SqlWhere out;
    try {
        // Checked before compiling, so a predicate nested too deeply is refused here instead of
        // failing in SQLite's parser.
        if (sqlNestingCost(*this) > maxSqlNestingCost)
            throw Refused{};
        Compiler compiler(entity, resolver);
        out.whereClause = compiler.compile(*this);
        out.bindings = std::move(compiler.bindings);
        out.joins = std::move(compiler.joins);
        return out;
    } catch (const Refused& refused) {
        // The exchange lets only the first failure of this node through, so a predicate compiled
        // again and again is logged once.
        if (!node_->logged.exchange(true)) {
            std::string what = refused.key.empty() ? "Predicate does not compile, matches nothing"
                                                   : "Unknown key " + refused.key + " for " + entity + " in predicate";
            logProblem(what, format());
        }
    }
    // Bindings and joins are moved into the result only after a successful compile, so here they
    // are still empty and fit a clause without "?". Callers can tell a refusal from a genuine "0"
    // by `ok`.
    out.whereClause = "0";
    out.ok = false;
    return out;
}

} // namespace Plinth
