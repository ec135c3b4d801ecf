/*
 * Keeps the header list of requests and responses and the text rules around them: Retry-After
 * values, status phrases and percent-encoding. Changes to the headers go through set, add or
 * remove, which compare names with equalsIgnoringCase and leave at most one entry per name.
 * retryAfterSeconds cuts a header value into pieces and hands each to retryAfterValue, which reads
 * plain digits itself and passes other text to httpDateSeconds. A date or wait that cannot be read
 * comes back as an empty optional, not as an exception.
 */
#include "platform/RARezeroridu/URLRequest.h"

#include "platform/RARezeroridu/JSONCoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

namespace RARezeroridu {

namespace {

int monthIndex(const char* name) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(name, months[i]) == 0) return i;
    return -1;
}

// An HTTP date in any of its three forms, as seconds since 1970 (UTC). A two-digit year is
// taken in the century that puts it at most 50 years after `currentYear`.
std::optional<std::int64_t> httpDateSeconds(const std::string& text, int currentYear) {
    std::tm t{};
    char month[4] = {};
    // The asctime form names no zone, so this preset lets it pass the shared GMT test below.
    char zone[4] = "GMT";
    int used = -1;
    int year = 0;
    const char* s = text.c_str();
    const char* comma = std::strchr(s, ',');
    // A comma after three characters means a short weekday; any other comma is taken for the RFC
    // 850 form. The weekday itself is not compared with the date.
    if (comma && comma - s == 3) {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        if (std::sscanf(comma + 1, " %2d %3s %4d %2d:%2d:%2d %3s%n", &t.tm_mday, month, &year, &t.tm_hour,
                        &t.tm_min, &t.tm_sec, zone, &used) != 7)
            return std::nullopt;
        s = comma + 1;
    } else if (comma) {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
        if (std::sscanf(comma + 1, " %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3s%n", &t.tm_mday, month, &year, &t.tm_hour,
                        &t.tm_min, &t.tm_sec, zone, &used) != 7)
            return std::nullopt;
        // Checked before the century is added: in 2026 a year read as -5 would become 1995 and
        // pass the later test.
        if (year < 0) return std::nullopt;
        year += currentYear / 100 * 100;
        // With currentYear 2026, 94 becomes 2094, is past 2076 and drops to 1994, while 30 stays
        // 2030.
        if (year > currentYear + 50) year -= 100;
        s = comma + 1;
    } else {
        // asctime: "Sun Nov  6 08:49:37 1994"
        char day[4] = {};
        if (std::sscanf(s, "%3s %3s %2d %2d:%2d:%2d %4d%n", day, month, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec,
                        &year, &used) != 7)
            return std::nullopt;
    }
    // Blanks may follow the date; anything else left over makes the test below refuse the text.
    for (s += used; *s == ' ' || *s == '\t'; ++s) {
    }
    // An unknown month gives -1, and the test below refuses it before daysInMonth is asked.
    t.tm_mon = monthIndex(month);
    t.tm_year = year - 1900;
    // %d takes a sign: a field read below zero was no field of digits.
    if (*s != '\0' || std::strcmp(zone, "GMT") != 0 || t.tm_mon < 0 || t.tm_mday < 1 || year < 0 ||
        static_cast<unsigned>(t.tm_mday) > daysInMonth(year, t.tm_mon + 1) || t.tm_hour < 0 || t.tm_hour > 23 ||
        t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60)
        return std::nullopt;
    // timegm reads the fields as UTC, whatever the local time zone. A second of 60 rolls over into
    // the next minute.
    return static_cast<std::int64_t>(timegm(&t));
}

std::string trimmed(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(value.substr(first, value.find_last_not_of(" \t") - first + 1));
}

// One value: delay-seconds or an HTTP date.
std::optional<double> retryAfterValue(const std::string& text, std::chrono::system_clock::time_point now) {
    // all_of is true for an empty range, so without this an empty value would read as a wait of 0.
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto digits = text.find_first_not_of('0');
        if (digits == std::string::npos) return 0.0;
        // Past about 31 years the exact number no longer matters.
        if (text.size() - digits > 9) return 1e9;
        // At most nine digits are left, which fit a long, so stol cannot throw.
        return static_cast<double>(std::stol(text.substr(digits)));
    }
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    std::tm nowUTC{};
    gmtime_r(&nowSeconds, &nowUTC);
    const auto at = httpDateSeconds(text, nowUTC.tm_year + 1900);
    if (!at) return std::nullopt;
    const double since1970 = std::chrono::duration<double>(now.time_since_epoch()).count();
    return std::max(0.0, static_cast<double>(*at) - since1970);
}

} // namespace

