/*
 * Supplies the value rules that predicates work by: which words and key paths are accepted, how
 * two values compare, how text matches a pattern, and what arithmetic, bit operations and date
 * casts give. Comparison goes through one numeric form for numbers, booleans and dates, and
 * through foldPredicateText() for strings; regexMatch() uses the same folding to drop diacritics.
 * Operands that don't fit an operation lead to NULL, nullopt or false rather than an exception.
 * Apart from constants, the state kept between calls is the logger and one compiled pattern per
 * thread, so the functions need no set order of calls.
 */
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"
#include "platform/Plinth/predicate/PredicateScanner.h"

#include "platform/RARezeroridu/JSONCoding.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace Plinth {

namespace predicate_detail {

namespace {
constexpr std::array<std::string_view, 29> reservedWords = {
    "AND", "OR", "NOT", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE", "MATCHES",
    "BETWEEN", "ANY", "ALL", "SOME", "NONE", "TRUEPREDICATE", "FALSEPREDICATE", "YES", "NO",
    "TRUE", "FALSE", "NIL", "NULL", "SELF", "FIRST", "LAST", "SIZE", "SUBQUERY", "FUNCTION",
    "CAST"};

} // namespace

bool isReservedWord(std::string_view word)
{
    // The longest reserved word has 14 letters, so a longer input is turned away before it is
    // copied.
    if (word.size() > 16)
        return false;
    std::string upper(word);
    // Upper-cases ASCII letters by hand, which keeps the result independent of the locale:
    // "beginsWith" becomes "BEGINSWITH" and is found.
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return std::find(reservedWords.begin(), reservedWords.end(), upper) != reservedWords.end();
}

bool isCollectionOperator(std::string_view c)
{
    return c == "@count" || c == "@sum" || c == "@avg" || c == "@min" || c == "@max";
}

// Empty components are kept: "a..b" gives "a", "", "b", and an empty path gives one empty string,
// so the result always has at least one element.
std::vector<std::string> splitKeyPath(const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        out.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return out;
        start = dot + 1;
    }
}

// Undoes splitKeyPath() from component `from` onwards: {"a","b","c"} from 1 gives "b.c". A `from`
// at or past the end gives an empty string.
std::string joinKeyPath(const std::vector<std::string>& parts, size_t from)
{
    std::string out;
    for (size_t i = from; i < parts.size(); ++i)
        out += (i > from ? "." : "") + parts[i];
    return out;
}

