/*
 * Turns predicate text and its arguments into a Predicate tree. Control descends one precedence
 * level per method, from parseOr through parseAnd and parseNot to a comparison, whose two sides
 * descend in the same way from parseBitOr to parsePrimaryExpression. The methods share the text
 * position, the argument cursor and a depth count; only parsePrimary backtracks, and it must put
 * all three back. Predicate::parse is the entry point: it checks the finished tree's depth and SQL
 * nesting, and gives an invalid predicate instead of throwing.
 */
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"
#include "platform/Plinth/predicate/PredicateScanner.h"

#include <set>

namespace Plinth {

using namespace predicate_detail;

namespace {

// Recursive descent over the text; every failure throws ParseError, which parse() turns
// into an invalid predicate. Recursion, and the length of operator chains, are bounded by
// maxParseFrames; the tree's own depth is checked after parsing, so that the printed text,
// which adds parentheses, reads back within the same bounds. A "(" opens either a predicate or an expression; the parser tries the
// predicate first and remembers failed attempts, so backtracking stays polynomial.
// Each level of the tree prints as at most two levels of the parser's recursion.
constexpr int maxParseFrames = 4 * Predicate::maxNestingDepth;

// Reads one text once. Scanner supplies characters, tokens and the arguments; this class adds the
// grammar, the depth limit and the memory of failed attempts.
class Parser : Scanner {
public:
    Parser(std::string_view text, const std::vector<PredicateArgument>& args) : Scanner(text, args) {}

    Predicate parseAll()
    {
        Predicate p = parseOr();
        skipSpace();
        // The whole text must be used up: in `a == 1 b` the comparison is read, and the leftover
        // `b` makes the parse fail.
        if (pos_ != s_.size())
            fail();
        return p;
    }

private:
    // Everything an attempt changes and a retry needs back. Without `arg`, rereading a `%K` would
    // take the argument after the one it belongs to.
    struct State {
        size_t pos, arg;
        int depth;
    };

    // Call before each recursion or chain step and lower depth_ again on success. On failure the
    // count is left raised, which is harmless because parsePrimary restores it when it backtracks
    // and otherwise the parse ends.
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
        // Collects all alternatives into one node, so `a OR b OR c` has three children on one
        // level and long lists don't use up depth.
        while (acceptKeyword("OR") || acceptSymbol("||"))
            parts.push_back(parseAnd());
        --depth_;
        // A single part is returned bare; a wrapper would add a level to the tree for each
        // precedence step.
        return parts.size() == 1 ? std::move(parts.front()) : Predicate::orPredicate(std::move(parts));
    }

