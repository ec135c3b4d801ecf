#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <charconv>
#include <cmath>

namespace Plinth {

using namespace predicate_detail;

namespace {

struct ParseError {};

std::string upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Recursive descent over the text; every failure throws ParseError, which parse() turns
// into an invalid predicate. Recursion is bounded by maxNestingDepth.
class Parser {
public:
    Parser(std::string_view text, const std::vector<PredicateArgument>& args) : s_(text), args_(args) {}

    Predicate parseAll()
    {
        Predicate p = parseOr();
        skipSpace();
        if (pos_ != s_.size())
            fail();
        return p;
    }

private:
    [[noreturn]] void fail() { throw ParseError{}; }

    void skipSpace()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    bool atEnd() const { return pos_ >= s_.size(); }

    // Next word (letters, digits, '_') without consuming it; empty when none.
    std::string_view peekWord()
    {
        skipSpace();
        if (atEnd() || !isNameStart(peek()))
            return {};
        size_t e = pos_;
        while (e < s_.size() && isNameChar(s_[e]))
            ++e;
        return s_.substr(pos_, e - pos_);
    }

    bool acceptKeyword(std::string_view keyword)
    {
        auto w = peekWord();
        if (!w.empty() && upper(w) == keyword) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    bool acceptSymbol(std::string_view sym)
    {
        skipSpace();
        if (s_.substr(pos_, sym.size()) == sym) {
            pos_ += sym.size();
            return true;
        }
        return false;
    }

    void enter()
    {
        if (++depth_ > Predicate::maxNestingDepth)
            fail();
    }

    Predicate parseOr()
    {
        enter();
        std::vector<Predicate> parts{parseAnd()};
        while (acceptKeyword("OR") || acceptSymbol("||"))
            parts.push_back(parseAnd());
        --depth_;
        return parts.size() == 1 ? std::move(parts.front()) : Predicate::orPredicate(std::move(parts));
    }

    Predicate parseAnd()
    {
        std::vector<Predicate> parts{parseNot()};
        while (acceptKeyword("AND") || acceptSymbol("&&"))
            parts.push_back(parseNot());
        return parts.size() == 1 ? std::move(parts.front()) : Predicate::andPredicate(std::move(parts));
    }

    Predicate parseNot()
    {
        skipSpace();
        if (acceptKeyword("NOT") || (peek() == '!' && peek(1) != '=' && acceptSymbol("!"))) {
            enter();
            Predicate inner = parseNot();
            --depth_;
            return Predicate::notPredicate(std::move(inner));
        }
        return parsePrimary();
    }

    Predicate parsePrimary()
    {
        skipSpace();
        if (acceptSymbol("(")) {
            Predicate p = parseOr();
            if (!acceptSymbol(")"))
                fail();
            return p;
        }
        if (acceptKeyword("TRUEPREDICATE"))
            return Predicate::truePredicate();
        if (acceptKeyword("FALSEPREDICATE"))
            return Predicate::falsePredicate();
        return parseComparison();
    }

    Predicate parseComparison()
    {
        PredicateComparison c;
        c.lhs = parseExpression(false);
        c.op = parseOperator();
        c.options = parseOptions();
        c.rhs = parseExpression(c.op == PredicateOperator::in);
        if (c.op == PredicateOperator::in && c.rhs.kind == PredicateExpression::Kind::constant)
            c.rhs = PredicateExpression::list({c.rhs.constant});
        if (!validComparison(c))
            fail();
        return Predicate::comparison(std::move(c));
    }

    PredicateOperator parseOperator()
    {
        skipSpace();
        static const std::pair<std::string_view, PredicateOperator> symbols[] = {
            {"==", PredicateOperator::equalTo}, {"!=", PredicateOperator::notEqualTo},
            {"<>", PredicateOperator::notEqualTo}, {"<=", PredicateOperator::lessThanOrEqual},
            {"=<", PredicateOperator::lessThanOrEqual}, {">=", PredicateOperator::greaterThanOrEqual},
            {"=>", PredicateOperator::greaterThanOrEqual}, {"<", PredicateOperator::lessThan},
            {">", PredicateOperator::greaterThan}, {"=", PredicateOperator::equalTo}};
        for (const auto& [sym, op] : symbols)
            if (acceptSymbol(sym))
                return op;
        static const std::pair<std::string_view, PredicateOperator> words[] = {
            {"IN", PredicateOperator::in}, {"CONTAINS", PredicateOperator::contains},
            {"BEGINSWITH", PredicateOperator::beginsWith}, {"ENDSWITH", PredicateOperator::endsWith},
            {"LIKE", PredicateOperator::like}};
        for (const auto& [word, op] : words)
            if (acceptKeyword(word))
                return op;
        fail();
    }

    PredicateOptions parseOptions()
    {
        PredicateOptions o;
        skipSpace();
        if (peek() != '[') // no expression starts with '[', so this can only be options
            return o;
        ++pos_;
        bool any = false;
        while (!atEnd() && peek() != ']') {
            char c = peek();
            if (c == 'c' || c == 'C')
                o.caseInsensitive = true;
            else if (c == 'd' || c == 'D')
                o.diacriticInsensitive = true;
            else
                fail();
            any = true;
            ++pos_;
        }
        if (!any || !acceptSymbol("]"))
            fail();
        return o;
    }

    const PredicateArgument& nextArgument()
    {
        if (argIndex_ >= args_.size())
            fail();
        return args_[argIndex_++];
    }

    const Value& nextScalarArgument()
    {
        const auto* v = std::get_if<Value>(&nextArgument());
        if (!v)
            fail();
        return *v;
    }

    PredicateExpression parseFormatArgument(bool allowList)
    {
        ++pos_; // '%'
        std::string_view rest = s_.substr(pos_);
        auto take = [&](std::string_view spec) {
            if (rest.substr(0, spec.size()) == spec) {
                pos_ += spec.size();
                return true;
            }
            return false;
        };
        if (take("@")) {
            const PredicateArgument& arg = nextArgument();
            if (auto list = std::get_if<std::vector<Value>>(&arg)) {
                if (!allowList)
                    fail();
                return PredicateExpression::list(*list);
            }
            return PredicateExpression::value(std::get<Value>(arg));
        }
        if (take("K")) {
            const Value& v = nextScalarArgument();
            auto key = std::get_if<std::string>(&v);
            if (!key || !isValidKeyPath(*key))
                fail();
            return PredicateExpression::key(*key);
        }
        if (take("lld") || take("lli") || take("ld") || take("li") || take("d") || take("i")) {
            const Value& v = nextScalarArgument();
            if (auto b = std::get_if<bool>(&v))
                return PredicateExpression::value(std::int64_t(*b ? 1 : 0));
            if (auto i = std::get_if<std::int64_t>(&v))
                return PredicateExpression::value(*i);
            if (auto d = std::get_if<double>(&v); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18)
                return PredicateExpression::value(std::int64_t(*d));
            fail();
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

    std::string parseString()
    {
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

    Value parseNumber(bool negative)
    {
        size_t start = pos_;
        bool isDouble = false;
        while (isDigit(peek()))
            ++pos_;
        if (peek() == '.' && isDigit(peek(1))) {
            isDouble = true;
            ++pos_;
            while (isDigit(peek()))
                ++pos_;
        }
        if ((peek() == 'e' || peek() == 'E') && (isDigit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && isDigit(peek(2))))) {
            isDouble = true;
            pos_ += 2;
            while (isDigit(peek()))
                ++pos_;
        }
        if (pos_ == start || isNameChar(peek()))
            fail();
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

    // A literal: string, number, YES/NO/TRUE/FALSE, nil/NULL, CAST(n, "NSDate"), or a
    // "%@"/"%d"/"%f" argument.
    std::optional<Value> parseLiteral()
    {
        skipSpace();
        char c = peek();
        if (c == '"' || c == '\'')
            return Value(parseString());
        bool negative = false;
        if (c == '-' && (isDigit(peek(1)) || (peek(1) == '.' && isDigit(peek(2))))) {
            negative = true;
            ++pos_;
            c = peek();
        }
        if (isDigit(c) || (c == '.' && isDigit(peek(1))))
            return parseNumber(negative);
        if (negative)
            fail();
        if (c == '%' && peek(1) != 'K') {
            PredicateExpression e = parseFormatArgument(false);
            return e.constant;
        }
        auto w = upper(peekWord());
        if (w == "YES" || w == "TRUE") {
            pos_ += w.size();
            return Value(true);
        }
        if (w == "NO" || w == "FALSE") {
            pos_ += w.size();
            return Value(false);
        }
        if (w == "NIL" || w == "NULL") {
            pos_ += w.size();
            return Value();
        }
        if (w == "CAST") {
            pos_ += w.size();
            if (!acceptSymbol("("))
                fail();
            skipSpace();
            bool neg = false;
            if (peek() == '-') {
                neg = true;
                ++pos_;
            }
            if (!isDigit(peek()) && peek() != '.')
                fail();
            Value n = parseNumber(neg);
            if (!acceptSymbol(","))
                fail();
            skipSpace();
            if (peek() != '"' && peek() != '\'')
                fail();
            if (parseString() != "NSDate" || !acceptSymbol(")"))
                fail();
            double secs = std::holds_alternative<double>(n) ? std::get<double>(n) : double(std::get<std::int64_t>(n));
            return Value(Date{secs + referenceDateOffset});
        }
        return std::nullopt;
    }

    std::string parseKeyPath()
    {
        std::string path;
        while (true) {
            skipSpace();
            bool escaped = false;
            if (peek() == '#') {
                escaped = true;
                ++pos_;
            }
            if (!isNameStart(peek()))
                fail();
            size_t start = pos_;
            while (isNameChar(peek()))
                ++pos_;
            std::string_view part = s_.substr(start, pos_ - start);
            if (!escaped && isReservedWord(part))
                fail(); // ANY, SUBQUERY, FUNCTION, MATCHES… are not supported
            if (!path.empty())
                path += '.';
            path += part;
            if (peek() == '.' && (isNameStart(peek(1)) || peek(1) == '#'))
                ++pos_;
            else
                break;
        }
        if (!isValidKeyPath(path))
            fail();
        return path;
    }

    PredicateExpression parseExpression(bool allowList)
    {
        skipSpace();
        if (peek() == '{') {
            if (!allowList)
                fail();
            ++pos_;
            std::vector<Value> items;
            if (!acceptSymbol("}")) {
                do {
                    auto v = parseLiteral();
                    if (!v)
                        fail();
                    items.push_back(std::move(*v));
                    if (items.size() > 100000)
                        fail();
                } while (acceptSymbol(","));
                if (!acceptSymbol("}"))
                    fail();
            }
            return PredicateExpression::list(std::move(items));
        }
        if (peek() == '%') {
            if (peek(1) == 'K' || peek(1) == '@')
                return parseFormatArgument(allowList);
            return PredicateExpression::value(*parseLiteral());
        }
        if (auto literal = parseLiteral())
            return PredicateExpression::value(std::move(*literal));
        if (acceptKeyword("SELF"))
            return PredicateExpression::key("self");
        return PredicateExpression::key(parseKeyPath());
    }

    std::string_view s_;
    const std::vector<PredicateArgument>& args_;
    size_t pos_ = 0;
    size_t argIndex_ = 0;
    int depth_ = 0;
};

} // namespace

Predicate Predicate::parse(std::string_view text, const std::vector<PredicateArgument>& args)
{
    try {
        Parser parser(text, args);
        return parser.parseAll();
    } catch (const ParseError&) {
    } catch (const std::exception&) {
    }
    auto n = std::make_shared<Node>();
    n->kind = Kind::invalid;
    n->text = std::string(text);
    n->logged = true;
    logProblem("Could not read predicate", text);
    return Predicate(n);
}

} // namespace Plinth
