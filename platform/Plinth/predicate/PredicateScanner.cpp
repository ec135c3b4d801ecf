/*
 * Turns the characters of a predicate format into names, numbers, strings and argument values for
 * the parser built on top. Two cursors carry the state: pos_ walks the text and argIndex_ walks
 * the arguments, so placeholders use up arguments strictly in the order they are read. The
 * argument helpers build on each other, from nextArgument through the scalar check to the key and
 * integer conversions. Failure leaves by exception without putting the cursors back.
 */
#include "platform/Plinth/predicate/PredicateScanner.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <limits>

namespace Plinth::predicate_detail {

// The reference points into the caller's vector, which the scanner does not copy.
const PredicateArgument& Scanner::nextArgument()
{
    if (argIndex_ >= args_.size())
        fail();
    return args_[argIndex_++];
}

const Value& Scanner::nextScalarArgument()
{
    const auto* v = std::get_if<Value>(&nextArgument());
    if (!v)
        fail();
    return *v;
}

// Unlike acceptSymbol it skips no blanks, so "% d" is not read as "%d".
bool Scanner::take(std::string_view spec)
{
    if (s_.substr(pos_, spec.size()) == spec) {
        pos_ += spec.size();
        return true;
    }
    return false;
}

std::string Scanner::keyArgument()
{
    const Value& v = nextScalarArgument();
    auto key = std::get_if<std::string>(&v);
    // A key path given as an argument is checked here because it does not pass through the
    // scanner's own name rules.
    if (!key || !isValidKeyPath(*key))
        fail();
    return *key;
}

std::int64_t Scanner::integerArgument()
{
    const Value& v = nextScalarArgument();
    if (auto b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&v))
        return *i;
    // The limit lies just under 2^63 (about 9.223e18), beyond which the cast would be undefined.
    // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto d = std::get_if<double>(&v); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18)
        return std::int64_t(*d);
    fail();
}

PredicateExpression Scanner::parseFormatArgument()
{
    ++pos_; // '%'
    if (take("@")) {
        const PredicateArgument& arg = nextArgument();
        if (auto list = std::get_if<std::vector<Value>>(&arg))
            return PredicateExpression::list(*list);
        return PredicateExpression::value(std::get<Value>(arg));
    }
    if (take("K"))
        return PredicateExpression::key(keyArgument());
    if (take("lld") || take("lli") || take("ld") || take("li") || take("d") || take("i"))
        return PredicateExpression::value(integerArgument());
    if (take("llu") || take("lu") || take("hu") || take("u")) {
        // Looks back at the two characters just consumed. For a plain "%u" they are "%u" itself,
        // so the step back stays inside the text. Only "hu" limits the value to 65535.
        bool shortWidth = s_.substr(pos_ - 2, 2) == "hu";
        std::int64_t v = integerArgument();
        if (v < 0 || (shortWidth && v > 0xFFFF))
            fail();
        return PredicateExpression::value(v);
    }
    if (take("c")) {
        const Value& v = nextScalarArgument();
        if (auto text = std::get_if<std::string>(&v)) {
            // Counts code points, not bytes: "é" is two bytes in UTF-8 but one code point, and
            // gives 233. Empty or longer text fails.
            std::u32string decoded = QString::fromUtf8(text->data(), qsizetype(text->size())).toStdU32String();
            if (decoded.size() != 1)
                fail();
            return PredicateExpression::value(std::int64_t(decoded.front()));
        }
        // Hands the argument back, so that integerArgument reads the same one again and not the
        // next.
        --argIndex_;
        std::int64_t code = integerArgument();
        if (code < 0 || code > 0x10FFFF)
            fail();
        return PredicateExpression::value(code);
    }
    if (take("lf") || take("f")) {
        const Value& v = nextScalarArgument();
        if (auto b = std::get_if<bool>(&v))
            return PredicateExpression::value(*b ? 1.0 : 0.0);
        if (auto i = std::get_if<std::int64_t>(&v))
            return PredicateExpression::value(double(*i));
        if (auto d = std::get_if<double>(&v))
            return PredicateExpression::value(*d);
        fail();
    }
    fail();
}

