/*
 * Turns JSON into typed values and back, with errors that say where in the document the trouble
 * lies. Raw bytes can have broken UTF-8 and unpaired surrogate escapes replaced, and parseBytes()
 * makes a document of them. The decode functions then check one node at a time, using the Reader
 * for the path, the date strategy and whether texts may be moved out. A mismatch ends in
 * Reader::fail(), which throws. URL checks and the count of dropped nodes stand beside this path,
 * and dropped items are logged instead of thrown.
 */
#include "records/JSONCoding.h"

#include "platform/RARezeroridu/JSONCoding.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/JSONText.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mornex {

namespace {

// The 31 years from 1970 to 2001 hold 8 leap days: 11,323 days of 86,400 seconds.
constexpr double kReferenceDateSince1970 = 978307200.0; // 2001-01-01 00:00:00 UTC

// Words the found type for error messages. The parser's signed and unsigned integers are one kind
// to the reader of a message, so they share a text.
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
    // Rounds down, not towards zero, so times before 1970 fall in the right second: -0.5 becomes
    // -1, the last second of 1969. Fractions are lost, so a date of 1.9 comes back as 1.
    return RARezeroridu::formatISO8601Seconds(static_cast<std::int64_t>(std::floor(date.secondsSince1970)));
}

namespace {

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A host of letter-digit-hyphen labels ending in one that starts with a letter (so never an
// address), without punycode, which only a full parser can check.
bool isPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        // An empty label covers a leading dot, two dots in a row and a trailing dot.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label)
            if (!isAlnum(c) && c != '-') return false;
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "XN--" is caught as
        // well as "xn--".
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
            label[3] == '-')
            return false;
        if (dot == std::string_view::npos) return !(label.front() >= '0' && label.front() <= '9');
        start = dot + 1;
    }
}

} // namespace

// A quick test that may refuse valid addresses but is meant to accept just the ordinary ones. A
// false result means "not plain", not "invalid": a port, user information, a capitalised scheme or
// a non-ASCII character all give false here and are left to isValidURL() and its full parser.
bool isPlainWebAddress(std::string_view text) {
    std::size_t i;
    if (text.starts_with("https://")) i = 8;
    else if (text.starts_with("http://")) i = 7;
    else return false;
    const std::size_t hostEnd = std::min(text.find_first_of("/?#", i), text.size());
    if (!isPlainHost(text.substr(i, hostEnd - i))) return false;
    bool fragment = false;
    for (i = hostEnd; i < text.size(); ++i) {
        const char c = text[i];
        // strchr() also finds the terminating zero of its list, so a zero byte has to be ruled out
        // first.
        if (isAlnum(c) || (c != '\0' && std::strchr("-._~!$&'()*+,;=:@/?", c))) continue;
        // A percent sign needs two hex digits inside the text. "%4" at the very end fails the
        // length test, while "%41" is accepted and the two digits are skipped here, the sign
        // itself by the loop.
        if (c == '%' && i + 2 < text.size() && VIZidivuviv::hexDigitValue(text[i + 1]) >= 0 &&
            VIZidivuviv::hexDigitValue(text[i + 2]) >= 0) {
            i += 2;
            continue;
        }
        // The first # opens the fragment; a second one is not allowed to stand unescaped.
        if (c == '#' && !fragment) {
            fragment = true;
            continue;
        }
        return false;
    }
    return true;
}

bool isValidURL(std::string_view text) {
    if (text.empty())
        return false;
    // Most links in articles are plain web addresses: QUrl is only asked about the rest.
    if (isPlainWebAddress(text))
        return true;
    // Strict mode makes QUrl refuse malformed text instead of repairing it, so the answer concerns
    // the text as given.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    return url.isValid();
}

namespace {

// Length of the well-formed UTF-8 sequence at `i` (its lead byte at 0x80 or above), or the
// negated length of its longest well-formed start: the bytes one U+FFFD stands for.
int utf8Sequence(const std::string& s, std::size_t i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Some lead bytes narrow the second byte: 0xE0 and 0xF0 would otherwise allow overlong
        // forms, 0xED surrogates, and 0xF4 values above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A continuation byte without a lead, 0xC0, 0xC1 and 0xF5 upwards cannot start a sequence,
        // so that one byte is replaced alone.
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + k >= s.size()) return -k;
        const unsigned char b = byte(i + k);
        // The offending byte is not counted and is read afresh. E2 82 41 gives -2: the first two
        // bytes become one U+FFFD and the "A" survives.
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return -k;
    }
    return length;
}

