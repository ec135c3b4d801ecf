#pragma once

// Predicates over records: an immutable AST that parses and prints the predicate-format
// text smart folders exchange with the service, evaluates in memory against a
// KeyValueSource, and compiles to an SQL WHERE fragment with bound parameters only.
//
// Text that doesn't parse, and builders given a malformed key path, make an *invalid*
// predicate: it keeps the original text (format() gives it back), matches nothing in
// memory and compiles to "0". A key the SQL resolver refuses makes the whole predicate
// compile to "0" as well. Nothing from the input text ever reaches the SQL text: values
// become "?" with a binding, key paths become the resolver's column expressions.
//
// Semantics shared by memory and SQL (so a fetch and an in-memory check agree):
// - Numbers, Booleans and dates are one numeric class (a Date counts as its
//   secondsSince1970); text is the other. Values of different classes are never
//   equal and never ordered ("!=" is true for them).
// - "==" / "!=" treat NULL as a value: nil == nil is true, nil == 5 is false,
//   nil != 5 is true. "<", "<=", ">", ">=" with a NULL side are false.
// - CONTAINS, BEGINSWITH, ENDSWITH, LIKE are false unless both sides are text.
// - IN: false when the left side is NULL; NULL elements in the list never match.
// - [c] folds case, [d] strips diacritics (Unicode NFD, combining marks removed),
//   on any script; they affect text only. [n] compares the texts as they are.
// - LIKE: "*" any run of characters, "?" one character, "\" escapes the next one.
// - MATCHES: the whole text matches the regular expression; false unless both sides are
//   text. A match needing too many backtracking steps counts as no match.
// - BETWEEN {lo, hi}: lo <= x <= hi, false when any of them is NULL.
// - Arithmetic: NULL or text operands give NULL; "/" is real division, NULL by zero.
// - Bitwise "&", "|", "^", "<<", ">>", "~" work on 64-bit integers (a real or a date is
//   truncated toward zero); NULL, text, a value outside that range or a shift count outside
//   0…63 gives NULL.
// - ANY (SOME) / ALL / NONE over a to-many relationship ("ANY enclosures.type == …"):
//   ALL holds for none related; "@count", "@sum", "@avg", "@min", "@max" count and
//   aggregate the related values (@sum of none is 0, the others NULL).

#include "platform/Plinth/value/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Plinth {

// One argument of a format: "%@" takes a Value or a list (a list makes an aggregate,
// for IN), "%K" takes a text Value holding a key path, "%d"/"%i"/"%ld"/"%lld" and the
// unsigned "%u"/"%lu"/"%llu"/"%hu" take a Bool or an integer (printed as a number), "%c"
// a one-character text or an integer (its code), "%f" a number.
using PredicateArgument = std::variant<Value, std::vector<Value>>;

class Predicate;

// Left or right side of a comparison, or a part of one.
struct PredicateExpression {
    enum class Kind {
        keyPath,   // keyPath, read from the record, or from operands[0] when it has one
                   // ($x.title, SUBQUERY(…).@count); components may be "@count",
                   // "@sum", "@avg", "@min", "@max" ("enclosures.@count", "items.@sum.size")
        constant,  // constant (monostate is nil)
        aggregate, // operands: {1, 2, "a"}
        variable,  // name: $name
        function,  // name and operands: "+", "-", "*", "/", "**" (one operand: negation),
                   // "&", "|", "^", "<<", ">>", "~" (one operand),
                   // "now" and the other built-ins, "FUNCTION" (target, selector, args…),
                   // "CAST" (value, type), "INDEX" (collection, index; or name FIRST/LAST/SIZE
                   // in keyPath with one operand)
        subquery,  // SUBQUERY(operands[0], $name, *predicate)
    };
    Kind kind = Kind::constant;
    std::string keyPath;
    Value constant;
    std::string name;
    std::vector<PredicateExpression> operands;
    std::shared_ptr<const Predicate> predicate;

    static PredicateExpression key(std::string keyPath);
    static PredicateExpression value(Value v);
    static PredicateExpression list(std::vector<Value> values);
    static PredicateExpression list(std::vector<PredicateExpression> elements);
    static PredicateExpression variable(std::string name);
    static PredicateExpression function(std::string name, std::vector<PredicateExpression> operands);

    // True for a constant or an aggregate of constants.
    bool isConstantValue() const;
    bool operator==(const PredicateExpression& other) const;
};

