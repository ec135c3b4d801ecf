#pragma once

// Internal: the shared node behind a Predicate, and helpers the source files share.

#include "platform/Plinth/predicate/Predicate.h"

#include <atomic>
#include <map>

namespace Plinth {

struct Predicate::Node {
    Kind kind = Kind::truePredicate;
    PredicateComparison comparison;   // Kind comparison
    std::vector<Predicate> children;  // compounds
    std::string text;                 // Kind invalid: the text as given
    mutable std::atomic<bool> logged{false};
};

namespace predicate_detail {

// Name components joined by dots ("metadata.isRead"), or "self"; a component may be a
// collection operator ("enclosures.@count", "items.@sum.size").
bool isValidKeyPath(std::string_view keyPath);
bool isCollectionOperator(std::string_view component);
std::vector<std::string> splitKeyPath(const std::string& keyPath);
std::string joinKeyPath(const std::vector<std::string>& components, size_t from);
// Reserved words can't be key-path components unless escaped with '#'.
bool isReservedWord(std::string_view word);
// Built-in functions called as name(…); only now() runs.
bool isBuiltinFunction(std::string_view name);
// Shapes the parser and builders accept: aggregates only on the right of IN/BETWEEN
// (BETWEEN takes two elements), ANY/ALL only before a comparison.
bool validComparison(const PredicateComparison& c);
bool isArithmetic(const PredicateExpression& e);
// "&", "|", "^", "<<", ">>" and the one-operand "~".
bool isBitwise(const PredicateExpression& e);

// Seconds between 1970 and the 2001 reference date that CAST(…, "NSDate") counts from.
constexpr double referenceDateOffset = 978307200.0;

// Compiled SQL nests no deeper than SQLite's parser takes (its stack holds about 100
// entries; a right-nested AND level costs about three). The cost counts every level that
// becomes SQL nesting, with double negation folded as the compiler folds it.
constexpr int maxSqlNestingCost = 80;
// Levels of predicates and expressions inside each other, the comparison's own included.
int treeDepth(const Predicate& p);
int sqlNestingCost(const Predicate& p);

// Logs through the "Predicate" logger; lines cut to a readable length.
void logProblem(const std::string& what, std::string_view text);

// Comparison result of two non-null values of one class; nullopt when either is NULL
// or the classes differ (numeric vs text).
std::optional<int> compareValues(const Value& a, const Value& b, PredicateOptions options);
bool valuesEqual(const Value& a, const Value& b, PredicateOptions options);
bool isNumericValue(const Value& v);
double numericValue(const Value& v); // numeric values only; a Date as secondsSince1970

// LIKE with '*', '?' and '\' escapes over Unicode code points.
bool likeMatch(std::string_view text, std::string_view pattern);
bool endsWith(std::string_view text, std::string_view suffix);
// Whole-text regular-expression match with [c]/[d]; a pattern that doesn't compile, or a
// match that exceeds the step limit (catastrophic backtracking), answers false.
bool regexMatch(std::string_view text, std::string_view pattern, PredicateOptions options);

// Arithmetic as memory and SQL both do it: NULL or text operands give NULL, integers stay
// integers until they overflow, "/" is always real and NULL for a zero divisor, a Date
// plus or minus a number stays a Date. "**" and anything else: nullopt (doesn't run).
std::optional<Value> arithmetic(const std::string& op, const Value& a, const Value& b);
std::optional<Value> negate(const Value& a);
// Bitwise operators as memory and SQL both do them (see Predicate.h); `b` is ignored by "~".
Value bitwise(std::string_view op, const Value& a, const Value& b);
// mornex_bitwise(code, a, b) for compiled predicates.
int registerBitwiseFunction(sqlite3* db);
// CAST(value, "NSDate"): a number counts seconds since 2001, text is such a number or an
// ISO 8601 date-time; nullopt when it can't be read.
std::optional<Value> castToDate(const Value& v);
Date currentDate();

// Printing.
std::string printValue(const Value& v);
std::string printExpression(const PredicateExpression& e);
std::string printComparisonText(const PredicateComparison& c);

} // namespace predicate_detail
} // namespace Plinth