    // Binds tighter than OR because parseOr builds its parts here: `a OR b AND c` is a OR (b AND
    // c). No enter() is needed, as parseOr, its only caller, has counted already.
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
        // A "!" followed by "=" is left alone, since it is the start of the operator "!=". NOT
        // binds tighter than AND, so `NOT a == 1 AND b == 2` negates only the first comparison.
        if (acceptKeyword("NOT") || (peek() == '!' && peek(1) != '=' && acceptSymbol("!"))) {
            // parseNot calls itself, so a run of NOTs has to be counted or it could exhaust the
            // stack.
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
            // In `(a) == 1` the predicate attempt reads `a`, finds ")" where an operator belongs
            // and fails; the text is then reread from "(" as a comparison whose left side is in
            // parentheses.
            State saved = state();
            if (!failedGroups_.count({pos_, depth_})) {
                try {
                    ++pos_;
                    Predicate p = parseOr();
                    expect(")");
                    return p;
                } catch (const ParseError&) {
                    // Restoring comes first, because the key recorded next is built from the
                    // restored position and depth. Depth is part of the key since the same text
                    // may fit the limit at one depth and not at another.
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
        // Taken before parsing moves the position. Without this memory, each nested "(" could have
        // its content read twice, once as predicate and once as expression, and the work would
        // double per level: 20 levels would mean about a million readings.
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
            // NONE is stored as NOT around an ANY comparison, so it is true for an empty
            // collection, where ANY is false.
            c.modifier = PredicateModifier::any;
            none = true;
        }
        // The sides themselves don't nest; parentheses and arguments inside them do.
        c.lhs = parseBitOr();
        c.op = parseOperator();
        c.options = parseOptions();
        c.rhs = parseBitOr();
        // IN wants a list, so a lone value is wrapped: `x IN 5` becomes `x IN {5}`. A key path
        // stays as it is, because it may lead to a collection.
        if (c.op == PredicateOperator::in && c.rhs.kind != PredicateExpression::Kind::aggregate
            && c.rhs.kind != PredicateExpression::Kind::keyPath)
            c.rhs = PredicateExpression::list(std::vector<PredicateExpression>{std::move(c.rhs)});
        // The grammar accepts any expression on either side; this check rejects the combinations
        // that have no meaning, such as a list beside "==".
        if (!validComparison(c))
            fail();
        Predicate p = Predicate::comparison(std::move(c));
        return none ? Predicate::notPredicate(std::move(p)) : p;
    }

    PredicateOperator parseOperator()
    {
        skipSpace();
        // The first match wins, so longer symbols must come before their own prefixes. With "<"
        // ahead of "<=", `a <= 1` would be read as "<" and leave "= 1" as the right side.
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

    // Reads the flags after an operator, as in `CONTAINS[cd]`. Letters may repeat and come in
    // either case; a space between them or an empty `[]` fails.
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
            else if (c == 'n' || c == 'N')
                o.normalized = true;
            else
                fail();
            any = true;
            ++pos_;
        }
        if (!any || !acceptSymbol("]"))
            fail();
        return o;
    }


    // ---- expressions: | below ^ below & below << >> below + - below * / below ** below
    // unary - and ~ below postfix ----

    PredicateExpression parseExpression()
    {
        // The entry for nested expressions: parentheses, arguments, list items and indexes. The
        // two sides of a comparison call parseBitOr directly and so cost no level.
        enter();
        PredicateExpression e = parseBitOr();
        --depth_;
        return e;
    }

    // Each operator of a chain counts as a level: the tree it builds is as deep.
    template <typename Next>
    PredicateExpression parseChain(Next next, std::initializer_list<std::string_view> ops)
    {
        // Parses left to right with the newest operator on top, so `a - b - c` becomes (a - b) -
        // c. `next` reads the operands one precedence level tighter.
        int levels = 0;
        PredicateExpression e = (this->*next)();
        while (true) {
            skipSpace();
            // Stays empty when no operator of this level follows. "+" and "-" are exempt from the
            // doubling check so that `a--1` reads as a minus -1, while "||" is left for parseOr
            // and "**" for parsePower.
            std::string_view op;
            // "*" is not "**", "|" not "||", "&" not "&&".
            for (auto candidate : ops)
                if (s_.substr(pos_, candidate.size()) == candidate
                    && !(candidate.size() == 1 && candidate != "-" && candidate != "+" && peek(1) == candidate[0])) {
                    op = candidate;
                    break;
                }
            if (op.empty())
                break;
            pos_ += op.size();
            // Although this is a loop, the left side grows one level deeper per operator, and
            // later recursive walks over the tree would feel it. The levels are given back
            // together once the chain ends.
            enter();
            ++levels;
            PredicateExpression r = (this->*next)();
            e = PredicateExpression::function(std::string(op), {std::move(e), std::move(r)});
        }
        depth_ -= levels;
        return e;
    }

