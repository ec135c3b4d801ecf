/*
 * Turns a predicate tree back into its text form, written so that the parser can read it again.
 * Predicate::format hands the tree to printNode, which joins and parenthesises the compounds and
 * passes comparisons to printComparisonText, and that prints both sides through printExpression.
 * The recursion can come back round, because a subquery expression prints its inner predicate with
 * format. Parentheses around operators come from strength, which ranks an expression by its
 * outermost operator so that the parent can tell whether the child would regroup on reading.
 */
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Plinth {

using namespace predicate_detail;

namespace {

// Only the quote and the backslash are escaped; every other character, control
// characters included, prints as itself (the parser reads them back the same).
void appendQuoted(std::string& out, const std::string& s)
{
    out += '"';
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    out += '"';
}

// Without a precision argument to_chars gives the shortest text that reads back as the same
// double, so 0.1 prints as 0.1. That form is far shorter than 64 characters, so the call can't run
// out of room.
std::string printDouble(double d)
{
    if (!std::isfinite(d))
        return "nil"; // nothing reads back an infinity; printing nil keeps the text parseable
    if (d == 0)
        return "0"; // "-0" would read back as the integer 0 and print differently
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// The text counts seconds from the reference date while the value counts from 1970, so the offset
// comes off before printing.
std::string printDate(const Date& date)
{
    double seconds = date.secondsSince1970 - referenceDateOffset;
    if (!std::isfinite(seconds))
        return "nil";
    // "%.6f" writes out every integer digit. The largest double has 309 of them; sign, point and
    // six decimals bring that to 317 characters, so 400 hold any finite value.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    std::string text = buf;
    // A tiny negative such as -0.0000001 rounds to "-0.000000"; without the sign it prints the
    // same as zero.
    if (text == "-0.000000")
        text = "0.000000";
    return "CAST(" + text + ", \"NSDate\")";
}

// Takes the path one dot at a time and marks each part that is a reserved word with "#", so that
// it reads as a name and not as a keyword. Only a path that is "self" as a whole becomes SELF.
std::string printKeyPath(const std::string& keyPath)
{
    if (keyPath == "self")
        return "SELF";
    std::string out;
    size_t start = 0;
    while (true) {
        size_t end = keyPath.find('.', start);
        std::string part = keyPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (start > 0)
            out += '.';
        if (isReservedWord(part))
            out += '#';
        out += part;
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// Binding strength of an expression as printed, weakest first: "|", "^", "&", the shifts,
// "+" and "-", "*" and "/", then "**" and the one-operand "-" and "~"; kAtom needs no
// parentheses.
constexpr int kAtom = 7;

// These numbers have to agree with the grouping the parser applies, since printExpression leaves
// parentheses out because of them. In "a + b * c" the product is 5 and the sum 4, so the product
// goes bare; in "(a + b) * c" the sum is weaker than 5 and gets wrapped.
int strength(const PredicateExpression& e)
{
    if (isBitwise(e)) {
        if (e.operands.size() == 1)
            return 6;
        return e.name == "|" ? 0 : e.name == "^" ? 1 : e.name == "&" ? 2 : 3;
    }
    if (!isArithmetic(e))
        return kAtom;
    if (e.operands.size() == 1)
        return 6; // negation
    if (e.name == "**")
        return 6;
    if (e.name == "*" || e.name == "/")
        return 5;
    return 4;
}

std::string printWrapped(const PredicateExpression& e, bool wrap)
{
    return wrap ? "(" + printExpression(e) + ")" : printExpression(e);
}

// A date is excluded although it counts as numeric: it prints as a CAST call, so its text doesn't
// begin with a minus sign.
bool isNegativeConstant(const PredicateExpression& e)
{
    if (e.kind != PredicateExpression::Kind::constant || !isNumericValue(e.constant))
        return false;
    return std::holds_alternative<Date>(e.constant) ? false : numericValue(e.constant) < 0;
}

std::string printList(const std::vector<PredicateExpression>& items, size_t from)
{
    std::string out;
    for (size_t i = from; i < items.size(); ++i) {
        if (i > from)
            out += ", ";
        out += printExpression(items[i]);
    }
    return out;
}

const char* operatorText(PredicateOperator op)
{
    switch (op) {
    case PredicateOperator::equalTo: return "==";
    case PredicateOperator::notEqualTo: return "!=";
    case PredicateOperator::lessThan: return "<";
    case PredicateOperator::lessThanOrEqual: return "<=";
    case PredicateOperator::greaterThan: return ">";
    case PredicateOperator::greaterThanOrEqual: return ">=";
    case PredicateOperator::in: return "IN";
    case PredicateOperator::contains: return "CONTAINS";
    case PredicateOperator::beginsWith: return "BEGINSWITH";
    case PredicateOperator::endsWith: return "ENDSWITH";
    case PredicateOperator::like: return "LIKE";
    case PredicateOperator::matches: return "MATCHES";
    case PredicateOperator::between: return "BETWEEN";
    }
    return "==";
}

bool isCompound(const Predicate& p)
{
    using K = Predicate::Kind;
    return p.kind() == K::andCompound || p.kind() == K::orCompound || p.kind() == K::notCompound;
}

void printNode(const Predicate& p, std::string& out)
{
    using K = Predicate::Kind;
    switch (p.kind()) {
    case K::truePredicate: out += "TRUEPREDICATE"; return;
    case K::falsePredicate: out += "FALSEPREDICATE"; return;
    case K::invalid: out += p.format(); return;
    case K::comparison: out += printComparisonText(p.comparisonValue()); return;
    case K::notCompound:
    case K::andCompound:
    case K::orCompound: {
        // A compound inside a compound is parenthesised, a NOT included.
        const char* joiner = p.kind() == K::andCompound ? " AND " : " OR ";
        if (p.kind() == K::notCompound)
            out += "NOT ";
        bool first = true;
        for (const auto& child : p.subpredicates()) {
            if (!first)
                out += joiner;
            first = false;
            // An invalid child prints its raw text, which can hold operators of its own, so it is
            // wrapped like a compound to keep it apart from the joiners around it. Comparisons go
            // bare, as in "a == 1 AND b == 2".
            bool wrap = isCompound(child) || child.kind() == K::invalid;
            if (wrap)
                out += '(';
            printNode(child, out);
            if (wrap)
                out += ')';
        }
        return;
    }
    }
}

} // namespace

std::string predicate_detail::printValue(const Value& v)
{
    std::string out;
    std::visit([&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
            out = "nil";
        else if constexpr (std::is_same_v<T, bool>)
            out = x ? "1" : "0";
        else if constexpr (std::is_same_v<T, std::int64_t>)
            out = std::to_string(x);
        else if constexpr (std::is_same_v<T, double>)
            out = printDouble(x);
        else if constexpr (std::is_same_v<T, std::string>)
            appendQuoted(out, x);
        else
            out = printDate(x);
    }, v);
    return out;
}

std::string predicate_detail::printExpression(const PredicateExpression& e)
{
    using K = PredicateExpression::Kind;
    switch (e.kind) {
    case K::keyPath: {
        std::string path = isValidKeyPath(e.keyPath) ? printKeyPath(e.keyPath) : e.keyPath;
        if (e.operands.empty())
            return path;
        // The path must apply to the whole base: "(a + b).c" without its parentheses would read as
        // a plus "b.c".
        return printWrapped(e.operands.front(), strength(e.operands.front()) < kAtom) + "." + path;
    }
    case K::constant:
        return printValue(e.constant);
    case K::aggregate:
        return "{" + printList(e.operands, 0) + "}";
    case K::variable:
        return "$" + e.name;
    case K::subquery:
        return "SUBQUERY(" + (e.operands.empty() ? std::string() : printExpression(e.operands.front())) + ", $" + e.name + ", "
            + (e.predicate ? e.predicate->format() : std::string("TRUEPREDICATE")) + ")";
    case K::function:
        break;
    }
    // An operator node with neither one nor two operands falls through to the plain call form at
    // the end.
    if (isArithmetic(e) || isBitwise(e)) {
        int s = strength(e);
        if (e.operands.size() == 1) {
            const auto& o = e.operands.front();
            // "-0.r" would read back as (-0).r: only a plain name goes unwrapped.
            bool plain = (o.kind == PredicateExpression::Kind::keyPath && o.operands.empty())
                || o.kind == PredicateExpression::Kind::variable
                || (o.kind == PredicateExpression::Kind::constant && !isNegativeConstant(o));
            return e.name + printWrapped(o, !plain);
        }
        if (e.operands.size() == 2) {
            // "**" groups to the right, the others to the left.
            bool rightAssoc = e.name == "**";
            const auto& l = e.operands[0];
            const auto& r = e.operands[1];
            // An equally strong child is wrapped only on the side away from the grouping. "a - (b
            // - c)" keeps its parentheses because both are 4 and the child is on the right, while
            // (a - b) - c prints bare. For "**" it is the other way round: "a ** b ** c" stands
            // for a ** (b ** c).
            bool wrapL = rightAssoc ? strength(l) <= s : strength(l) < s;
            bool wrapR = rightAssoc ? strength(r) < s : strength(r) <= s;
            return printWrapped(l, wrapL) + " " + e.name + " " + printWrapped(r, wrapR);
        }
    }
    if (e.name == "INDEX" && !e.operands.empty()) {
        // With a single operand the index is not an expression but a word held in keyPath.
        std::string index = e.operands.size() > 1 ? printExpression(e.operands[1]) : e.keyPath;
        return printWrapped(e.operands[0], strength(e.operands[0]) < kAtom) + "[" + index + "]";
    }
    if (e.name == "FUNCTION" && e.operands.size() >= 2) {
        // The format's own spelling: a blank before the comma that follows the selector.
        std::string out = "FUNCTION(" + printExpression(e.operands[0]) + ", " + printExpression(e.operands[1]);
        if (e.operands.size() > 2)
            out += " , " + printList(e.operands, 2);
        return out + ")";
    }
    return e.name + "(" + printList(e.operands, 0) + ")";
}

std::string predicate_detail::printComparisonText(const PredicateComparison& c)
{
    std::string out;
    if (c.modifier == PredicateModifier::any)
        out = "ANY ";
    else if (c.modifier == PredicateModifier::all)
        out = "ALL ";
    out += printExpression(c.lhs) + " " + operatorText(c.op);
    // The option letters come in the fixed order c, d, n and sit right against the operator, as in
    // "BEGINSWITH[cd]".
    if (c.options.any())
        out += std::string("[") + (c.options.caseInsensitive ? "c" : "") + (c.options.diacriticInsensitive ? "d" : "")
            + (c.options.normalized ? "n" : "") + "]";
    return out + " " + printExpression(c.rhs);
}

std::string Predicate::format() const
{
    // Invalid predicates have no tree to print, so the text stored in the node is given back
    // unchanged.
    if (node_->kind == Kind::invalid)
        return node_->text;
    std::string out;
    printNode(*this, out);
    return out;
}

} // namespace Plinth
