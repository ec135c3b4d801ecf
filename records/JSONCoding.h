#pragma once

// Strict JSON coding of the wire records.
//
// A record lists its fields once, in declaration order, with `fields()`; decoding and
// encoding walk that list. A member of type std::optional<T> is optional (a missing key
// and a JSON null both give absent, absent is left out when encoding); any other member
// is required (missing or null fails the record and everything that encloses it).
// Unknown keys are ignored. Integers are 64-bit and must be whole numbers that fit; an
// unsigned field refuses negatives. A value of the wrong JSON type fails, including a
// number where text is required and text where a number or Boolean is required.
// Failures throw mornex::MornexError naming the outermost record, the record and key
// that failed and the key path to it; no exception of the JSON library escapes.
// A record that nests itself declares `maxNesting`: lists of it deeper than that are
// dropped (and logged) instead of decoded, so hostile input never recurses without bound.

#include "platform/Plinth/value/Value.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace mornex {

// How dates travel in JSON.
enum class DateStrategy {
    iso8601,                   // "2024-04-01T00:00:00Z" or "...+02:00", whole seconds only
    secondsSince1970,          // a number
    millisecondsSince1970,     // a number
    secondsSinceReferenceDate, // a number of seconds since 2001-01-01 00:00:00 UTC
};

// Error codes of decoding failures (domain "Mornex").
inline constexpr long long kDecodingValueNotFound = 4865; // missing or null required key
inline constexpr long long kDecodingCorrupt = 4864;       // wrong type, range, date or text
inline constexpr long long kDecodingNotJSON = 3840;       // the bytes are not JSON, or the JSON library failed

// ISO 8601 internet date-time, to the second, with "Z" or a "+hh:mm" / "-hh:mm" offset.
std::optional<Plinth::Date> parseISO8601(std::string_view text);
// UTC, "yyyy-MM-ddTHH:mm:ssZ"; fractions of a second are dropped.
std::string formatISO8601(Plinth::Date date);

// True when `text` is a URI reference (absolute, or relative such as "/a.png") that a
// strict parser accepts: no spaces, no stray "%", no characters a URL may not hold, a
// valid host and port. The empty text is not a URL.
bool isValidURL(std::string_view text);
// An http(s) address of a plain host name whose path, query and fragment hold only characters
// that never need encoding: decided without a URL parser. True implies isValidURL; false
// says nothing.
bool isPlainWebAddress(std::string_view text);

// JSON text in which every byte sequence that is not well-formed UTF-8, and every escaped
// surrogate (\uD800 to \uDFFF) without its partner, stands replaced by U+FFFD: one broken
// text from a service must not make its whole reply unreadable. Returned as given (not
// copied) when there is nothing to replace.
std::string withInvalidUTF8Replaced(std::string json);

namespace coding {

enum class Rule {
    plain,
    // Text that is not a valid URL decodes as absent (and is logged) instead of failing:
    // a single bad link must not stop the whole change-set page.
    urlOrAbsent,
};

template <class R, class M>
struct Field {
    std::string_view key;  // JSON key
    std::string_view name; // field name, when it differs from the key
    M R::*member;
    Rule rule;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Rule rule = Rule::plain) {
    return {key, key, member, rule};
}
template <class R, class M>
constexpr Field<R, M> renamedField(std::string_view name, std::string_view key, M R::*member) {
    return {key, name, member, Rule::plain};
}

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using type = T; };
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using type = T; };
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type { using type = T; };

template <class T>
concept Record = requires { T::fields(); T::recordName; };
template <class T>
concept NestingRecord = Record<T> && requires { { T::maxNesting } -> std::convertible_to<std::size_t>; };

// How many levels of content nodes an article keeps.
inline constexpr std::size_t kMaxContentNesting = 64;

// State of one decoding: the strategy and the key path walked so far.
class Reader {
public:
    Reader(DateStrategy dates, std::string_view rootRecord) : dates_(dates), root_(rootRecord) {}

    DateStrategy dates() const { return dates_; }
    const std::string_view& currentRecord() const { return record_; }

    [[noreturn]] void fail(long long code, const std::string& reason) const;
    std::string pathText() const;

    // Levels of nesting records entered so far.
    std::size_t nesting() const { return nesting_; }
    // Notes `count` records left out below the current path for being nested too deep.
    void dropNested(std::size_t count, std::size_t limit);
    // Logs what was dropped, once per decoding.
    void logDropped() const;