    // Each line names the next tighter level as its operand reader: in `1 + 2 * 3`, parseAdditive
    // takes 1 and gets 2 * 3 back whole. Comparison operators lie outside this ladder, so `flags &
    // 4 == 4` means (flags & 4) == 4, unlike in C.
    PredicateExpression parseBitOr() { return parseChain(&Parser::parseBitXor, {"|"}); }
    PredicateExpression parseBitXor() { return parseChain(&Parser::parseBitAnd, {"^"}); }
    PredicateExpression parseBitAnd() { return parseChain(&Parser::parseShift, {"&"}); }
    PredicateExpression parseShift() { return parseChain(&Parser::parseAdditive, {"<<", ">>"}); }
    PredicateExpression parseAdditive() { return parseChain(&Parser::parseMultiplicative, {"+", "-"}); }
    PredicateExpression parseMultiplicative() { return parseChain(&Parser::parsePower, {"*", "/"}); }

    PredicateExpression parsePower()
    {
        PredicateExpression base = parseUnary();
        if (!acceptSymbol("**"))
            return base;
        enter();
        // Recursing on the right makes the operator group from the right: `2 ** 3 ** 2` is 2 ** (3
        // ** 2). The base comes from parseUnary, so `-a ** 2` is (-a) ** 2.
        PredicateExpression exponent = parsePower();
        --depth_;
        return PredicateExpression::function("**", {std::move(base), std::move(exponent)});
    }

    PredicateExpression parseUnary()
    {
        skipSpace();
        if (peek() == '~') {
            ++pos_;
            enter();
            PredicateExpression operand = parseUnary();
            --depth_;
            return PredicateExpression::function("~", {std::move(operand)});
        }
        // A minus directly before a number, as in -5 or -.5, is left to parsePrimaryExpression,
        // which reads it as part of the number.
        if (peek() == '-' && !(isDigit(peek(1)) || (peek(1) == '.' && isDigit(peek(2))))) {
            ++pos_;
            enter();
            PredicateExpression operand = parseUnary();
            --depth_;
            // Folds a minus over a numeric constant, so `-(5)` gives the constant -5 and `--5`
            // gives 5. A Date is kept out and stays inside the function node.
            if (operand.kind == PredicateExpression::Kind::constant && isNumericValue(operand.constant)
                && !std::holds_alternative<Date>(operand.constant))
                return PredicateExpression::value(*negate(operand.constant));
            return PredicateExpression::function("-", {std::move(operand)});
        }
        return parsePostfix(parsePrimaryExpression());
    }