// True when none of the 8 bytes at `p` is above 0x7F or a backslash: bytes that change
// nothing here, skipped a word at a time.
bool plainASCII(const char* p) {
    std::uint64_t w;
    // Copying the bytes avoids reading a word from an address that may not be aligned for it.
    std::memcpy(&w, p, sizeof w);
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // The XOR turns a backslash byte into zero, and hasZero() is nonzero exactly when some byte is
    // zero. The other half catches bytes with the top bit set.
    return ((w & highs) | hasZero(w ^ (ones * '\\'))) == 0;
}

} // namespace

std::string withInvalidUTF8Replaced(std::string json) {
    // Nothing is copied until the first replacement: most replies have none.
    std::string out;
    bool copying = false;
    std::size_t kept = 0;  // bytes of `json` before `i` already in `out`, while copying
    const auto replace = [&](std::size_t at, std::size_t length, const char* with) {
        if (!copying) {
            copying = true;
            out.reserve(json.size() + 64);
            kept = 0;
        }
        // Copies the untouched run before the damage, then the substitute. For the bytes 61 FF 62
        // this appends "a" and U+FFFD and sets kept to 2; the "b" follows with the final append.
        out.append(json, kept, at - kept);
        out += with;
        kept = at + length;
    };
    // A backslash stands only in texts in JSON, so escapes are read wherever one stands: one
    // outside a text leaves the reply unreadable whatever follows it.
    std::size_t i = 0;
    const std::size_t n = json.size();
    while (i < n) {
        // The length test keeps the eight-byte read inside the string; the last bytes are taken
        // one at a time.
        if (i + 8 <= n && plainASCII(json.data() + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(json[i]);
        if (c >= 0x80) {
            const int length = utf8Sequence(json, i);
            if (length > 0) {
                i += static_cast<std::size_t>(length);
            } else {
                replace(i, static_cast<std::size_t>(-length), "\xEF\xBF\xBD");
                i += static_cast<std::size_t>(-length);
            }
            continue;
        }
        if (c != '\\' || i + 1 >= n) {
            ++i;
            continue;
        }
        if (json[i + 1] != 'u') {
            // An escape of one character; a non-ASCII byte after the backslash is read as above.
            i += static_cast<unsigned char>(json[i + 1]) >= 0x80 ? 1 : 2;
            continue;
        }
        const int unit = VIZidivuviv::hex4At(json, i + 2);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const bool paired = i + 7 < n && json[i + 6] == '\\' && json[i + 7] == 'u' &&
                                VIZidivuviv::hex4At(json, i + 8) >= 0xDC00 && VIZidivuviv::hex4At(json, i + 8) <= 0xDFFF;
            if (paired) {
                i += 12;
                continue;
            }
            replace(i, 6, "\\uFFFD");
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            replace(i, 6, "\\uFFFD");
        }
        i += unit < 0 ? 2 : 6;
    }
    if (!copying) return json;
    out.append(json, kept, n - kept);
    return out;
}

namespace coding {

// Builds the location for messages: the key feeds, index 2 and key title give feeds[2].title. A
// key that itself begins with a bracket is joined without a dot.
std::string Reader::pathText() const {
    std::string out;
    for (const auto& c : path_) {
        if (c.isIndex) {
            out += '[' + std::to_string(c.index) + ']';
            continue;
        }
        if (!out.empty() && !c.key.starts_with('['))
            out += '.';
        out += c.key;
    }
    return out.empty() ? "(top level)" : out;
}

// Throws in all cases, which is why decode functions can end with this call or failType() and no
// return. A message reads: Could not read FeedInfo: in FeedInfo at "subscribers", expected an
// integer but found text.
void Reader::fail(long long code, const std::string& reason) const {
    std::string message = "Could not read " + std::string(root_) + ": ";
    if (!record_.empty())
        message += "in " + std::string(record_) + " ";
    message += "at \"" + pathText() + "\", " + reason + ".";
    throw makeError(message, code);
}

// Called where nodes are left out for being too deep. The counts add up over the whole read, but
// the path is kept from the first drop alone, so logDropped() can report one line instead of many.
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

// Strict on type: 0, 1 and the text "true" are refused.
bool decodeBool(const nlohmann::json& j, const Reader& r) {
    if (!j.is_boolean())
        failType(r, "a Boolean", j);
    return j.get<bool>();
}

std::int64_t decodeInt64(const nlohmann::json& j, const Reader& r) {
    // The library's integer test is true for unsigned values too, so these are excluded here. The
    // parser stores 5 as unsigned and -5 as signed, so ordinary positive numbers take the next
    // branch.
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
        // 3.0 is accepted as 3 and 3.5 is refused. The lower bound is included and the upper is
        // not, because -2^63 fits the type while 2^63 does not; testing first matters, as casting
        // a double outside the range is undefined.
        if (std::trunc(f) != f || f < -9223372036854775808.0 || f >= 9223372036854775808.0)
            r.fail(kDecodingCorrupt, "the number " + j.dump() + " is not a whole signed 64-bit integer");
        return static_cast<std::int64_t>(f);
    }
    failType(r, "an integer", j);
}

std::uint64_t decodeUInt64(const nlohmann::json& j, const Reader& r) {
    if (j.is_number_unsigned())
        return j.get<std::uint64_t>();
    // Parsed numbers reach this as negatives; a non-negative signed value can come from a document
    // built in code.
    if (j.is_number_integer()) {
        const auto i = j.get<std::int64_t>();
        if (i < 0)
            r.fail(kDecodingCorrupt, "the number " + std::to_string(i) + " is negative but the field is unsigned");
        return static_cast<std::uint64_t>(i);
    }
    if (j.is_number_float()) {
        const double f = j.get<double>();
        // The upper bound is 2^64 itself, one above the largest value that fits.
        if (std::trunc(f) != f || f < 0 || f >= 18446744073709551616.0)
            r.fail(kDecodingCorrupt, "the number " + j.dump() + " is not a whole unsigned 64-bit integer");
        return static_cast<std::uint64_t>(f);
    }
    failType(r, "an unsigned integer", j);
}

// Integers are accepted as well; above 2^53 they may be rounded to the nearest double.
double decodeDouble(const nlohmann::json& j, const Reader& r) {
    if (!j.is_number())
        failType(r, "a number", j);
    return j.get<double>();
}

std::string decodeString(const nlohmann::json& j, const Reader& r) {
    if (!j.is_string())
        failType(r, "text", j);
    // When the reader takes texts, the string is moved out of the document despite the const
    // reference, saving a copy. Such a node can be read once; a second read would not find its
    // text.
    if (r.takesTexts())
        return std::move(const_cast<nlohmann::json&>(j).get_ref<nlohmann::json::string_t&>());
    return j.get<std::string>();
}

Plinth::Date decodeDate(const nlohmann::json& j, const Reader& r) {
    switch (r.dates()) {
    case DateStrategy::iso8601: {
        // Kept in a local because the node may have given up its text by now, and the error
        // message below still needs it.
        const std::string text = decodeString(j, r);
        if (auto d = parseISO8601(text))
            return *d;
        r.fail(kDecodingCorrupt, "the date \"" + text + "\" is not ISO 8601 date-time text such as 2024-04-01T00:00:00Z");
    }
    case DateStrategy::secondsSince1970:
        return Plinth::Date{decodeDouble(j, r)};
    case DateStrategy::millisecondsSince1970:
        // 1500 milliseconds become 1.5 seconds; the fraction is kept.
        return Plinth::Date{decodeDouble(j, r) / 1000.0};
    case DateStrategy::secondsSinceReferenceDate:
        return Plinth::Date{decodeDouble(j, r) + kReferenceDateSince1970};
    }
    r.fail(kDecodingCorrupt, "unknown date strategy");
}

// The counterpart of decodeDate(). The numeric strategies keep fractions, while ISO 8601 text
// drops them through formatISO8601(). A strategy outside the enumeration falls back to that text
// here, whereas decodeDate() fails on it.
nlohmann::ordered_json encodeDate(Plinth::Date d, DateStrategy dates) {
    switch (dates) {
    case DateStrategy::iso8601: return formatISO8601(d);
    case DateStrategy::secondsSince1970: return d.secondsSince1970;
    case DateStrategy::millisecondsSince1970: return d.secondsSince1970 * 1000.0;
    case DateStrategy::secondsSinceReferenceDate: return d.secondsSince1970 - kReferenceDateSince1970;
    }
    return formatISO8601(d);
}

// Reports and returns, so one bad link does not cost the caller the rest of the record.
void logDroppedURL(const Reader& r, const std::string& text) {
    static const VIZidivuviv::HVLogger logger("[Records]", "Records");
    logger.warning("Dropped an invalid URL \"" + text + "\" at \"" + r.pathText() + "\" of " +
                   std::string(r.currentRecord()));
}

// Library exceptions are turned into the module's own error with a code of its own, so callers can
// tell text that is not JSON from JSON of the wrong shape, which fails with kDecodingCorrupt. The
// record name serves the message alone.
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
