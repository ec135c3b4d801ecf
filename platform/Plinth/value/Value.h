#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Plinth {

// A point in time, stored as seconds since 1970 (UTC).
struct Date {
    double secondsSince1970 = 0;
    auto operator<=>(const Date&) const = default;
};

// One attribute value as the store, predicates and fetch dictionaries see it.
// monostate is NULL.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Anything a predicate can be evaluated against in memory: answers the value at a key
// path ("title", "metadata.isRead"), NULL when absent.
class KeyValueSource {
public:
    virtual ~KeyValueSource() = default;
    virtual Value valueForKeyPath(const std::string& keyPath) const = 0;
};

} // namespace Plinth