std::string Scanner::parseString()
{
    // Whatever character stands here is taken as the quote and must also close the string; the
    // other kind of quote may appear inside unescaped.
    char quote = peek();
    ++pos_;
    std::string out;
    while (true) {
        if (atEnd())
            fail();
        char c = s_[pos_++];
        if (c == quote)
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (atEnd())
            fail();
        char e = s_[pos_++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'u': {
            if (pos_ + 4 > s_.size())
                fail();
            unsigned cp = 0;
            auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, cp, 16);
            if (r.ptr != s_.data() + pos_ + 4)
                fail();
            pos_ += 4;
            appendUtf8(out, char32_t(cp));
            break;
        }
        default: out += e; break; // \" \' \\ and any other character stand for themselves
        }
    }
}

// 0x1F, 0o17, 0b101: whole numbers in another base.
std::optional<Value> Scanner::parseBasedNumber(bool negative)
{
    if (peek() != '0')
        return std::nullopt;
    char marker = peek(1);
    int base = (marker == 'x' || marker == 'X') ? 16 : (marker == 'o' || marker == 'O') ? 8
        : (marker == 'b' || marker == 'B') ? 2 : 0;
    // Nothing has been consumed yet, so parseNumber can read the same zero as a decimal number.
    if (!base)
        return std::nullopt;
    pos_ += 2;
    size_t start = pos_;
    // Takes the whole run of name characters and not just valid digits, so that "0b102" fails
    // instead of being split into 0b10 and a stray 2.
    while (!atEnd() && isNameChar(peek()))
        ++pos_;
    std::string_view digits = s_.substr(start, pos_ - start);
    std::uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        fail();
    if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return Value(negative ? -std::int64_t(u) : std::int64_t(u));
    // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is returned
    // directly. Other magnitudes above the int64 range become doubles, and digits that overflow 64
    // bits fail.
    if (negative && u == std::uint64_t(1) << 63)
        return Value(std::numeric_limits<std::int64_t>::min());
    return Value(negative ? -double(u) : double(u));
}

Value Scanner::parseNumber(bool negative)
{
    if (auto based = parseBasedNumber(negative))
        return *based;
    size_t start = pos_;
    bool isDouble = false;
    while (isDigit(peek()))
        ++pos_;
    // A dot counts as a decimal point only with a digit after it; otherwise it is left for the
    // caller.
    if (peek() == '.' && isDigit(peek(1))) {
        isDouble = true;
        ++pos_;
        while (isDigit(peek()))
            ++pos_;
    }
    if ((peek() == 'e' || peek() == 'E') && (isDigit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && isDigit(peek(2))))) {
        isDouble = true;
        // Passes the 'e' and the sign or first digit. In "1e-3" the loop then reads the 3; in
        // "1e5" nothing is left for it.
        pos_ += 2;
        while (isDigit(peek()))
            ++pos_;
    }
    // Rejects input without leading digits, such as ".5", and numbers that run into a name, such
    // as "12ab" or "2e".
    if (pos_ == start || isNameChar(peek()))
        fail();
    // The sign is part of the converted text, so -9223372036854775808 still fits an int64. A whole
    // number out of that range falls through and is read as a double.
    std::string digits = (negative ? "-" : "") + std::string(s_.substr(start, pos_ - start));
    if (!isDouble) {
        std::int64_t i = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size())
            return i;
    }
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ec != std::errc() || !std::isfinite(d))
        fail();
    return d;
}

std::string Scanner::parseName()
{
    skipSpace();
    if (!isNameStart(peek()))
        fail();
    size_t start = pos_;
    while (isNameChar(peek()))
        ++pos_;
    return std::string(s_.substr(start, pos_ - start));
}

// One key-path component: a name ("#" escapes a reserved word), a collection
// operator, or "%K" (a key path argument).
std::string Scanner::parseKeyComponent()
{
    if (peek() == '%' && peek(1) == 'K') {
        pos_ += 2;
        return keyArgument();
    }
    if (peek() == '@') {
        ++pos_;
        std::string op = "@" + parseName();
        // An unknown name after "@" is an error and is not treated as an ordinary key.
        if (!isCollectionOperator(op))
            fail();
        return op;
    }
    bool escaped = false;
    if (peek() == '#') {
        escaped = true;
        ++pos_;
    }
    // Checked before parseName, which would skip blanks and so accept a space between "#" and the
    // name.
    if (!isNameStart(peek()))
        fail();
    std::string part = parseName();
    if (!escaped && isReservedWord(part))
        fail();
    return part;
}
} // namespace Plinth::predicate_detail
