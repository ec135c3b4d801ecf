#pragma once

#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/value/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class QString;

namespace Plinth {

// Optional attribute helpers shared by the record classes.
inline Value optionalValue(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
inline Value optionalValue(const std::optional<Date>& v) { return v ? Value(*v) : Value(); }
inline Value optionalValue(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }

// Text order as a file browser shows names: locale-aware, case-insensitive, digit runs by
// numeric value. Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view a, std::string_view b);
// The same order over keys made once per text, for sorting many texts.
QString localizedStandardKey(std::string_view text);
int compareLocalizedStandardKeys(const QString& a, const QString& b);

// A list of ids kept as JSON text ("[1,2]") in one column.
std::string encodeIDList(const std::vector<std::int64_t>& ids);
std::optional<std::vector<std::int64_t>> decodeIDList(const std::optional<std::string>& text);
std::string encodeTextList(const std::vector<std::string>& items);
std::vector<std::string> decodeTextList(const std::optional<std::string>& text);

// Members of `records` without a counterpart of the same key in `others` (feeds by feedID,
// folders by folderID), in their order.
template <class T, class Key>
std::vector<std::shared_ptr<T>> differenceByKey(const std::vector<std::shared_ptr<T>>& records,
                                               const std::vector<std::shared_ptr<T>>& others, Key key) {
    std::unordered_set<std::int64_t> keys;
    for (const auto& o : others)
        if (o) keys.insert(key(*o));
    std::vector<std::shared_ptr<T>> out;
    for (const auto& r : records)
        if (r && !keys.count(key(*r))) out.push_back(r);
    return out;
}

} // namespace Plinth
