#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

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
// into an invalid predicate. Recursion, and the length of operator chains, are bounded by
// maxParseFrames; the tree's own depth is checked after parsing, so that the printed text,
// which adds parentheses, reads back within the same bounds. A "(" opens either a predicate or an expression; the parser tries the
// predicate first and remembers failed attempts, so backtracking stays polynomial.
// Each level of the tree prints as at most two levels of the parser's recursion.
constexpr int maxParseFrames = 4 * Predicate::maxNestingDepth;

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
    struct State {
        size_t pos, arg;
        int depth;
    };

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
        if (!w.empty() && w.size() == keyword.size() && upper(w) == keyword) {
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

    void expect(std::string_view sym)
    {
        if (!acceptSymbol(sym))
            fail();
    }

    void enter()
    {
        if (++depth_ > maxParseFrames)
            fail();
    }

    // ---- predicates ----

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
        if (peek() == '(') {
            State saved = state();
            if (!failedGroups_.count({pos_, depth_})) {
                try {
                    ++pos_;
                    Predicate p = parseOr();
                    expect(")");
                    return p;
                } catch (const ParseError&) {
                    restore(saved);
                    failedGroups_.insert({pos_, depth_});
                }
            }
            // Not a predicate in parentheses: an expression in parentheses starts a comparison.
        }
        if (acceptKeyword("TRUEPREDICATE"))
            return Predicate::truePredicate();
        if (acceptKeyword("FALSEPREDICATE"))
            return Predicate::falsePredicate();
        return parseComparison();
    }

    Predicate parseComparison()
    {
        std::pair<size_t, int> at{pos_, depth_};
        if (failedComparisons_.count(at))
            fail();
        try {
            return parseComparisonOnce();
        } catch (const ParseError&) {
            failedComparisons_.insert(at);
            throw;
        }
    }

    Predicate parseComparisonOnce()
    {
        PredicateComparison c;
        bool none = false;
        if (acceptKeyword("ANY") || acceptKeyword("SOME"))
            c.modifier = PredicateModifier::any;
        else if (acceptKeyword("ALL"))
            c.modifier = PredicateModifier::all;
        else if (acceptKeyword("NONE")) {
            c.modifier = PredicateModifier::any;
            none = true;
        }
        // The sides themselves don't nest; parentheses and arguments inside them do.
        c.lhs = parseAdditive();
        c.op = parseOperator();
        c.options = parseOptions();
        c.rhs = parseAdditive();
        if (c.op == PredicateOperator::in && c.rhs.kind != PredicateExpression::Kind::aggregate
            && c.rhs.kind != PredicateExpression::Kind::keyPath)
            c.rhs = PredicateExpression::list(std::vector<PredicateExpression>{std::move(c.rhs)});
        if (!validComparison(c))
            fail();
        Predicate p = Predicate::comparison(std::move(c));
        return none ? Predicate::notPredicate(std::move(p)) : p;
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
            {"LIKE", PredicateOperator::like}, {"MATCHES", PredicateOperator::matches},
            {"BETWEEN", PredicateOperator::between}};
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

    // ---- format arguments ----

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

    bool take(std::string_view spec)
    {
        if (s_.substr(pos_, spec.size()) == spec) {
            pos_ += spec.size();
            return true;
        }
        return false;
    }

    std::string keyArgument()
    {
        const Value& v = nextScalarArgument();
        auto key = std::get_if<std::string>(&v);
        if (!key || !isValidKeyPath(*key))
            fail();
        return *key;
    }

    std::int64_t integerArgument()
    {
        const Value& v = nextScalarArgument();
        if (auto b = std::get_if<bool>(&v))
            return *b ? 1 : 0;
        if (auto i = std::get_if<std::int64_t>(&v))
            return *i;
        if (auto d = std::get_if<double>(&v); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18)
            return std::int64_t(*d);
        fail();
    }

    PredicateExpression parseFormatArgument()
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
            bool shortWidth = s_.substr(pos_ - 2, 2) == "hu";
            std::int64_t v = integerArgument();
            if (v < 0 || (shortWidth && v > 0xFFFF))
                fail();
            return PredicateExpression::value(v);
        }
        if (take("c")) {
            const Value& v = nextScalarArgument();
            if (auto text = std::get_if<std::string>(&v)) {
                std::u32string decoded = QString::fromUtf8(text->data(), qsizetype(text->size())).toStdU32String();
                if (decoded.size() != 1)
                    fail();
                return PredicateExpression::value(std::int64_t(decoded.front()));
            }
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

    // ---- literals ----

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

    // 0x1F, 0o17, 0b101: whole numbers in another base.
    std::optional<Value> parseBasedNumber(bool negative)
    {
        if (peek() != '0')
            return std::nullopt;
        char marker = peek(1);
        int base = (marker == 'x' || marker == 'X') ? 16 : (marker == 'o' || marker == 'O') ? 8
            : (marker == 'b' || marker == 'B') ? 2 : 0;
        if (!base)
            return std::nullopt;
        pos_ += 2;
        size_t start = pos_;
        while (!atEnd() && isNameChar(peek()))
            ++pos_;
        std::string_view digits = s_.substr(start, pos_ - start);
        std::uint64_t u = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
            fail();
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return Value(negative ? -std::int64_t(u) : std::int64_t(u));
        if (negative && u == std::uint64_t(1) << 63)
            return Value(std::numeric_limits<std::int64_t>::min());
        return Value(negative ? -double(u) : double(u));
    }

    Value parseNumber(bool negative)
    {
        if (auto based = parseBasedNumber(negative))
            return *based;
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

    std::string parseName()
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
    std::string parseKeyComponent()
    {
        if (peek() == '%' && peek(1) == 'K') {
            pos_ += 2;
            return keyArgument();
        }
        if (peek() == '@') {
            ++pos_;
            std::string op = "@" + parseName();
            if (!isCollectionOperator(op))
                fail();
            return op;
        }
        bool escaped = false;
        if (peek() == '#') {
            escaped = true;
            ++pos_;
        }
        if (!isNameStart(peek()))
            fail();
        std::string part = parseName();
        if (!escaped && isReservedWord(part))
            fail();
        return part;
    }

    // ---- expressions: + - below * / below ** below unary minus below postfix ----

    PredicateExpression parseExpression()
    {
        enter();
        PredicateExpression e = parseAdditive();
        --depth_;
        return e;
    }

    // Each operator of a chain counts as a level: the tree it builds is as deep.
    template <typename Next>
    PredicateExpression parseChain(Next next, std::initializer_list<std::string_view> ops)
    {
        int levels = 0;
        PredicateExpression e = (this->*next)();
        while (true) {
            skipSpace();
            std::string_view op;
            for (auto candidate : ops)
                if (s_.substr(pos_, candidate.size()) == candidate
                    && !(candidate == "*" && peek(1) == '*')) {
                    op = candidate;
                    break;
                }
            if (op.empty())
                break;
            pos_ += op.size();
            enter();
            ++levels;
            PredicateExpression r = (this->*next)();
            e = PredicateExpression::function(std::string(op), {std::move(e), std::move(r)});
        }
        depth_ -= levels;
        return e;
    }

    PredicateExpression parseAdditive() { return parseChain(&Parser::parseMultiplicative, {"+", "-"}); }
    PredicateExpression parseMultiplicative() { return parseChain(&Parser::parsePower, {"*", "/"}); }

    PredicateExpression parsePower()
    {
        PredicateExpression base = parseUnary();
        if (!acceptSymbol("**"))
            return base;
        enter();
        PredicateExpression exponent = parsePower();
        --depth_;
        return PredicateExpression::function("**", {std::move(base), std::move(exponent)});
    }

    PredicateExpression parseUnary()
    {
        skipSpace();
        if (peek() == '-' && !(isDigit(peek(1)) || (peek(1) == '.' && isDigit(peek(2))))) {
            ++pos_;
            enter();
            PredicateExpression operand = parseUnary();
            --depth_;
            if (operand.kind == PredicateExpression::Kind::constant && isNumericValue(operand.constant)
                && !std::holds_alternative<Date>(operand.constant))
                return PredicateExpression::value(*negate(operand.constant));
            return PredicateExpression::function("-", {std::move(operand)});
        }
        return parsePostfix(parsePrimaryExpression());
    }

    PredicateExpression parsePostfix(PredicateExpression e)
    {
        using K = PredicateExpression::Kind;
        int levels = 0;
        while (true) {
            if (peek() == '.' && (isNameStart(peek(1)) || peek(1) == '#' || peek(1) == '@' || (peek(1) == '%' && peek(2) == 'K'))) {
                ++pos_;
                std::string component = parseKeyComponent();
                if (e.kind == K::keyPath && e.operands.empty() && e.keyPath == "self")
                    e.keyPath = component;
                else if (e.kind == K::keyPath)
                    e.keyPath += "." + component;
                else {
                    enter();
                    ++levels;
                    PredicateExpression k = PredicateExpression::key(component);
                    k.operands.push_back(std::move(e));
                    e = std::move(k);
                }
                if (!isValidKeyPath(e.keyPath))
                    fail();
                continue;
            }
            skipSpace();
            if (peek() == '[') {
                ++pos_;
                enter();
                ++levels;
                PredicateExpression index = PredicateExpression::function("INDEX", {std::move(e)});
                auto word = upper(peekWord());
                if (word == "FIRST" || word == "LAST" || word == "SIZE") {
                    pos_ += word.size();
                    index.keyPath = word;
                } else {
                    index.operands.push_back(parseExpression());
                }
                expect("]");
                e = std::move(index);
                continue;
            }
            break;
        }
        depth_ -= levels;
        return e;
    }

    // Arguments up to the closing parenthesis; `first` when one was read already.
    std::vector<PredicateExpression> parseArguments(std::optional<PredicateExpression> first = std::nullopt)
    {
        std::vector<PredicateExpression> args;
        if (first)
            args.push_back(std::move(*first));
        else if (acceptSymbol(")"))
            return args;
        else
            args.push_back(parseExpression());
        while (acceptSymbol(",")) {
            args.push_back(parseExpression());
            if (args.size() > 100000)
                fail();
        }
        expect(")");
        return args;
    }

    PredicateExpression quotedText()
    {
        skipSpace();
        if (peek() != '"' && peek() != '\'')
            fail();
        return PredicateExpression::value(parseString());
    }

    PredicateExpression parsePrimaryExpression()
    {
        skipSpace();
        char c = peek();
        if (c == '"' || c == '\'')
            return PredicateExpression::value(parseString());
        if (c == '-' || isDigit(c) || (c == '.' && isDigit(peek(1)))) {
            bool negative = c == '-';
            if (negative)
                ++pos_;
            return PredicateExpression::value(parseNumber(negative));
        }
        if (c == '%')
            return parseFormatArgument();
        if (c == '$') {
            ++pos_;
            if (!isNameStart(peek()))
                fail();
            return PredicateExpression::variable(parseName());
        }
        if (c == '{') {
            ++pos_;
            std::vector<PredicateExpression> items;
            if (!acceptSymbol("}")) {
                do {
                    items.push_back(parseExpression());
                    if (items.back().kind == PredicateExpression::Kind::aggregate || items.size() > 100000)
                        fail();
                } while (acceptSymbol(","));
                expect("}");
            }
            return PredicateExpression::list(std::move(items));
        }
        if (c == '(') {
            ++pos_;
            PredicateExpression e = parseExpression();
            expect(")");
            return e;
        }
        std::string word = upper(peekWord());
        if (word == "YES" || word == "TRUE" || word == "NO" || word == "FALSE") {
            pos_ += word.size();
            return PredicateExpression::value(word == "YES" || word == "TRUE");
        }
        if (word == "NIL" || word == "NULL") {
            pos_ += word.size();
            return PredicateExpression::value(Value());
        }
        if (word == "SELF") {
            pos_ += word.size();
            return PredicateExpression::key("self");
        }
        if (word == "CAST") {
            pos_ += word.size();
            expect("(");
            PredicateExpression value = parseExpression();
            expect(",");
            PredicateExpression type = quotedText();
            expect(")");
            bool number = value.kind == PredicateExpression::Kind::constant && isNumericValue(value.constant)
                && !std::holds_alternative<Date>(value.constant);
            if (number && std::get<std::string>(type.constant) == "NSDate")
                if (auto date = castToDate(value.constant))
                    return PredicateExpression::value(*date);
            return PredicateExpression::function("CAST", {std::move(value), std::move(type)});
        }
        if (word == "FUNCTION") {
            pos_ += word.size();
            expect("(");
            PredicateExpression target = parseExpression();
            expect(",");
            std::vector<PredicateExpression> args = parseArguments(quotedText());
            args.insert(args.begin(), std::move(target));
            return PredicateExpression::function("FUNCTION", std::move(args));
        }
        if (word == "SUBQUERY") {
            pos_ += word.size();
            expect("(");
            PredicateExpression collection = parseExpression();
            expect(",");
            skipSpace();
            if (peek() != '$')
                fail();
            ++pos_;
            std::string variable = parseName();
            expect(",");
            enter();
            Predicate inner = parseOr();
            --depth_;
            expect(")");
            PredicateExpression e;
            e.kind = PredicateExpression::Kind::subquery;
            e.name = std::move(variable);
            e.operands.push_back(std::move(collection));
            e.predicate = std::make_shared<const Predicate>(std::move(inner));
            return e;
        }
        // A built-in function call, or a key path.
        size_t before = pos_;
        if (isNameStart(peek())) {
            std::string name = parseName();
            if (acceptSymbol("(")) {
                if (!isBuiltinFunction(name))
                    fail();
                return PredicateExpression::function(name, parseArguments());
            }
            pos_ = before;
        }
        return PredicateExpression::key(parseKeyComponent());
    }

    State state() const { return {pos_, argIndex_, depth_}; }
    void restore(const State& s)
    {
        pos_ = s.pos;
        argIndex_ = s.arg;
        depth_ = s.depth;
    }

    std::string_view s_;
    const std::vector<PredicateArgument>& args_;
    size_t pos_ = 0;
    size_t argIndex_ = 0;
    int depth_ = 0;
    std::set<std::pair<size_t, int>> failedGroups_;
    std::set<std::pair<size_t, int>> failedComparisons_;
};

} // namespace

Predicate Predicate::parse(std::string_view text, const std::vector<PredicateArgument>& args)
{
    try {
        Parser parser(text, args);
        Predicate p = parser.parseAll();
        if (treeDepth(p) <= Predicate::maxNestingDepth && sqlNestingCost(p) <= maxSqlNestingCost)
            return p;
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