// "120, Sun, 06 Nov 1994 08:49:37 GMT" gives 120 from the first piece; "Sun" alone does not read,
// so the run grows to the end of the text and reads as a past date, 0. The result is 120.
std::optional<double> retryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now) {
    // Repeated fields arrive joined with ", ", and dates hold a comma of their own: each value
    // is the shortest run of pieces that reads. The longest wait asked for counts.
    std::optional<double> longest;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start, from = start;
        std::optional<double> read;
        do {
            end = value.find(',', from);
            read = retryAfterValue(trimmed(value.substr(start, end == std::string_view::npos ? end : end - start)), now);
            // When end is npos this wraps to 0, but the loop condition then stops before from is
            // used again.
            from = end + 1;
        } while (!read && end != std::string_view::npos);
        // A run that does not read even at full length ends the scan, and what was read before it
        // still counts: "120, soon" gives 120.
        if (!read) break;
        longest = std::max(longest.value_or(0.0), *read);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return longest;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Goes through add, so a name listed twice becomes one field with both values joined.
HTTPHeaders::HTTPHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) {
    for (const auto& [name, value] : fields) add(name, value);
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
}

bool HTTPHeaders::contains(std::string_view name) const { return value(name).has_value(); }

void HTTPHeaders::set(const std::string& name, const std::string& value) {
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return equalsIgnoringCase(f.first, name); });
    if (it == fields_.end()) {
        fields_.emplace_back(name, value);
        return;
    }
    // The stored name keeps its first spelling; only the value changes.
    it->second = value;
    fields_.erase(std::remove_if(std::next(it), fields_.end(), [&](const auto& f) { return equalsIgnoringCase(f.first, name); }),
                  fields_.end());
}

void HTTPHeaders::add(const std::string& name, const std::string& value) {
    for (auto& [n, v] : fields_) {
        if (equalsIgnoringCase(n, name)) {
            v += ", " + value;
            return;
        }
    }
    fields_.emplace_back(name, value);
}

void HTTPHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return equalsIgnoringCase(f.first, name); }),
                  fields_.end());
}

std::string localizedStringForStatusCode(long statusCode) {
    static const std::map<long, const char*> phrases = {
        {100, "continue"},
        {101, "switching protocols"},
        {200, "no error"},
        {201, "created"},
        {202, "accepted"},
        {203, "non-authoritative information"},
        {204, "no content"},
        {205, "reset content"},
        {206, "partial content"},
        {300, "multiple choices"},
        {301, "moved permanently"},
        {302, "found"},
        {303, "see other"},
        {304, "not modified"},
        {305, "needs proxy"},
        {307, "temporarily redirected"},
        {400, "bad request"},
        {401, "unauthorized"},
        {402, "payment required"},
        {403, "forbidden"},
        {404, "not found"},
        {405, "method not allowed"},
        {406, "unacceptable"},
        {407, "proxy authentication required"},
        {408, "request timed out"},
        {409, "conflict"},
        {410, "no longer exists"},
        {411, "length required"},
        {412, "precondition failed"},
        {413, "request too large"},
        {414, "requested URL too long"},
        {415, "unsupported media type"},
        {416, "requested range not satisfiable"},
        {417, "expectation failed"},
        {500, "internal server error"},
        {501, "unimplemented"},
        {502, "bad gateway"},
        {503, "service unavailable"},
        {504, "gateway timed out"},
        {505, "unsupported version"},
    };
    // Exact codes win over the ranges: 404 gives "not found", 418 falls to "client error", and a
    // code outside 100 to 599 ends at "server error".
    if (auto it = phrases.find(statusCode); it != phrases.end()) return it->second;
    if (statusCode >= 100 && statusCode < 200) return "informational";
    if (statusCode >= 200 && statusCode < 300) return "success";
    if (statusCode >= 300 && statusCode < 400) return "redirected";
    if (statusCode >= 400 && statusCode < 500) return "client error";
    if (statusCode >= 500 && statusCode < 600) return "server error";
    return "server error";
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // unsigned char keeps c >> 4 between 0 and 15 for bytes above 0x7F; "é" in UTF-8 becomes
    // "%C3%A9".
    for (unsigned char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // A zero byte is encoded even when keep holds one. "%" is encoded too unless kept, so
        // encoding twice turns a space into "%2520".
        if (alnum || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

} // namespace RARezeroridu