enum class PredicateOperator {
    equalTo,            // ==  (also "=")
    notEqualTo,         // !=  (also "<>")
    lessThan,           // <
    lessThanOrEqual,    // <=  (also "=<")
    greaterThan,        // >
    greaterThanOrEqual, // >=  (also "=>")
    in,                 // IN  (right side an aggregate)
    contains,           // CONTAINS
    beginsWith,         // BEGINSWITH
    endsWith,           // ENDSWITH
    like,               // LIKE
    matches,            // MATCHES (regular expression, whole text)
    between,            // BETWEEN (right side an aggregate of two)
};

// ANY/SOME and ALL in front of a comparison whose left side is a collection. NONE reads
// as NOT ANY.
enum class PredicateModifier { direct, any, all };

// Comparison options, printed after the operator in this order: [c], [d], [n], [cdn], ….
struct PredicateOptions {
    bool caseInsensitive = false;      // c
    bool diacriticInsensitive = false; // d
    bool normalized = false;           // n: the texts are folded already, so they compare as
                                       // they are; it supersedes c and d
    bool any() const { return caseInsensitive || diacriticInsensitive || normalized; }
    // The folding a comparison does.
    PredicateOptions folding() const { return normalized ? PredicateOptions{} : *this; }
    bool operator==(const PredicateOptions&) const = default;
};

struct PredicateComparison {
    PredicateExpression lhs;
    PredicateOperator op = PredicateOperator::equalTo;
    PredicateOptions options;
    PredicateExpression rhs;
    PredicateModifier modifier = PredicateModifier::direct;
    bool operator==(const PredicateComparison&) const = default;
};

// In-memory records with to-many relationships answer them here too, so ANY/ALL,
// SUBQUERY and the collection operators see the related records.
class ToManySource {
public:
    virtual ~ToManySource() = default;
    // The records related through `relationship`, or nullopt when it names no to-many
    // relationship of this record.
    virtual std::optional<std::vector<std::shared_ptr<const KeyValueSource>>>
    relatedSources(const std::string& relationship) const = 0;
};

// A column the SQL compiler may use for one key path of one entity.
struct SqlColumn {
    enum class Kind { integer, real, boolean, text, date };
    // SQL expression of the column, e.g. "t0.title" or "m.isRead". Written by the
    // resolver from its own schema, never from predicate input.
    std::string expression;
    // JOIN clauses this column needs, in dependency order, e.g.
    // {"LEFT JOIN ArticleLocalMeta m ON m.id = t0.metadata"}.
    std::vector<std::string> joins;
    // Stored class: integer, real, boolean and date columns are numeric (a date is
    // stored as REAL seconds since 1970); text columns hold text. NULL is allowed in any.
    Kind kind = Kind::text;
};

// Whitelist of entities and key paths: answers the column of a key path of an entity,
// or nullopt to refuse it. The data model implements it from its entity descriptions.
// "self" stands for the record itself (its row id, kind integer).
// Expressions and joins name the entity's own row "t0" (the compiler renames it inside
// correlated subqueries).
class SqlKeyPathResolver {
public:
    virtual ~SqlKeyPathResolver() = default;
    virtual std::optional<SqlColumn> resolve(const std::string& entity,
                                             const std::string& keyPath) const = 0;
    // A to-many relationship of the entity (one key, no dots): the related entity, its
    // table and the column there that holds this row's id (both as SQL identifiers).
    struct ToMany {
        std::string destinationEntity;
        std::string table;
        std::string foreignKeyColumn;
    };
    virtual std::optional<ToMany> resolveToMany(const std::string& entity, const std::string& relationship) const
    {
        (void)entity;
        (void)relationship;
        return std::nullopt;
    }
};

// A compiled WHERE fragment: "?" placeholders in order, one binding each (bind them with
// bindSqlValue), and the joins the columns need, without duplicates, in first-use order.
struct SqlWhere {
    std::string whereClause = "1";
    std::vector<Value> bindings;
    std::vector<std::string> joins;
    // false when the predicate was invalid or named a refused key: whereClause is "0".
    bool ok = true;
};

class Predicate {
public:
    enum class Kind { truePredicate, falsePredicate, comparison, andCompound, orCompound, notCompound, invalid };

    // TRUEPREDICATE.
    Predicate();

