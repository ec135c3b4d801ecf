#include "platform/RARezeroridu/JSONCoding.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace RARezeroridu {

namespace {

thread_local const JSONDecoder* currentDecoder = nullptr;

constexpr double kReferenceDateOffset = 978307200.0;  // 2001-01-01T00:00:00Z in seconds since 1970

bool readDigits(const std::string& s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

Date fromSeconds(double seconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

double toSeconds(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

} // namespace

std::optional<Date> parseISO8601(const std::string& s) {
    int year, month, day, hour, minute, second;
    if (s.size() < 20) return std::nullopt;
    if (!readDigits(s, 0, 4, year) || s[4] != '-' || !readDigits(s, 5, 2, month) || s[7] != '-' ||
        !readDigits(s, 8, 2, day) || s[10] != 'T' || !readDigits(s, 11, 2, hour) || s[13] != ':' ||
        !readDigits(s, 14, 2, minute) || s[16] != ':' || !readDigits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    long offset = 0;
    std::size_t pos = 19;
    if (s[pos] == 'Z') {
        if (s.size() != pos + 1) return std::nullopt;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!readDigits(s, pos + 1, 2, oh)) return std::nullopt;
        std::size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        if (!readDigits(s, mpos, 2, om) || s.size() != mpos + 2 || oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (s[pos] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t t = timegm(&tm);
    if (tm.tm_mday != day) return std::nullopt;  // 31 February and the like
    return std::chrono::system_clock::from_time_t(t - offset);
}

std::string formatISO8601(Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

Date JSONDecoder::decodeDate(const nlohmann::json& value) const {
    switch (dateDecodingStrategy) {
    case DateCodingStrategy::iso8601: {
        if (!value.is_string())
            throw nlohmann::json::type_error::create(302, "Expected date string to be ISO8601-formatted.", &value);
        auto date = parseISO8601(value.get<std::string>());
        if (!date) throw nlohmann::json::other_error::create(501, "Expected date string to be ISO8601-formatted.", &value);
        return *date;
    }
    case DateCodingStrategy::secondsSince1970:
    case DateCodingStrategy::millisecondsSince1970:
    case DateCodingStrategy::secondsSinceReferenceDate: {
        if (!value.is_number()) throw nlohmann::json::type_error::create(302, "Expected a number for a date.", &value);
        double n = value.get<double>();
        if (dateDecodingStrategy == DateCodingStrategy::millisecondsSince1970) n /= 1000.0;
        if (dateDecodingStrategy == DateCodingStrategy::secondsSinceReferenceDate) n += kReferenceDateOffset;
        return fromSeconds(n);
    }
    }
    return {};
}

const JSONDecoder& JSONDecoder::current() {
    static const JSONDecoder defaultDecoder;
    return currentDecoder ? *currentDecoder : defaultDecoder;
}

JSONDecoder::Scope::Scope(const JSONDecoder& decoder) : previous_(currentDecoder) { currentDecoder = &decoder; }
JSONDecoder::Scope::~Scope() { currentDecoder = previous_; }

nlohmann::json JSONEncoder::encodeDate(Date date) const {
    switch (dateEncodingStrategy) {
    case DateCodingStrategy::iso8601: return formatISO8601(date);
    case DateCodingStrategy::secondsSince1970: return toSeconds(date);
    case DateCodingStrategy::millisecondsSince1970: return toSeconds(date) * 1000.0;
    case DateCodingStrategy::secondsSinceReferenceDate: return toSeconds(date) - kReferenceDateOffset;
    }
    return nullptr;
}

} // namespace RARezeroridu