    // Texts are moved out of the values decoded instead of copied: for values the caller
    // drops right after, which must not be const objects.
    void setTakesTexts(bool takes) { takesTexts_ = takes; }
    bool takesTexts() const { return takesTexts_; }

    // One key or index of the path to the value being decoded; the text of the path is only
    // made for a message. A key is held as a view: it must outlive the step.
    struct Step {
        Step(Reader& r, const char* key) : Step(r, std::string_view(key)) {}
        Step(Reader& r, std::string_view key) : reader(r) { r.path_.push_back({key, 0, false}); }
        Step(Reader& r, std::string&& key) = delete;
        Step(Reader& r, std::size_t index) : reader(r) { r.path_.push_back({{}, index, true}); }
        ~Step() { reader.path_.pop_back(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        Reader& reader;
    };
    struct InRecord {
        InRecord(Reader& r, std::string_view name) : reader(r), saved(r.record_) { r.record_ = name; }
        ~InRecord() { reader.record_ = saved; }
        InRecord(const InRecord&) = delete;
        InRecord& operator=(const InRecord&) = delete;
        Reader& reader;
        std::string_view saved;
    };
    struct Nest {
        explicit Nest(Reader& r) : reader(r) { ++r.nesting_; }
        ~Nest() { --reader.nesting_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
        Reader& reader;
    };

private:
    DateStrategy dates_;
    std::string_view root_;
    std::string_view record_;
    struct Component {
        std::string_view key;
        std::size_t index;
        bool isIndex;
    };
    std::vector<Component> path_;
    bool takesTexts_ = false;
    std::size_t nesting_ = 0;
    std::size_t dropped_ = 0;
    std::size_t dropLimit_ = 0;
    std::string firstDropPath_;
};

[[noreturn]] void failType(const Reader& r, const char* expected, const nlohmann::json& found);

bool decodeBool(const nlohmann::json& j, const Reader& r);
std::int64_t decodeInt64(const nlohmann::json& j, const Reader& r);
std::uint64_t decodeUInt64(const nlohmann::json& j, const Reader& r);
double decodeDouble(const nlohmann::json& j, const Reader& r);
std::string decodeString(const nlohmann::json& j, const Reader& r);
Plinth::Date decodeDate(const nlohmann::json& j, const Reader& r);
nlohmann::ordered_json encodeDate(Plinth::Date d, DateStrategy dates);
// Logs a URL text that was dropped, with the key path where it was found.
void logDroppedURL(const Reader& r, const std::string& text);

template <class T>
T decodeValue(const nlohmann::json& j, Reader& r);

// The JSON value of each of a record's fields, in the order of its fields (none when the key is
// missing), found in one walk over the object's keys, which are kept in order.
template <class T>
auto fieldValues(const nlohmann::json& object) {
    constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
    static const auto byKey = [] {
        std::array<std::pair<std::string_view, std::size_t>, count> keys{};
        std::size_t k = 0;
        std::apply([&](const auto&... f) { ((keys[k] = {f.key, k}, ++k), ...); }, T::fields());
        std::sort(keys.begin(), keys.end());
        return keys;
    }();
    std::array<const nlohmann::json*, count> values{};
    const auto& members = object.get_ref<const nlohmann::json::object_t&>();
    auto it = members.begin();
    std::size_t k = 0;
    while (it != members.end() && k < count) {
        const int order = std::string_view(it->first).compare(byKey[k].first);
        if (order < 0) {
            ++it;
        } else {
            if (order == 0) values[byKey[k].second] = &(it++)->second;
            ++k;
        }
    }
    return values;
}

template <class R, class M>
void decodeField(const nlohmann::json* it, Reader& r, R& record, const Field<R, M>& f) {
    const bool present = it && !it->is_null();
    if constexpr (IsOptional<M>::value) {
        using Inner = typename IsOptional<M>::type;
        if (!present) {
            record.*(f.member) = std::nullopt;
            return;
        }
        Reader::Step step(r, std::string_view(f.key));
        if constexpr (std::is_same_v<Inner, std::string>) {
            if (f.rule == Rule::urlOrAbsent) {
                std::string text = decodeString(*it, r);
                if (isValidURL(text)) {
                    record.*(f.member) = std::move(text);
                } else {
                    logDroppedURL(r, text);
                    record.*(f.member) = std::nullopt;
                }
                return;
            }
        }
        record.*(f.member) = decodeValue<Inner>(*it, r);
    } else {
        Reader::Step step(r, std::string_view(f.key));
        if (!it)
            r.fail(kDecodingValueNotFound, "the required key is missing");
        if (it->is_null())
            r.fail(kDecodingValueNotFound, "the required key is null");
        record.*(f.member) = decodeValue<M>(*it, r);
    }
}

template <class T>
T decodeValue(const nlohmann::json& j, Reader& r) {
    if constexpr (std::is_same_v<T, bool>) {
        return decodeBool(j, r);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return decodeInt64(j, r);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return decodeUInt64(j, r);
    } else if constexpr (std::is_same_v<T, double>) {
        return decodeDouble(j, r);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return decodeString(j, r);
    } else if constexpr (std::is_same_v<T, Plinth::Date>) {
        return decodeDate(j, r);
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array())
            failType(r, "an array", j);
        T out;
        if constexpr (NestingRecord<typename IsVector<T>::type>) {
            if (r.nesting() >= IsVector<T>::type::maxNesting) {
                r.dropNested(j.size(), IsVector<T>::type::maxNesting);
                return out;
            }
        }
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            Reader::Step step(r, i);
            out.push_back(decodeValue<typename IsVector<T>::type>(j[i], r));
        }
        return out;
    } else if constexpr (IsMap<T>::value) {
        if (!j.is_object())
            failType(r, "an object", j);
        T out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            Reader::Step step(r, std::string_view(it.key()));
            out.emplace(it.key(), decodeValue<typename IsMap<T>::type>(it.value(), r));
        }
        return out;
    } else {
        static_assert(Record<T>, "no JSON coding for this type");
        Reader::InRecord in(r, T::recordName);
        if (!j.is_object())
            failType(r, "an object", j);
        std::optional<Reader::Nest> nest;
        if constexpr (NestingRecord<T>)
            nest.emplace(r);
        T record{};
        const auto values = fieldValues<T>(j);
        std::size_t k = 0;
        std::apply([&](const auto&... f) { (decodeField(values[k++], r, record, f), ...); }, T::fields());
        return record;
    }
}

