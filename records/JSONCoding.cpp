#include "records/JSONCoding.h"

#include "platform/RARezeroridu/JSONCoding.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace mornex {

namespace {

constexpr double kReferenceDateSince1970 = 978307200.0; // 2001-01-01 00:00:00 UTC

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
    const auto seconds = RARezeroridu::parseISO8601Seconds(s);
    if (!seconds) return std::nullopt;
    return Plinth::Date{static_cast<double>(*seconds)};
}

std::string formatISO8601(Plinth::Date date) {
    return RARezeroridu::formatISO8601Seconds(static_cast<std::int64_t>(std::floor(date.secondsSince1970)));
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

void Reader::dropNested(std::size_t count, std::size_t limit) {
    if (count == 0)
        return;
    if (dropped_ == 0)
        firstDropPath_ = pathText();
    dropped_ += count;
    dropLimit_ = limit;
}

void Reader::logDropped() const {
    if (dropped_ == 0)
        return;
    static const VIZidivuviv::HVLogger logger("[Records]", "Records");
    logger.warning("Dropped " + std::to_string(dropped_) + " nodes (with all they hold) nested deeper than " + std::to_string(dropLimit_) +
                   " levels in " + std::string(root_) + ", the first at \"" + firstDropPath_ + "\"");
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
    } catch (const nlohmann::json::exception& e) {
        throw makeError("Could not read " + std::string(recordName) + ": the data is not valid JSON (" + e.what() + ").",
                        kDecodingNotJSON);
    }
}

} // namespace coding

} // namespace mornex