    // Applies the `.component` and `[index]` parts that follow an expression, left to right, so
    // each one wraps or extends what was read before it.
    PredicateExpression parsePostfix(PredicateExpression e)
    {
        using K = PredicateExpression::Kind;
        int levels = 0;
        while (true) {
            if (peek() == '.' && (isNameStart(peek(1)) || peek(1) == '#' || peek(1) == '@' || (peek(1) == '%' && peek(2) == 'K'))) {
                ++pos_;
                std::string component = parseKeyComponent();
                // Three cases: `SELF.title` drops the self and is just `title`; a key path grows
                // by the component; anything else becomes the operand of a new key path. In
                // `$x.a.b`, `a` wraps the variable and `b` then extends it to "a.b" over the same
                // operand.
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
                // Checked after every component, because one that is fine alone may not be allowed
                // where it now stands in the path.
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
                auto word = upperASCII(peekWord());
                // These words go into keyPath instead of a second operand, which is how the two
                // kinds of index are told apart. They are tested before any expression, so `[size
                // + 1]` fails at the missing "]".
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
            // Depth limits don't bound the width of a list, so the number of arguments is capped
            // separately.
            if (args.size() > 100000)
                fail();
        }
        expect(")");
        return args;
    }

    // For places that need literal text. The CAST branch depends on it, since it takes the
    // constant out as a string without checking its type.
    PredicateExpression quotedText()
    {
        skipSpace();
        if (peek() != '"' && peek() != '\'')
            fail();
        return PredicateExpression::value(parseString());
    }

    // Reads one operand without operators or postfix parts. Words are compared in upper case, so
    // keywords work in any case and win over key paths of the same name.
    PredicateExpression parsePrimaryExpression()
    {
        skipSpace();
        char c = peek();
        if (c == '"' || c == '\'')
            return PredicateExpression::value(parseString());
        // A "-" arrives here only with a number right behind it; parseUnary has dealt with the
        // others.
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
                    // A list may be empty but may not directly contain another list: `{1, {2}}`
                    // fails.
                    if (items.back().kind == PredicateExpression::Kind::aggregate || items.size() > 100000)
                        fail();
                } while (acceptSymbol(","));
                expect("}");
            }
            return PredicateExpression::list(std::move(items));
        }
        if (c == '(') {
            // Parentheses leave no node behind; they only shape how the tree is built.
            ++pos_;
            PredicateExpression e = parseExpression();
            expect(")");
            return e;
        }
        std::string word = upperASCII(peekWord());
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
            // A cast of a plain number is worked out now: CAST(60, "NSDate") becomes a constant
            // Date of 978307200 + 60 seconds since 1970. Other casts stay function calls and are
            // computed per record.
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
            // The target goes in front, so the operands are target, quoted name, then the
            // remaining arguments, in the order they were written.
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
            // Counts the step from expression into predicate, on top of the level parseOr adds
            // itself. The variable's name is only stored here; whether a use of it is bound shows
            // when the predicate is evaluated.
            enter();
            Predicate inner = parseOr();
            --depth_;
            expect(")");
            PredicateExpression e;
            e.kind = PredicateExpression::Kind::subquery;
            e.name = std::move(variable);
            e.operands.push_back(std::move(collection));
            // Shared and const, so copies of the expression refer to the same inner predicate and
            // can't change it for each other.
            e.predicate = std::make_shared<const Predicate>(std::move(inner));
            return e;
        }
        // A built-in function call, or a key path.
        size_t before = pos_;
        if (isNameStart(peek())) {
            std::string name = parseName();
            // Only a name followed by "(" is a call, and an unknown function fails at once instead
            // of becoming a key path. For any other name the position is put back, so
            // parseKeyComponent can read it by its own rules.
            if (acceptSymbol("(")) {
                if (!isBuiltinFunction(name))
                    fail();
                return PredicateExpression::function(name, parseArguments());
            }
            pos_ = before;
        }
        // Reads just one component; parsePostfix adds the ones after the dots.
        return PredicateExpression::key(parseKeyComponent());
    }

    State state() const { return {pos_, argIndex_, depth_}; }
    void restore(const State& s)
    {
        pos_ = s.pos;
        argIndex_ = s.arg;
        depth_ = s.depth;
    }

    int depth_ = 0;
    // Left out of State on purpose: the failed attempts must survive backtracking, as that is when
    // they save work. They hold for this text only.
    std::set<std::pair<size_t, int>> failedGroups_;
    std::set<std::pair<size_t, int>> failedComparisons_;
};

} // namespace

Predicate Predicate::parse(std::string_view text, const std::vector<PredicateArgument>& args)
{
    try {
        Parser parser(text, args);
        Predicate p = parser.parseAll();
        // A tree over either limit isn't returned; it falls through to the same invalid result as
        // a syntax error. The SQL limit applies even to predicates that are only evaluated in
        // memory.
        if (treeDepth(p) <= Predicate::maxNestingDepth && sqlNestingCost(p) <= maxSqlNestingCost)
            return p;
    } catch (const ParseError&) {
    } catch (const std::exception&) {
    }
    // Keeps the text as given, so an unreadable predicate can still be shown.
    auto n = std::make_shared<Node>();
    n->kind = Kind::invalid;
    n->text = std::string(text);
    // The failure is logged on the next line, so the node is marked as already reported.
    n->logged = true;
    logProblem("Could not read predicate", text);
    return Predicate(n);
}

} // namespace Plinth
