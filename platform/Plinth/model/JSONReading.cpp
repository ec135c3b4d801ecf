/*
 * Reads typed values out of parsed JSON as optionals, so that callers meet an empty result rather
 * than a type error. The keyed readers go through member(), which turns a non-object, a missing
 * key and null into one null pointer, and then test the value's kind before converting it.
 * decimalInt64, parseISODate and validURL work on plain text instead; the first two also serve the
 * keyed readers. Nothing is kept between calls.
 */
#include "platform/Plinth/model/JSONReading.h"

#include <QDateTime>
#include <QString>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace Plinth::jsonread {

// The result points into `object`, so it holds only while that object lives and is not changed.
const JSON* member(const JSON& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::int64_t> decimalInt64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a leading minus but no plus, so the plus is skipped here. The digit test
    // after it keeps "+-5" from reading as -5.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    }
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(begin, end, v);
    // Text such as "12a" stops short of the end, and a value beyond 64 bits sets the error code;
    // both read as nothing.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

std::optional<std::int64_t> int64(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            // Casting a larger unsigned value would make it negative, so it reads as nothing.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 3.0 reads as 3, while 3.5 reads as nothing. The bound lies just under 2^63 (about
        // 9.223e18), beyond which the cast is undefined.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (v->is_string()) return decimalInt64(v->get<std::string>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return std::nullopt;
}

std::optional<double> number(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<bool> boolean(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    return std::nullopt;
}

std::optional<std::string> text(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> textOrNumber(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // Fractional kinds are left out: 12.0 gives nothing here although int64() reads it as 12.
    if (v->is_number_integer()) {
        if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
        return std::to_string(v->get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<Date> parseISODate(const std::string& text) {
    // Text without a UTC offset is taken as local time by Qt. Milliseconds survive as a fraction:
    // 1500 ms becomes 1.5 seconds.
    QDateTime dt = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!dt.isValid()) return std::nullopt;
    return Date{static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0};
}

std::optional<Date> date(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number()) return Date{v->get<double>()};
    if (v->is_string()) return parseISODate(v->get<std::string>());
    return std::nullopt;
}

std::vector<std::int64_t> int64List(const JSON& object, const char* key) {
    std::vector<std::int64_t> out;
    const JSON* v = member(object, key);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v) {
        // int64() needs an object and a key, so each element is wrapped in one. [1, "2", null,
        // 2.5] gives 1 and 2; unreadable elements are dropped, so positions can shift.
        JSON wrap = {{"v", e}};
        if (auto i = int64(wrap, "v")) out.push_back(*i);
    }
    return out;
}

std::vector<std::string> textList(const JSON& object, const char* key) {
    std::vector<std::string> out;
    const JSON* v = member(object, key);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::optional<std::string> validURL(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const std::string& s = *text;
    auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // The part before the first colon must look like a scheme: "https" passes, while "1a" fails on
    // its first character and "/a" on the slash.
    for (std::size_t k = 0; k < colon; ++k) {
        char c = s[k];
        bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                  (k > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
    }
    // Whitespace is not trimmed, so even a trailing newline rejects the text.
    for (char c : s)
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') return std::nullopt;
    return s;
}

} // namespace Plinth::jsonread