template <class T>
nlohmann::ordered_json encodeValue(const T& v, DateStrategy dates) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::string>) {
        return nlohmann::ordered_json(v);
    } else if constexpr (std::is_same_v<T, Plinth::Date>) {
        return encodeDate(v, dates);
    } else if constexpr (IsVector<T>::value) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& e : v)
            out.push_back(encodeValue(e, dates));
        return out;
    } else if constexpr (IsMap<T>::value) {
        auto out = nlohmann::ordered_json::object();
        for (const auto& [k, e] : v)
            out[k] = encodeValue(e, dates);
        return out;
    } else {
        static_assert(Record<T>, "no JSON coding for this type");
        auto out = nlohmann::ordered_json::object();
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fld) {
                    const auto& value = v.*(fld.member);
                    using M = std::decay_t<decltype(value)>;
                    if constexpr (IsOptional<M>::value) {
                        if (value)
                            out[std::string(fld.key)] = encodeValue(*value, dates);
                    } else {
                        out[std::string(fld.key)] = encodeValue(value, dates);
                    }
                };
                (one(f), ...);
            },
            T::fields());
        return out;
    }
}

template <class T>
T decodeRoot(const nlohmann::json& j, DateStrategy dates) {
    Reader r(dates, T::recordName);
    try {
        T record = decodeValue<T>(j, r);
        r.logDropped();
        return record;
    } catch (const nlohmann::json::exception& e) {
        r.fail(kDecodingNotJSON, e.what());
    }
}

nlohmann::json parseBytes(std::string_view bytes, std::string_view recordName);

} // namespace coding

// Decodes a record from the bytes of a JSON reply; throws MornexError.
template <class T>
T decode(std::string_view bytes, DateStrategy dates = DateStrategy::iso8601) {
    return T::fromJSON(coding::parseBytes(bytes, T::recordName), dates);
}

// The compact JSON text of a record.
template <class T>
std::string encode(const T& record, DateStrategy dates = DateStrategy::iso8601) {
    return record.toJSON(dates).dump();
}

} // namespace mornex
