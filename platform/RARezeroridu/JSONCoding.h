#pragma once

#include "platform/VIZidivuviv/MornexError.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

namespace RARezeroridu {

using Date = std::chrono::system_clock::time_point;

// The decoding error (domain "Mornex"): what every failure of the JSON library inside a
// decode becomes, whatever its kind (syntax, a number too large for a double, a wrong type).
inline constexpr long long kJSONDecodingErrorCode = 3840;
mornex::MornexError jsonDecodingError(const std::exception& cause);

enum class DateCodingStrategy {
    iso8601,                 // "2024-04-01T00:00:00Z": whole seconds, a zone designator
    secondsSince1970,        // a JSON number
    millisecondsSince1970,   // a JSON number
    secondsSinceReferenceDate // a JSON number of seconds since 2001-01-01T00:00:00Z
};

// ISO 8601 internet date-time to the second: "YYYY-MM-DDTHH:MM:SS" then "Z" or "+hh:mm".
// Fractional seconds, leap seconds and impossible calendar days are refused.
std::optional<std::int64_t> parseISO8601Seconds(std::string_view text);  // seconds since 1970
// Days of `month` (1-12) in `year` of the Gregorian calendar.
unsigned daysInMonth(int year, int month);
std::string formatISO8601Seconds(std::int64_t secondsSince1970);        // always UTC, "Z"
std::optional<Date> parseISO8601(const std::string& text);
std::string formatISO8601(Date date);  // always UTC, "Z"

// How a reply is turned into values. Records decode dates through `decodeDate`, which
// follows the decoder in use; while a decoder decodes, `JSONDecoder::current()` is it.
struct JSONDecoder {
    DateCodingStrategy dateDecodingStrategy = DateCodingStrategy::iso8601;

    // Throws nlohmann::json::type_error / other_error when `value` is no date under the strategy.
    Date decodeDate(const nlohmann::json& value) const;

    // The decoder of the decode running on this thread, or the default one.
    static const JSONDecoder& current();

    // Makes `decoder` current on this thread for the lifetime of the scope.
    class Scope {
    public:
        explicit Scope(const JSONDecoder& decoder);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const JSONDecoder* previous_;
    };

    // Parses `bytes` and decodes a T, by the first of: a specialisation of JSONDecoding<T>;
    // `T::decode(json, decoder)`; `T::fromJSON(json, strategy)` whose strategy enumeration
    // lists the four date strategies in the order of DateCodingStrategy; `T::fromJSON(json)`; nlohmann's from_json
    // with this decoder current. Throws a MornexError: the type's own, or the decoding error.
    template <class T>
    T decode(const std::string& bytes) const {
        nlohmann::json json;
        try {
            json = nlohmann::json::parse(bytes);
        } catch (const nlohmann::json::exception& e) {
            throw jsonDecodingError(e);
        }
        return decodeValue<T>(json);
    }

    template <class T>
    T decodeValue(const nlohmann::json& json) const;

private:
    template <class T>
    T decodeValueUnchecked(const nlohmann::json& json) const;
};

template <class T>
struct JSONDecoding;  // specialise with `static T decode(const nlohmann::json&, const JSONDecoder&)`

namespace detail {
template <class F>
struct SecondParameter {};
template <class R, class A, class B>
struct SecondParameter<R (*)(A, B)> {
    using type = std::decay_t<B>;
};
template <class T>
concept FromJSONWithStrategy = requires {
    typename SecondParameter<decltype(&T::fromJSON)>::type;
    requires std::is_enum_v<typename SecondParameter<decltype(&T::fromJSON)>::type>;
};
} // namespace detail

template <class T>
T JSONDecoder::decodeValue(const nlohmann::json& json) const {
    try {
        return decodeValueUnchecked<T>(json);
    } catch (const nlohmann::json::exception& e) {
        throw jsonDecodingError(e);
    }
}

template <class T>
T JSONDecoder::decodeValueUnchecked(const nlohmann::json& json) const {
    Scope scope(*this);
    if constexpr (requires { JSONDecoding<T>::decode(json, *this); }) {
        return JSONDecoding<T>::decode(json, *this);
    } else if constexpr (requires { { T::decode(json, *this) } -> std::convertible_to<T>; }) {
        return T::decode(json, *this);
    } else if constexpr (detail::FromJSONWithStrategy<T>) {
        using Strategy = typename detail::SecondParameter<decltype(&T::fromJSON)>::type;
        return T::fromJSON(json, static_cast<Strategy>(dateDecodingStrategy));
    } else if constexpr (requires { { T::fromJSON(json) } -> std::convertible_to<T>; }) {
        return T::fromJSON(json);
    } else {
        return json.get<T>();
    }
}

struct JSONEncoder {
    DateCodingStrategy dateEncodingStrategy = DateCodingStrategy::iso8601;
    nlohmann::json encodeDate(Date date) const;
};

} // namespace RARezeroridu
