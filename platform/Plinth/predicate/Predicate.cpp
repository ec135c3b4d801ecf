/*
 * Builds, compares and rewrites predicate trees. The builders check what they are given and turn a
 * malformed comparison into an invalid node that keeps its printed text, and compounds pass that
 * invalidity upwards. Substitution and rewriting never alter a node: they walk the tree and put
 * changed parts together through the same builders, so the result is checked again. Nodes are
 * shared between copies through const pointers, which is why a node may be changed only while its
 * builder is still at work.
 */
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <algorithm>

namespace Plinth {

using namespace predicate_detail;

// ---- expressions ----

PredicateExpression PredicateExpression::key(std::string keyPath)
{
    PredicateExpression e;
    e.kind = Kind::keyPath;
    e.keyPath = std::move(keyPath);
    return e;
}

PredicateExpression PredicateExpression::value(Value v)
{
    PredicateExpression e;
    e.kind = Kind::constant;
    e.constant = std::move(v);
    return e;
}

PredicateExpression PredicateExpression::list(std::vector<Value> values)
{
    std::vector<PredicateExpression> elements;
    elements.reserve(values.size());
    for (auto& v : values)
        elements.push_back(value(std::move(v)));
    return list(std::move(elements));
}

PredicateExpression PredicateExpression::list(std::vector<PredicateExpression> elements)
{
    PredicateExpression e;
    e.kind = Kind::aggregate;
    e.operands = std::move(elements);
    return e;
}

PredicateExpression PredicateExpression::variable(std::string name)
{
    PredicateExpression e;
    e.kind = Kind::variable;
    e.name = std::move(name);
    return e;
}

PredicateExpression PredicateExpression::function(std::string name, std::vector<PredicateExpression> operands)
{
    PredicateExpression e;
    e.kind = Kind::function;
    e.name = std::move(name);
    e.operands = std::move(operands);
    return e;
}

// Nested aggregates count when all their parts are constant; an empty aggregate counts too.
bool PredicateExpression::isConstantValue() const
{
    if (kind == Kind::constant)
        return true;
    return kind == Kind::aggregate
        && std::all_of(operands.begin(), operands.end(), [](const auto& o) { return o.isConstantValue(); });
}

bool PredicateExpression::operator==(const PredicateExpression& o) const
{
    if (kind != o.kind || keyPath != o.keyPath || constant != o.constant || name != o.name || operands != o.operands)
        return false;
    // Subquery predicates compare by content, not by pointer. When either is missing, the two are
    // equal only if both are.
    if (!predicate || !o.predicate)
        return !predicate && !o.predicate;
    return *predicate == *o.predicate;
}

// The operand count isn't looked at, because "-" with a single operand is a negation.
bool predicate_detail::isArithmetic(const PredicateExpression& e)
{
    return e.kind == PredicateExpression::Kind::function
        && (e.name == "+" || e.name == "-" || e.name == "*" || e.name == "/" || e.name == "**");
}

// Here the operand count matters: "~" takes one operand and the others take two, so "&" with one
// operand is not bitwise.
bool predicate_detail::isBitwise(const PredicateExpression& e)
{
    if (e.kind != PredicateExpression::Kind::function)
        return false;
    if (e.operands.size() == 1)
        return e.name == "~";
    return e.operands.size() == 2
        && (e.name == "&" || e.name == "|" || e.name == "^" || e.name == "<<" || e.name == ">>");
}

namespace {

std::shared_ptr<Predicate::Node> makeNode(Predicate::Kind kind)
{
    auto n = std::make_shared<Predicate::Node>();
    n->kind = kind;
    return n;
}

// Checks the expression and, recursively, its operands. A key path may have one operand, the base
// it is read from; a subquery needs its collection, a variable name and a predicate.
bool validExpression(const PredicateExpression& e)
{
    using K = PredicateExpression::Kind;
    switch (e.kind) {
    case K::keyPath:
        if (!isValidKeyPath(e.keyPath) || e.operands.size() > 1)
            return false;
        break;
    case K::subquery:
        if (e.operands.size() != 1 || !e.predicate || e.name.empty())
            return false;
        break;
    case K::variable:
        if (e.name.empty())
            return false;
        break;
    default: break;
    }
    return std::all_of(e.operands.begin(), e.operands.end(), validExpression);
}

} // namespace

// Aggregates are allowed only on the right of IN and BETWEEN, and both require one. BETWEEN {1, 5}
// passes, while BETWEEN {1, 5, 9} and == {1, 5} are refused.
bool predicate_detail::validComparison(const PredicateComparison& c)
{
    using K = PredicateExpression::Kind;
    if (!validExpression(c.lhs) || !validExpression(c.rhs))
        return false;
    if (c.lhs.kind == K::aggregate)
        return false;
    if (c.op == PredicateOperator::in)
        return c.rhs.kind == K::aggregate;
    if (c.op == PredicateOperator::between)
        return c.rhs.kind == K::aggregate && c.rhs.operands.size() == 2;
    return c.rhs.kind != K::aggregate;
}

// ---- predicates ----

Predicate::Predicate() : node_(makeNode(Kind::truePredicate)) {}
Predicate::Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Predicate Predicate::truePredicate() { return Predicate(); }
Predicate Predicate::falsePredicate() { return Predicate(makeNode(Kind::falsePredicate)); }

Predicate Predicate::comparison(PredicateComparison c)
{
    // A lone value after IN becomes a list of one, so IN 5 turns into IN {5}. A key path isn't
    // wrapped and therefore fails the check below.
    if (c.op == PredicateOperator::in && c.rhs.kind != PredicateExpression::Kind::aggregate
        && c.rhs.kind != PredicateExpression::Kind::keyPath)
        c.rhs = PredicateExpression::list(std::vector<PredicateExpression>{std::move(c.rhs)});
    if (!validComparison(c)) {
        auto n = makeNode(Kind::invalid);
        n->text = printComparisonText(c);
        logProblem("Refused comparison", n->text);
        n->logged = true;
        return Predicate(n);
    }
    auto n = makeNode(Kind::comparison);
    n->comparison = std::move(c);
    return Predicate(n);
}

Predicate Predicate::comparison(const std::string& keyPath, PredicateOperator op, Value value, PredicateOptions options)
{
    return comparison(PredicateComparison{PredicateExpression::key(keyPath), op, options, PredicateExpression::value(std::move(value))});
}

Predicate Predicate::comparison(const std::string& keyPath, PredicateOperator op, std::vector<Value> values, PredicateOptions options)
{
    return comparison(PredicateComparison{PredicateExpression::key(keyPath), op, options, PredicateExpression::list(std::move(values))});
}

// A compound is invalid as a whole when one of its members is, so that a negation or a
// disjunction around unreadable text never matches more than nothing.
Predicate Predicate::compound(Kind kind, std::vector<Predicate> subpredicates, Predicate whenEmpty)
{
    if (subpredicates.empty())
        return whenEmpty;
    // An AND or OR of one member is that member. NOT is excluded, since returning its member would
    // lose the negation.
    if (subpredicates.size() == 1 && kind != Kind::notCompound)
        return std::move(subpredicates.front());
    bool valid = std::all_of(subpredicates.begin(), subpredicates.end(), [](const Predicate& p) { return p.isValid(); });
    auto n = makeNode(kind);
    n->children = std::move(subpredicates);
    if (!valid) {
        // The text must be printed while the node still has its kind and children; afterwards
        // nothing could give it back.
        n->text = Predicate(n).format();
        n->children.clear();
        n->kind = Kind::invalid;
        n->logged = true; // the member was logged already
    }
    return Predicate(n);
}

Predicate Predicate::andPredicate(std::vector<Predicate> subpredicates)
{
    return compound(Kind::andCompound, std::move(subpredicates), truePredicate());
}

Predicate Predicate::orPredicate(std::vector<Predicate> subpredicates)
{
    return compound(Kind::orCompound, std::move(subpredicates), falsePredicate());
}

Predicate Predicate::notPredicate(Predicate subpredicate)
{
    std::vector<Predicate> one;
    one.push_back(std::move(subpredicate));
    return compound(Kind::notCompound, std::move(one), truePredicate());
}

Predicate::Kind Predicate::kind() const { return node_->kind; }
bool Predicate::isValid() const { return node_->kind != Kind::invalid; }
const PredicateComparison& Predicate::comparisonValue() const { return node_->comparison; }
const std::vector<Predicate>& Predicate::subpredicates() const { return node_->children; }

// Gives an invalid predicate with this one's text, so format() still prints what was refused. The
// reason goes to the log only.
Predicate Predicate::invalidKeeping(const std::string& why) const
{
    auto n = makeNode(Kind::invalid);
    n->text = format();
    n->logged = true;
    logProblem(why, n->text);
    return Predicate(n);
}

namespace {

void collectKeyPaths(const PredicateExpression& e, std::vector<std::string>& out)
{
    // Only a path without a base belongs to the record itself. One with an operand falls through
    // to the loop below, so SUBQUERY(items, $x, …).@count yields "items" and not "@count".
    if (e.kind == PredicateExpression::Kind::keyPath && e.operands.empty()) {
        if (std::find(out.begin(), out.end(), e.keyPath) == out.end())
            out.push_back(e.keyPath);
        return;
    }
    // Only the collection is followed; the keys in the inner predicate are read for the related
    // records.
    if (e.kind == PredicateExpression::Kind::subquery) {
        collectKeyPaths(e.operands.front(), out);
        return;
    }
    for (const auto& o : e.operands)
        collectKeyPaths(o, out);
}

void collectKeyPaths(const Predicate& p, std::vector<std::string>& out)
{
    if (p.kind() == Predicate::Kind::comparison) {
        collectKeyPaths(p.comparisonValue().lhs, out);
        collectKeyPaths(p.comparisonValue().rhs, out);
    }
    for (const auto& c : p.subpredicates())
        collectKeyPaths(c, out);
}

// Replaces free variables; a SUBQUERY's own variable stays bound inside it.
PredicateExpression substitute(const PredicateExpression& e, const std::map<std::string, Value>& values)
{
    using K = PredicateExpression::Kind;
    // A variable that has no value stays as it is, so a later call can still fill it in.
    if (e.kind == K::variable) {
        auto it = values.find(e.name);
        return it == values.end() ? e : PredicateExpression::value(it->second);
    }
    PredicateExpression out = e;
    // The collection of a subquery lies outside the scope of its variable, so its operands get the
    // full set of values.
    for (auto& o : out.operands)
        o = substitute(o, values);
    if (e.kind == K::subquery && e.predicate) {
        // With values for x and y, SUBQUERY(items, $x, $x.size == $y) has only $y replaced inside,
        // because x is erased from the inner copy.
        auto inner = values;
        inner.erase(e.name);
        out.predicate = std::make_shared<const Predicate>(e.predicate->withSubstitutionVariables(inner));
    }
    return out;
}

} // namespace

namespace {
// A constant or plain key path has depth 1. A subquery also counts its predicate through
// treeDepth, so the two functions call each other.
int expressionDepth(const PredicateExpression& e)
{
    int inner = 0;
    for (const auto& o : e.operands)
        inner = std::max(inner, expressionDepth(o));
    if (e.predicate)
        inner = std::max(inner, treeDepth(*e.predicate));
    return inner + 1;
}
} // namespace

// Counts the levels of predicates and expressions together: TRUEPREDICATE is 1, feedID == 3 is 2,
// and NOT around that is 3.
int predicate_detail::treeDepth(const Predicate& p)
{
    int inner = 0;
    if (p.kind() == Predicate::Kind::comparison)
        inner = std::max(expressionDepth(p.comparisonValue().lhs), expressionDepth(p.comparisonValue().rhs));
    for (const auto& c : p.subpredicates())
        inner = std::max(inner, treeDepth(c));
    return inner + 1;
}

std::vector<std::string> Predicate::keyPaths() const
{
    std::vector<std::string> out;
    collectKeyPaths(*this, out);
    return out;
}

// Works on a copy of the comparison, which keeps its options and modifier, and sends it back
// through comparison() to be checked again.
Predicate Predicate::withSubstitutionVariables(const std::map<std::string, Value>& values) const
{
    if (kind() == Kind::comparison) {
        PredicateComparison c = comparisonValue();
        c.lhs = substitute(c.lhs, values);
        c.rhs = substitute(c.rhs, values);
        return comparison(std::move(c));
    }
    return rewriteChildren([&](const Predicate& p) { return p.withSubstitutionVariables(values); });
}

Predicate Predicate::rewriteComparisons(
    const std::function<std::optional<Predicate>(const PredicateComparison&)>& fn) const
{
    if (kind() == Kind::comparison) {
        // The replacement is returned without being rewritten itself, so fn may answer a compound
        // that contains the comparison it was given. An invalid replacement makes the compounds
        // around it invalid. Comparisons within a subquery are not offered to fn.
        if (auto replacement = fn(comparisonValue()))
            return *replacement;
        return *this;
    }
    return rewriteChildren([&](const Predicate& p) { return p.rewriteComparisons(fn); });
}

// Applies fn to the direct children only; depth comes from fn calling back into the rewrite. Kinds
// without children return unchanged.
Predicate Predicate::rewriteChildren(const std::function<Predicate(const Predicate&)>& fn) const
{
    switch (kind()) {
    case Kind::notCompound:
        return notPredicate(fn(subpredicates().front()));
    case Kind::andCompound:
    case Kind::orCompound: {
        std::vector<Predicate> children;
        for (const auto& c : subpredicates())
            children.push_back(fn(c));
        return kind() == Kind::andCompound ? andPredicate(std::move(children)) : orPredicate(std::move(children));
    }
    default:
        return *this;
    }
}

bool Predicate::operator==(const Predicate& other) const
{
    // Copies share their node, so this answers them without walking the tree.
    if (node_ == other.node_)
        return true;
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::invalid: return node_->text == other.node_->text;
    case Kind::comparison: return comparisonValue() == other.comparisonValue();
    // Children compare in order, so a AND b differs from b AND a. TRUEPREDICATE and FALSEPREDICATE
    // have none, and the kind alone decides.
    default: return subpredicates() == other.subpredicates();
    }
}

} // namespace Plinth
