/*
 * Converts dates between JSON values and time points, and keeps track of which decoder is active
 * on each thread. Text dates pass through whole seconds since 1970, using calendar arithmetic of
 * its own, so neither the time zone nor the locale of the machine plays a part. Numeric dates pass
 * through a double and keep their fractions. Failures to decode a date leave here as exceptions of
 * the JSON library, which the decoder's templates turn into the decoding error.
 */
#include "platform/RARezeroridu/JSONCoding.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace RARezeroridu {

namespace {

// Null while no scope is open on this thread. It is per thread, so decodes running in parallel do
// not see each other's strategy.
thread_local const JSONDecoder* currentDecoder = nullptr;

constexpr double kReferenceDateOffset = 978307200.0;  // 2001-01-01T00:00:00Z in seconds since 1970

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so
// the leap day comes last and month lengths follow one formula. For 2024-04-01: era 5, year of era
// 24, day of year 31, day of era 8797, giving 730485 + 8797 - 719468 = 19814.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; `yoe`
    // then stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: 19814 gives era 5, day of era 8797, year of era 24, day of year
// 31, and so 2024-04-01.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the extra one.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Reads exactly `count` ASCII digits, with no sign or space accepted. On failure `out` may be
// unset or hold a partial number, so callers must not use it.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

Date fromSeconds(double seconds) {
    // The cast cuts off whatever is finer than the clock's tick.
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

double toSeconds(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

} // namespace

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1 to 12, as it indexes the table unchecked.
    return month == 2 && leap ? 29 : days[month - 1];
}

std::optional<std::int64_t> parseISO8601Seconds(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss then Z or +hh:mm / -hh:mm
    int year, month, day, hour, minute, second;
    // The length test comes first, so the fixed positions read after it exist. 20 is the shortest
    // form, the one ending in "Z".
    if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth() uses it as an index.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    // The zone must be all that remains, so a fraction such as ".5Z" is refused here.
    const std::string_view zone = s.substr(19);
    if (zone != "Z") {
        int oh, om;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || zone[3] != ':' ||
            !digits(zone, 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time is ahead of UTC for a positive offset, so the offset is subtracted:
    // 2024-04-01T02:00:00+02:00 gives 19814 * 86400 + 7200 - 7200 = 1711929600.
    return days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
}

std::string formatISO8601Seconds(std::int64_t secs) {
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    // Times before 1970 leave a negative remainder; a day is borrowed to make it a time of day. -1
    // becomes day -1 and 86399 seconds, printed as 1969-12-31T23:59:59Z.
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

std::optional<Date> parseISO8601(const std::string& s) {
    const auto seconds = parseISO8601Seconds(s);
    if (!seconds) return std::nullopt;
    return Date(std::chrono::seconds(*seconds));
}

std::string formatISO8601(Date date) {
    // Rounds down, not toward zero, so half a second before 1970 prints as 23:59:59 of the day
    // before.
    return formatISO8601Seconds(std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count());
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
        // Brings both other units to seconds since 1970: 1500 milliseconds become 1.5, and 0 on
        // the reference scale becomes 978307200.
        if (dateDecodingStrategy == DateCodingStrategy::millisecondsSince1970) n /= 1000.0;
        if (dateDecodingStrategy == DateCodingStrategy::secondsSinceReferenceDate) n += kReferenceDateOffset;
        return fromSeconds(n);
    }
    }
    return {};
}

mornex::MornexError jsonDecodingError(const std::exception& cause) {
    return mornex::MornexError(mornex::kMornexErrorDomain, kJSONDecodingErrorCode,
                               std::string("The data couldn't be read because it isn't in the correct format. (") +
                                   cause.what() + ")");
}

const JSONDecoder& JSONDecoder::current() {
    // Built on first use and shared by all threads; it is const, with the ISO 8601 strategy.
    static const JSONDecoder defaultDecoder;
    return currentDecoder ? *currentDecoder : defaultDecoder;
}

// Remembers the decoder that was current, so nested decodes restore it in reverse order. Only the
// address is kept: `decoder` must outlive the scope, and the scope must end on the thread that
// opened it.
JSONDecoder::Scope::Scope(const JSONDecoder& decoder) : previous_(currentDecoder) { currentDecoder = &decoder; }
JSONDecoder::Scope::~Scope() { currentDecoder = previous_; }

nlohmann::json JSONEncoder::encodeDate(Date date) const {
    switch (dateEncodingStrategy) {
    // Text keeps whole seconds only; the numeric strategies below keep the fraction.
    case DateCodingStrategy::iso8601: return formatISO8601(date);
    case DateCodingStrategy::secondsSince1970: return toSeconds(date);
    case DateCodingStrategy::millisecondsSince1970: return toSeconds(date) * 1000.0;
    case DateCodingStrategy::secondsSinceReferenceDate: return toSeconds(date) - kReferenceDateOffset;
    }
    return nullptr;
}

} // namespace RARezeroridu
