#pragma once

#include "platform/Plinth/value/Value.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Plinth::jsonread {

using JSON = nlohmann::json;

// Lenient readers for the service's dictionaries: a missing key, null or a value of the
// wrong kind reads as nothing. Integers also read from decimal text and from true (1).
const JSON* member(const JSON& object, const char* key);
std::optional<std::int64_t> int64(const JSON& object, const char* key);
std::optional<double> number(const JSON& object, const char* key);
std::optional<bool> boolean(const JSON& object, const char* key);
std::optional<std::string> text(const JSON& object, const char* key);
// Text, or a number written in decimal (ids sent as numbers become text identifiers).
std::optional<std::string> textOrNumber(const JSON& object, const char* key);
// An ISO 8601 date-time text, or a number of seconds since 1970.
std::optional<Date> date(const JSON& object, const char* key);
std::optional<Date> parseISODate(const std::string& text);
std::vector<std::int64_t> int64List(const JSON& object, const char* key);
std::vector<std::string> textList(const JSON& object, const char* key);

// A URL the way records keep it: absolute text with a scheme, or nothing.
std::optional<std::string> validURL(const std::optional<std::string>& text);

// Reads the whole text as a signed 64-bit decimal integer (optional sign, digits only).
std::optional<std::int64_t> decimalInt64(const std::string& text);

// Optional value helpers for the record setters.
inline Value toValue(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
inline Value toValue(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }
inline Value toValue(const std::optional<double>& v) { return v ? Value(*v) : Value(); }
inline Value toValue(const std::optional<bool>& v) { return v ? Value(*v) : Value(); }
inline Value toValue(const std::optional<Date>& v) { return v ? Value(*v) : Value(); }

} // namespace Plinth::jsonread
