#pragma once

// Internal: the shared node behind a Predicate, and helpers the source files share.

#include "platform/Plinth/predicate/Predicate.h"

#include <atomic>

namespace Plinth {

struct Predicate::Node {
    Kind kind = Kind::truePredicate;
    PredicateComparison comparison;   // Kind comparison
    std::vector<Predicate> children;  // compounds
    std::string text;                 // Kind invalid: the text as given
    mutable std::atomic<bool> logged{false};
};

namespace predicate_detail {

// Name components joined by dots ("metadata.isRead"), or "self".
bool isValidKeyPath(std::string_view keyPath);
// Reserved words can't be key-path components unless escaped with '#'.
bool isReservedWord(std::string_view word);
// Aggregates only as the right side of IN; IN takes an aggregate or one value.
bool validComparison(const PredicateComparison& c);

// Seconds between 1970 and the 2001 reference date that CAST(…, "NSDate") counts from.
constexpr double referenceDateOffset = 978307200.0;

// Logs through the "Predicate" logger; lines cut to a readable length.
void logProblem(const std::string& what, std::string_view text);

// Comparison result of two non-null values of one class; nullopt when either is NULL
// or the classes differ (numeric vs text).
std::optional<int> compareValues(const Value& a, const Value& b, PredicateOptions options);
bool valuesEqual(const Value& a, const Value& b, PredicateOptions options);
bool isNumericValue(const Value& v);

// LIKE with '*', '?' and '\' escapes over Unicode code points.
bool likeMatch(std::string_view text, std::string_view pattern);
bool endsWith(std::string_view text, std::string_view suffix);

} // namespace predicate_detail
} // namespace Plinth
