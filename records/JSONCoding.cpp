#include "records/JSONCoding.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <QString>
#include <QUrl>

#include <cstdio>

namespace mornex {

namespace {

constexpr double kReferenceDateSince1970 = 978307200.0; // 2001-01-01 00:00:00 UTC

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

const char* jsonTypeName(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "text";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a number";
    default: return "an unexpected value";
    }
}

} // namespace

std::optional<Plinth::Date> parseISO8601(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss then Z or +hh:mm / -hh:mm
    int year, month, day, hour, minute, second;
    if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    const std::string_view zone = s.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else {
        int oh, om;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) ||
            zone[3] != ':' || !digits(zone, 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return Plinth::Date{static_cast<double>(secs)};
}

std::string formatISO8601(Plinth::Date date) {
    const auto secs = static_cast<std::int64_t>(std::floor(date.secondsSince1970));
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buf;
}

bool isValidURL(std::string_view text) {
    if (text.empty())
        return false;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    return url.isValid();
}

namespace coding {

std::string Reader::pathText() const {
    std::string out;
    for (const auto& c : path_) {
        if (!out.empty() && c.front() != '[')
            out += '.';
        out += c;
    }
    return out.empty() ? "(top level)" : out;
}

void Reader::fail(long long code, const std::string& reason) const {
    std::string message = "Could not read " + std::string(root_) + ": ";
    if (!record_.empty())
        message += "in " + std::string(record_) + " ";
    message += "at \"" + pathText() + "\", " + reason + ".";
    throw makeError(message, code);
}

void failType(const Reader& r, const char* expected, const nlohmann::json& found) {
    r.fail(kDecodingCorrupt, std::string("expected ") + expected + " but found " + jsonTypeName(found));
}

bool decodeBool(const nlohmann::json& j, const Reader& r) {
    if (!j.is_boolean())
        failType(r, "a Boolean", j);
    return j.get<bool>();
}

std::int64_t decodeInt64(const nlohmann::json& j, const Reader& r) {
    if (j.is_number_integer() && !j.is_number_unsigned())
        return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            r.fail(kDecodingCorrupt, "the number " + std::to_string(u) + " does not fit a signed 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (j.is_number_float()) {
        const double f = j.get<double>();
        if (std::trunc(f) != f || f < -9223372036854775808.0 || f >= 9223372036854775808.0)
            r.fail(kDecodingCorrupt, "the number " + j.dump() + " is not a whole signed 64-bit integer");
        return static_cast<std::int64_t>(f);
    }
    failType(r, "an integer", j);
}

std::uint64_t decodeUInt64(const nlohmann::json& j, const Reader& r) {
    if (j.is_number_unsigned())
        return j.get<std::uint64_t>();
    if (j.is_number_integer()) {
        const auto i = j.get<std::int64_t>();
        if (i < 0)
            r.fail(kDecodingCorrupt, "the number " + std::to_string(i) + " is negative but the field is unsigned");
        return static_cast<std::uint64_t>(i);
    }
    if (j.is_number_float()) {
        const double f = j.get<double>();
        if (std::trunc(f) != f || f < 0 || f >= 18446744073709551616.0)
            r.fail(kDecodingCorrupt, "the number " + j.dump() + " is not a whole unsigned 64-bit integer");
        return static_cast<std::uint64_t>(f);
    }
    failType(r, "an unsigned integer", j);
}

double decodeDouble(const nlohmann::json& j, const Reader& r) {
    if (!j.is_number())
        failType(r, "a number", j);
    return j.get<double>();
}

std::string decodeString(const nlohmann::json& j, const Reader& r) {
    if (!j.is_string())
        failType(r, "text", j);
    return j.get<std::string>();
}

Plinth::Date decodeDate(const nlohmann::json& j, const Reader& r) {
    switch (r.dates()) {
    case DateStrategy::iso8601: {
        const std::string text = decodeString(j, r);
        if (auto d = parseISO8601(text))
            return *d;
        r.fail(kDecodingCorrupt, "the date \"" + text + "\" is not ISO 8601 date-time text such as 2024-04-01T00:00:00Z");
    }
    case DateStrategy::secondsSince1970:
        return Plinth::Date{decodeDouble(j, r)};
    case DateStrategy::millisecondsSince1970:
        return Plinth::Date{decodeDouble(j, r) / 1000.0};
    case DateStrategy::secondsSinceReferenceDate:
        return Plinth::Date{decodeDouble(j, r) + kReferenceDateSince1970};
    }
    r.fail(kDecodingCorrupt, "unknown date strategy");
}

nlohmann::ordered_json encodeDate(Plinth::Date d, DateStrategy dates) {
    switch (dates) {
    case DateStrategy::iso8601: return formatISO8601(d);
    case DateStrategy::secondsSince1970: return d.secondsSince1970;
    case DateStrategy::millisecondsSince1970: return d.secondsSince1970 * 1000.0;
    case DateStrategy::secondsSinceReferenceDate: return d.secondsSince1970 - kReferenceDateSince1970;
    }
    return formatISO8601(d);
}

void logDroppedURL(const Reader& r, const std::string& text) {
    static const VIZidivuviv::HVLogger logger("[Records]", "Records");
    logger.warning("Dropped an invalid URL \"" + text + "\" at \"" + r.pathText() + "\" of " +
                   std::string(r.currentRecord()));
}

nlohmann::json parseBytes(std::string_view bytes, std::string_view recordName) {
    try {
        return nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        throw makeError("Could not read " + std::string(recordName) + ": the data is not valid JSON (" + e.what() + ").",
                        kDecodingNotJSON);
    }
}

} // namespace coding

} // namespace mornex