// The match is exact, unlike isReservedWord(): "sum" is a function here, "SUM" is not.
bool isBuiltinFunction(std::string_view name)
{
    static constexpr std::array<std::string_view, 22> names = {
        "now", "sum", "count", "min", "max", "average", "median", "mode", "stddev", "sqrt", "log",
        "ln", "exp", "floor", "ceiling", "abs", "trunc", "uppercase", "lowercase", "random",
        "randomn", "noindex"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isValidKeyPath(std::string_view keyPath)
{
    // "self" is accepted before the component rules are applied, and in this spelling only.
    if (keyPath == "self")
        return true;
    if (keyPath.empty() || keyPath.size() > 256)
        return false;
    size_t start = 0;
    int components = 0;
    while (true) {
        size_t end = keyPath.find('.', start);
        std::string_view part = keyPath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An operator such as "@count" is checked as if it were the name "x", so it skips the name
        // rules but still counts as a component.
        if (isCollectionOperator(part))
            part = "x";
        // An empty part comes from a leading, trailing or doubled dot, so "a.", ".a" and "a..b"
        // all fail here; the test must precede part[0].
        if (part.empty() || !isNameStart(part[0]))
            return false;
        for (char c : part)
            if (!isNameChar(c))
                return false;
        // Eight components pass and the ninth fails.
        if (++components > 8)
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

void logProblem(const std::string& what, std::string_view text)
{
    static const VIZidivuviv::HVLogger logger("Mornex", "Predicate");
    std::string shown;
    // Control characters, line breaks among them, become '?' so that the quoted text can't split
    // or disturb a log line. At most 200 bytes are shown.
    for (char c : text.substr(0, 200))
        shown += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    if (text.size() > 200)
        shown += "…";
    logger.error(what + ": " + shown);
}

// Booleans and dates count as numbers: true compares equal to 1, and a date takes part as its
// seconds since 1970.
bool isNumericValue(const Value& v)
{
    return std::holds_alternative<bool>(v) || std::holds_alternative<std::int64_t>(v)
        || std::holds_alternative<double>(v) || std::holds_alternative<Date>(v);
}

// Call isNumericValue() first: for a string or NULL the last std::get throws
// std::bad_variant_access.
double numericValue(const Value& v)
{
    if (auto b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&v))
        return double(*i);
    if (auto d = std::get_if<double>(&v))
        return *d;
    return std::get<Date>(v).secondsSince1970;
}

namespace {
bool isIntegral(const Value& v) { return std::holds_alternative<bool>(v) || std::holds_alternative<std::int64_t>(v); }
std::int64_t asInt(const Value& v)
{
    if (auto b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    return std::get<std::int64_t>(v);
}
double asDouble(const Value& v)
{
    if (isIntegral(v))
        return double(asInt(v));
    if (auto d = std::get_if<double>(&v))
        return *d;
    return std::get<Date>(v).secondsSince1970;
}
} // namespace

// Gives -1, 0 or 1, or nullopt when the two have no order: a NULL or NaN on either side, or a
// string against a number. Callers must treat nullopt as its own case, not as "equal".
std::optional<int> compareValues(const Value& a, const Value& b, PredicateOptions options)
{
    if (isNull(a) || isNull(b))
        return std::nullopt;
    if (isNumericValue(a) && isNumericValue(b)) {
        // Two integers are compared as integers because double holds them exactly only up to 2^53:
        // 9007199254740993 and 9007199254740992 would be equal as doubles.
        if (isIntegral(a) && isIntegral(b)) {
            auto x = asInt(a), y = asInt(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        double x = asDouble(a), y = asDouble(b);
        if (std::isnan(x) || std::isnan(y))
            return std::nullopt;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    auto sa = std::get_if<std::string>(&a);
    auto sb = std::get_if<std::string>(&b);
    if (!sa || !sb)
        return std::nullopt;
    // Strings are ordered by their bytes, which for UTF-8 is code point order and not the
    // alphabetical order of a language.
    int r = options.any() ? foldPredicateText(*sa, options).compare(foldPredicateText(*sb, options))
                          : sa->compare(*sb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool valuesEqual(const Value& a, const Value& b, PredicateOptions options)
{
    // Two NULLs are equal here although compareValues() gives no order for them; NULL and anything
    // else are unequal. NaN equals nothing, itself included.
    if (isNull(a) || isNull(b))
        return isNull(a) && isNull(b);
    auto r = compareValues(a, b, options);
    return r && *r == 0;
}

namespace {
// Decodes UTF-8 to code points; a byte that starts no valid sequence stands for itself
// (as U+DC00 + byte), so distinct byte strings never decode alike.
std::u32string decode(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length of the sequence; 0 marks a byte that can't start one.
        // For "é" (C3 A9), C3 >> 5 is 6, so the length is 2.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Keeps the payload bits of the first byte; the loop adds six bits per continuation byte.
        // For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        // A sequence cut off by the end of the text is refused before the loop could read past it.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3f);
        }
        if (ok) {
            out.push_back(cp);
            i += len;
        } else {
            // One byte is consumed, not the length it announced, so decoding picks up again at the
            // next byte.
            out.push_back(char32_t(0xDC00 + c));
            ++i;
        }
    }
    return out;
}
} // namespace

// The pattern must cover the whole text. Working on code points makes '?' stand for one character
// such as "é" and not for one of its bytes. Nothing is folded here: case and diacritics count as
// they come.
bool likeMatch(std::string_view textUtf8, std::string_view patternUtf8)
{
    // Pattern tokens: literal code point, '*' or '?'.
    struct Tok { char32_t c; int kind; }; // kind 0 literal, 1 star, 2 any
    std::vector<Tok> pat;
    std::u32string p = decode(patternUtf8);
    for (size_t i = 0; i < p.size(); ++i) {
        // A backslash makes the next character literal, so "\*" matches a star; a backslash at the
        // very end stands for itself.
        if (p[i] == U'\\' && i + 1 < p.size())
            pat.push_back({p[++i], 0});
        else if (p[i] == U'*')
            pat.push_back({0, 1});
        else if (p[i] == U'?')
            pat.push_back({0, 2});
        else
            pat.push_back({p[i], 0});
    }
    std::u32string t = decode(textUtf8);
    // Greedy match with one backtrack point per star: linear in practice, never exponential.
    size_t ti = 0, pi = 0, starP = std::string::npos, starT = 0;
    while (ti < t.size()) {
        if (pi < pat.size() && (pat[pi].kind == 2 || (pat[pi].kind == 0 && pat[pi].c == t[ti]))) {
            ++ti;
            ++pi;
        } else if (pi < pat.size() && pat[pi].kind == 1) {
            // The star first takes nothing; its position and the text position are remembered for
            // a later retry.
            starP = pi++;
            starT = ti;
        } else if (starP != std::string::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. With "a*c" on "abcbc" the first "c" leaves text over, so the star grows from "b"
            // to "bcb" and the last "c" ends the match. Earlier stars never need another try.
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "a*" matches "a".
    while (pi < pat.size() && pat[pi].kind == 1)
        ++pi;
    return pi == pat.size();
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace predicate_detail

using namespace predicate_detail;

std::string foldPredicateText(std::string_view text, PredicateOptions options)
{
    options = options.folding();
    if (!options.any())
        return std::string(text);
    // ASCII text has no diacritics and is already normalized, so lower-casing is all it can need
    // and the Qt conversions are skipped.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        if (options.caseInsensitive)
            for (auto& c : out)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
        return out;
    }
    // Form D splits "é" into "e" and a combining accent, which lets the next step drop the accent
    // alone.
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size())).normalized(QString::NormalizationForm_D);
    if (options.diacriticInsensitive) {
        // The marks are removed from whole code points, since those beyond U+FFFF take two QChars
        // in a QString.
        QList<uint> codePoints = s.toUcs4();
        codePoints.removeIf([](uint cp) { return QChar::category(char32_t(cp)) == QChar::Mark_NonSpacing; });
        s = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
    }
    if (options.caseInsensitive)
        s = s.toCaseFolded();
    // Composing again gives one spelling for text that arrived composed or decomposed, so the
    // bytes can be compared.
    QByteArray bytes = s.normalized(QString::NormalizationForm_C).toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}


// ---- regular expressions, arithmetic, dates ----

namespace predicate_detail {

namespace {
// PCRE2 counts backtracking steps; a pattern that needs more gives up as "no match", so a
// hostile pattern costs a bounded amount of work per row.
constexpr const char* matchLimits = "(*LIMIT_MATCH=200000)(*LIMIT_DEPTH=2000)(*LIMIT_HEAP=20000)";
} // namespace

bool regexMatch(std::string_view text, std::string_view pattern, PredicateOptions options)
{
    // Limits set at the start of the pattern can only lower ours when they come first, so
    // a pattern can't bring its own.
    if (pattern.substr(0, 2) == "(*")
        return false;
    // Only diacritics are folded into the text and pattern. Case is left to the regex option, as
    // lower-casing the pattern would turn "\D" into "\d".
    PredicateOptions diacritics{false, options.diacriticInsensitive};
    std::string t = foldPredicateText(text, diacritics);
    std::string p = foldPredicateText(pattern, diacritics);
    // One compiled pattern per thread: a fetch runs one pattern over many rows.
    thread_local std::string cachedPattern;
    thread_local bool cachedCase = false;
    thread_local QRegularExpression re;
    // A fresh QRegularExpression is valid but empty, so the isEmpty() test forces the first
    // compilation even when the first pattern equals the empty cachedPattern.
    if (cachedPattern != p || cachedCase != options.caseInsensitive || !re.isValid() || re.pattern().isEmpty()) {
        QString qp = QString::fromUtf8(p.data(), qsizetype(p.size()));
        QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
        if (options.caseInsensitive)
            flags |= QRegularExpression::CaseInsensitiveOption;
        // The limits must stand at the very start of the pattern to take effect, so they go in
        // front of the anchored part. Anchoring makes the pattern match the whole text: "b" does
        // not match "abc".
        re = QRegularExpression(QString::fromLatin1(matchLimits) + QRegularExpression::anchoredPattern(qp), flags);
        cachedPattern = p;
        cachedCase = options.caseInsensitive;
    }
    if (!re.isValid())
        return false;
    return re.match(QString::fromUtf8(t.data(), qsizetype(t.size()))).hasMatch();
}

namespace {
std::optional<Value> integerOrReal(long double exact, bool integral)
{
    if (integral && exact >= -9223372036854775808.0L && exact <= 9223372036854775807.0L)
        return Value(std::int64_t(exact));
    return Value(double(exact));
}

// NaN becomes NULL; an infinity passes through.
Value finiteOrNull(double d)
{
    return std::isnan(d) ? Value() : Value(d);
}
} // namespace

// nullopt means the operator is unknown, while a NULL value means the operands have no result.
// Booleans count as 0 and 1, so true + true is the integer 2.
std::optional<Value> arithmetic(const std::string& op, const Value& a, const Value& b)
{
    if (op != "+" && op != "-" && op != "*" && op != "/")
        return std::nullopt;
    if (!isNumericValue(a) || !isNumericValue(b))
        return Value();
    bool ints = isIntegral(a) && isIntegral(b);
    bool dateA = std::holds_alternative<Date>(a), dateB = std::holds_alternative<Date>(b);
    // Division always works in doubles, so 7 / 2 is 3.5 and 6 / 2 is the real 3.0. Dividing by
    // zero gives NULL.
    if (op == "/") {
        double y = numericValue(b);
        if (y == 0)
            return Value();
        return finiteOrNull(numericValue(a) / y);
    }
    if (ints) {
        std::int64_t x = asInt(a), y = asInt(b), r = 0;
        bool overflow = op == "+" ? __builtin_add_overflow(x, y, &r)
            : op == "-"           ? __builtin_sub_overflow(x, y, &r)
                                  : __builtin_mul_overflow(x, y, &r);
        if (!overflow)
            return Value(r);
        // A result that doesn't fit 64 bits becomes a real: the largest integer plus 1 gives about
        // 9.22e18 instead of wrapping round.
        long double exact = op == "+" ? (long double)x + y : op == "-" ? (long double)x - y : (long double)x * y;
        return integerOrReal(exact, false);
    }
    double x = numericValue(a), y = numericValue(b);
    double r = op == "+" ? x + y : op == "-" ? x - y : x * y;
    if (std::isnan(r))
        return Value();
    // A date plus or minus a number is a date, and so is a number plus a date. Date minus date is
    // a plain number of seconds, as is any other mix.
    if ((op == "+" && (dateA != dateB)) || (op == "-" && dateA && !dateB))
        return Value(Date{r});
    return Value(r);
}

std::optional<Value> negate(const Value& a)
{
    if (!isNumericValue(a))
        return Value();
    if (isIntegral(a)) {
        std::int64_t x = asInt(a);
        // The smallest integer has no positive counterpart in 64 bits, so it is negated as a
        // double.
        if (x == std::numeric_limits<std::int64_t>::min())
            return Value(-double(x));
        return Value(-x);
    }
    return finiteOrNull(-numericValue(a));
}

namespace {
// A numeric value as a 64-bit integer, truncated toward zero; nullopt outside the range.
std::optional<std::int64_t> bitwiseOperand(const Value& v)
{
    if (!isNumericValue(v))
        return std::nullopt;
    if (isIntegral(v))
        return asInt(v);
    double d = std::trunc(numericValue(v));
    // The upper bound is exclusive because 2^63 is one more than the largest integer. Written as a
    // negation, the test also refuses NaN.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::nullopt;
    return std::int64_t(d);
}
} // namespace

Value bitwise(std::string_view op, const Value& a, const Value& b)
{
    auto x = bitwiseOperand(a);
    if (!x)
        return Value();
    // "~" has one operand, so b is neither read nor checked.
    if (op == "~")
        return Value(~*x);
    auto y = bitwiseOperand(b);
    if (!y)
        return Value();
    if (op == "&")
        return Value(*x & *y);
    if (op == "|")
        return Value(*x | *y);
    if (op == "^")
        return Value(*x ^ *y);
    // Shifting a 64-bit value by a negative count or by more than 63 is undefined in C++, so such
    // counts give NULL.
    if (*y < 0 || *y > 63)
        return Value();
    // Shifting as unsigned drops the bits pushed out at the top: 1 << 63 gives the smallest
    // integer.
    if (op == "<<")
        return Value(std::int64_t(std::uint64_t(*x) << *y));
    // The sign is kept: -8 >> 1 is -4.
    if (op == ">>")
        return Value(*x >> *y);
    return Value();
}

std::optional<Value> castToDate(const Value& v)
{
    if (std::holds_alternative<Date>(v))
        return v;
    if (isNumericValue(v)) {
        // A bare number counts seconds from the reference date, so the offset moves it to the 1970
        // base that Date stores; 0 becomes referenceDateOffset itself.
        double s = numericValue(v) + referenceDateOffset;
        return std::isfinite(s) ? std::optional<Value>(Value(Date{s})) : std::nullopt;
    }
    auto text = std::get_if<std::string>(&v);
    if (!text)
        return std::nullopt;
    double seconds = 0;
    auto r = std::from_chars(text->data(), text->data() + text->size(), seconds);
    // The number must use up the whole text. "2024-01-01" stops after "2024" and so goes on to the
    // ISO 8601 parser instead of being read as 2024 seconds.
    if (r.ec == std::errc() && r.ptr == text->data() + text->size() && std::isfinite(seconds))
        return Value(Date{seconds + referenceDateOffset});
    if (auto iso = RARezeroridu::parseISO8601Seconds(*text))
        return Value(Date{double(*iso)});
    return std::nullopt;
}

Date currentDate()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(now).count()};
}

} // namespace predicate_detail

} // namespace Plinth