    // Parses predicate-format text with optional format arguments. Never throws, never
    // crashes; text it can't read (or too few/wrong arguments, predicates and expressions
    // nested more than maxNestingDepth levels, or deeper than its SQL could be) gives an invalid predicate holding
    // the text, logged once. Constructs that don't run on records (FUNCTION, built-ins
    // other than now(), unsubstituted variables, indexes, CAST to other types) parse and
    // print, but the predicate matches nothing and never reaches SQL.
    static Predicate parse(std::string_view text, const std::vector<PredicateArgument>& args = {});
    static constexpr int maxNestingDepth = 64;

    // Builders. A malformed key path (not name components joined by dots, or "self")
    // gives an invalid predicate.
    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(const std::string& keyPath, PredicateOperator op, Value value,
                                PredicateOptions options = {});
    static Predicate comparison(const std::string& keyPath, PredicateOperator op, std::vector<Value> values,
                                PredicateOptions options = {});
    static Predicate comparison(PredicateComparison c);
    // Compounds. An empty AND is TRUEPREDICATE, an empty OR FALSEPREDICATE; a compound
    // with an invalid member is invalid (so NOT of bad text never matches everything).
    static Predicate andPredicate(std::vector<Predicate> subpredicates);
    static Predicate orPredicate(std::vector<Predicate> subpredicates);
    static Predicate notPredicate(Predicate subpredicate);

    Kind kind() const;
    bool isValid() const;
    // Kind comparison only.
    const PredicateComparison& comparisonValue() const;
    // Compound kinds only (NOT has one).
    const std::vector<Predicate>& subpredicates() const;

    // The format text: `title CONTAINS[cd] "apple" AND (folderID == "9" OR feedID == 3)`.
    // For an invalid predicate, the original text. parse(format()) prints the same again.
    std::string format() const;

    // In-memory match. Invalid predicates, and those using a construct that doesn't run,
    // answer false. The second form also answers false when the predicate doesn't compile
    // for the entity (a key path the resolver refuses).
    bool evaluate(const KeyValueSource& source) const;
    bool evaluate(const KeyValueSource& source, const std::string& entity,
                  const SqlKeyPathResolver& resolver) const;

    // WHERE fragment for the entity; see SqlWhere. Runs mornex_fold/mornex_like/
    // mornex_endswith/mornex_matches, so the connection needs registerPredicateFunctions().
    // now() is bound as the time of the call. Double negation folds away.
    SqlWhere compileToSQL(const std::string& entity, const SqlKeyPathResolver& resolver) const;

    // This predicate when it compiles for the entity (the resolver knows every key path it
    // names, every construct runs); otherwise an invalid predicate keeping its text.
    Predicate restrictedTo(const std::string& entity, const SqlKeyPathResolver& resolver) const;

    // Every key path the predicate names on the record itself, in order of appearance,
    // without duplicates.
    std::vector<std::string> keyPaths() const;

    // A copy with each free $VARIABLE that `values` names replaced by its value.
    Predicate withSubstitutionVariables(const std::map<std::string, Value>& values) const;

    // A new predicate with each comparison replaced by fn's answer (nullopt keeps it).
    // Compounds are rebuilt around the replacements; other nodes stay as they are.
    Predicate rewriteComparisons(
        const std::function<std::optional<Predicate>(const PredicateComparison&)>& fn) const;

    // Structural equality (invalid ones compare by their text).
    bool operator==(const Predicate& other) const;

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> node);
    static Predicate compound(Kind kind, std::vector<Predicate> subpredicates, Predicate whenEmpty);
    Predicate rewriteChildren(const std::function<Predicate(const Predicate&)>& fn) const;
    Predicate invalidKeeping(const std::string& why) const;
    std::shared_ptr<const Node> node_;
};

// Folds text as [c]/[d] comparisons do (the same function backs mornex_fold in SQL).
std::string foldPredicateText(std::string_view text, PredicateOptions options);

// Registers mornex_fold(text, flags), mornex_like(text, pattern), mornex_endswith(text,
// suffix), mornex_matches(text, pattern, flags) and mornex_bitwise(code, a, b) on a
// connection. Call once per connection.
// Answers the SQLite result code.
int registerPredicateFunctions(sqlite3* db);

// Binds one Value the way compiled predicates expect: NULL, Bool as 0/1, integers,
// doubles, text (with its full length), Date as REAL seconds since 1970.
int bindSqlValue(sqlite3_stmt* statement, int index, const Value& value);

} // namespace Plinth
