#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace RARezeroridu {

using Date = std::chrono::system_clock::time_point;

enum class DateCodingStrategy {
    iso8601,                 // "2024-04-01T00:00:00Z": whole seconds, a zone designator
    secondsSince1970,        // a JSON number
    millisecondsSince1970,   // a JSON number
    secondsSinceReferenceDate // a JSON number of seconds since 2001-01-01T00:00:00Z
};

// ISO 8601 internet date-time to the second: "YYYY-MM-DDTHH:MM:SS" then "Z" or "+hh:mm".
// Fractional seconds are refused.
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

    // Parses `bytes` and decodes a T: through `T::decode(json, decoder)` when T has one,
    // otherwise through nlohmann's from_json with this decoder current. Throws on failure.
    template <class T>
    T decode(const std::string& bytes) const {
        return decodeValue<T>(nlohmann::json::parse(bytes));
    }

    template <class T>
    T decodeValue(const nlohmann::json& json) const {
        Scope scope(*this);
        if constexpr (requires { { T::decode(json, *this) }; }) {
            return T::decode(json, *this);
        } else {
            return json.get<T>();
        }
    }
};

struct JSONEncoder {
    DateCodingStrategy dateEncodingStrategy = DateCodingStrategy::iso8601;
    nlohmann::json encodeDate(Date date) const;
};

} // namespace RARezeroridu
