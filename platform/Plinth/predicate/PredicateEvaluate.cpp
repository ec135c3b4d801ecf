/*
 * Runs a predicate tree against one record in memory and answers whether it matches.
 * Predicate::evaluate puts the record in a Scope and walks the tree with evaluateNode; a
 * comparison turns both sides into an Eval, checks their shapes and hands single values to
 * compareScalar. Key paths go through applyPath, which steps between records, collections and
 * single values. A construct that can't run throws NotRunnable out of the whole walk, so an
 * enclosing NOT can't turn it into a match; evaluate catches it and answers false.
 */
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include <algorithm>

namespace Plinth {

using namespace predicate_detail;

namespace {

// A construct with no meaning on our records: the whole predicate matches nothing.
struct NotRunnable {};

// A value met while evaluating: one Value, a record, or a collection of either.
struct Eval {
    Value scalar;
    // Not owned. For a record reached through a to-many key, `hold` keeps it alive; for the
    // scope's own record and for variables `hold` is empty, and the caller or the enclosing
    // subquery's collection must outlive the Eval.
    const KeyValueSource* record = nullptr;
    std::shared_ptr<const KeyValueSource> hold;
    bool isCollection = false;
    std::vector<Eval> elements;

    static Eval of(Value v)
    {
        Eval e;
        e.scalar = std::move(v);
        return e;
    }
};

// What names resolve to at one point of the walk: `self` is the record plain key paths start from,
// `variables` the records bound by enclosing subqueries.
struct Scope {
    const KeyValueSource* self = nullptr;
    std::map<std::string, const KeyValueSource*> variables;
};

bool evaluateNode(const Predicate& p, const Scope& scope);

// Skips NULLs, and answers NULL as soon as one value is neither NULL nor numeric. For 2, NULL, 4
// the sum is 6, the average 6 / 2 = 3, and the minimum 2.
Value aggregateOf(const std::string& op, const std::vector<Value>& values)
{
    std::vector<const Value*> present;
    for (const auto& v : values) {
        if (isNull(v))
            continue;
        if (!isNumericValue(v))
            return Value();
        present.push_back(&v);
    }
    if (op == "@sum" || op == "@avg") {
        double total = 0;
        for (const Value* v : present)
            total += numericValue(*v);
        // With nothing to add, @sum is 0 while the other operators give NULL. Sums are real
        // numbers even when the inputs are integers.
        if (op == "@sum")
            return total;
        return present.empty() ? Value() : Value(total / double(present.size()));
    }
    if (present.empty())
        return Value();
    const Value* best = present.front();
    for (const Value* v : present) {
        // Strict comparisons keep the earlier value on a tie, and a pair that can't be compared
        // leaves `best` as it is.
        auto c = compareValues(*v, *best, {});
        if (c && ((op == "@min" && *c < 0) || (op == "@max" && *c > 0)))
            best = v;
    }
    return *best;
}

Eval applyPath(const Eval& base, const std::vector<std::string>& parts, size_t from);

// Resolves the path from one record. Only its first component is tried as a to-many key; when it
// isn't one, the whole remaining path goes to the record as a single key path.
Eval applyOnRecord(const KeyValueSource& record, const std::vector<std::string>& parts, size_t from)
{
    const std::string& first = parts[from];
    // An operator needs a collection to its left, and here there is only one record.
    if (isCollectionOperator(first))
        throw NotRunnable{};
    if (auto many = dynamic_cast<const ToManySource*>(&record)) {
        if (auto related = many->relatedSources(first)) {
            Eval collection;
            collection.isCollection = true;
            for (auto& r : *related) {
                Eval element;
                element.record = r.get();
                element.hold = r;
                collection.elements.push_back(std::move(element));
            }
            // A path that ends at the to-many key yields the records themselves, which suits
            // @count or a subquery but not a comparison.
            if (from + 1 == parts.size())
                return collection;
            return applyPath(collection, parts, from + 1);
        }
    }
    // valueForKeyPath is given property names only, so an operator further along the path stops
    // the evaluation here.
    for (size_t i = from; i < parts.size(); ++i)
        if (isCollectionOperator(parts[i]))
            throw NotRunnable{};
    return Eval::of(record.valueForKeyPath(joinKeyPath(parts, from)));
}

// Mutually recursive with applyOnRecord: records go there, collections are handled here, and a
// single value with path left over can't be stepped into.
Eval applyPath(const Eval& base, const std::vector<std::string>& parts, size_t from)
{
    if (from >= parts.size())
        return base;
    if (base.record)
        return applyOnRecord(*base.record, parts, from);
    if (!base.isCollection)
        throw NotRunnable{};
    const std::string& first = parts[from];
    // Counts elements without looking at them, so NULLs count too. It has to end the path, since
    // its number has no properties.
    if (first == "@count") {
        if (from + 1 != parts.size())
            throw NotRunnable{};
        return Eval::of(std::int64_t(base.elements.size()));
    }
    if (isCollectionOperator(first)) {
        std::vector<Value> values;
        for (const auto& element : base.elements) {
            Eval v = applyPath(element, parts, from + 1);
            if (v.isCollection || v.record)
                throw NotRunnable{};
            values.push_back(v.scalar);
        }
        return Eval::of(aggregateOf(first, values));
    }
    // Maps the rest of the path over the elements and flattens collections found on the way by one
    // level: two elements with 2 and 3 related records give one collection of 5. Moving the inner
    // Evals carries their `hold` along.
    Eval out;
    out.isCollection = true;
    for (const auto& element : base.elements) {
        Eval v = applyPath(element, parts, from);
        if (v.isCollection)
            for (auto& inner : v.elements)
                out.elements.push_back(std::move(inner));
        else
            out.elements.push_back(std::move(v));
    }
    return out;
}

Eval evaluateExpression(const PredicateExpression& e, const Scope& scope);

Value scalarOf(const PredicateExpression& e, const Scope& scope)
{
    Eval v = evaluateExpression(e, scope);
    if (v.isCollection || v.record)
        throw NotRunnable{};
    return v.scalar;
}

// Operands are evaluated through scalarOf, so a record or collection as an operand makes the
// predicate not runnable.
Eval evaluateFunction(const PredicateExpression& e, const Scope& scope)
{
    if (isArithmetic(e)) {
        if (e.operands.size() == 1)
            return Eval::of(*negate(scalarOf(e.operands[0], scope)));
        // No result means the operator has no in-memory form, as with "**". That differs from a
        // NULL result, which is an ordinary value and goes on into the comparison.
        auto r = arithmetic(e.name, scalarOf(e.operands[0], scope), scalarOf(e.operands[1], scope));
        if (!r)
            throw NotRunnable{};
        return Eval::of(*r);
    }
    if (isBitwise(e)) {
        Value a = scalarOf(e.operands[0], scope);
        Value b = e.operands.size() > 1 ? scalarOf(e.operands[1], scope) : Value();
        return Eval::of(bitwise(e.name, a, b));
    }
    if (e.name == "now" && e.operands.empty())
        return Eval::of(currentDate());
    // Text that can't be read as a date becomes NULL rather than stopping the evaluation, so one
    // bad record doesn't affect how others are judged.
    if (e.name == "CAST" && e.operands.size() == 2 && e.operands[1].constant == Value("NSDate")) {
        auto date = castToDate(scalarOf(e.operands[0], scope));
        return Eval::of(date ? *date : Value());
    }
    throw NotRunnable{};
}

Eval evaluateExpression(const PredicateExpression& e, const Scope& scope)
{
    using K = PredicateExpression::Kind;
    switch (e.kind) {
    case K::constant:
        return Eval::of(e.constant);
    case K::aggregate: {
        Eval out;
        out.isCollection = true;
        for (const auto& o : e.operands)
            out.elements.push_back(Eval::of(scalarOf(o, scope)));
        return out;
    }
    case K::variable: {
        auto it = scope.variables.find(e.name);
        if (it == scope.variables.end())
            throw NotRunnable{};
        Eval out;
        out.record = it->second;
        return out;
    }
    // Without an operand the path starts at the scope's record; with one it starts at that
    // operand's value, as in `$x.title`, where the operand is the variable.
    case K::keyPath: {
        Eval base;
        if (e.operands.empty())
            base.record = scope.self;
        else
            base = evaluateExpression(e.operands.front(), scope);
        // "self" asks the record for a value that stands for it, so it can be compared; applyPath
        // would pass a record on only for an empty path.
        if (e.keyPath == "self" && base.record)
            return Eval::of(base.record->valueForKeyPath("self"));
        return applyPath(base, splitKeyPath(e.keyPath), 0);
    }
    case K::subquery: {
        Eval collection = evaluateExpression(e.operands.front(), scope);
        if (!collection.isCollection)
            throw NotRunnable{};
        Eval out;
        out.isCollection = true;
        for (auto& element : collection.elements) {
            if (!element.record)
                throw NotRunnable{};
            // A copy per element, so bindings never leak to the next element or outwards. Inside,
            // plain key paths and the variable both mean the element; outer variables stay visible
            // unless the name is reused.
            Scope inner = scope;
            inner.self = element.record;
            inner.variables[e.name] = element.record;
            if (evaluateNode(*e.predicate, inner))
                out.elements.push_back(element);
        }
        return out;
    }
    case K::function:
        return evaluateFunction(e, scope);
    }
    throw NotRunnable{};
}

// Relies on evaluateComparison having matched the shape of `rhs` to the operator: a collection for
// IN and BETWEEN, one value otherwise.
bool compareScalar(const PredicateComparison& c, const Value& l, const Eval& rhs)
{
    if (c.op == PredicateOperator::in) {
        if (isNull(l))
            return false;
        // NULL never matches in IN, on either side. A record among the elements has a NULL scalar
        // and is passed over as well.
        for (const auto& item : rhs.elements)
            if (!isNull(item.scalar) && valuesEqual(l, item.scalar, c.options))
                return true;
        return false;
    }
    if (c.op == PredicateOperator::between) {
        // Both bounds are included, and their order matters: with {10, 1} the value 5 fails the
        // lower bound, so nothing lies between. A NULL anywhere gives no ordering and answers
        // false.
        auto lo = compareValues(l, rhs.elements[0].scalar, c.options);
        auto hi = compareValues(l, rhs.elements[1].scalar, c.options);
        return lo && hi && *lo >= 0 && *hi <= 0;
    }
    const Value& r = rhs.scalar;
    switch (c.op) {
    case PredicateOperator::equalTo: return valuesEqual(l, r, c.options);
    // The exact inverse of "==", whereas the four orderings below are false when the values can't
    // be ordered. So for a NULL field `x >= 5` is false, yet `NOT x < 5` is true.
    case PredicateOperator::notEqualTo: return !valuesEqual(l, r, c.options);
    case PredicateOperator::lessThan: { auto x = compareValues(l, r, c.options); return x && *x < 0; }
    case PredicateOperator::lessThanOrEqual: { auto x = compareValues(l, r, c.options); return x && *x <= 0; }
    case PredicateOperator::greaterThan: { auto x = compareValues(l, r, c.options); return x && *x > 0; }
    case PredicateOperator::greaterThanOrEqual: { auto x = compareValues(l, r, c.options); return x && *x >= 0; }
    default: break;
    }
    auto sl = std::get_if<std::string>(&l);
    auto sr = std::get_if<std::string>(&r);
    if (!sl || !sr)
        return false;
    // The pattern goes in unfolded with the options beside it, because lower-casing it would
    // change its meaning: \D would become \d.
    if (c.op == PredicateOperator::matches)
        return regexMatch(*sl, *sr, c.options.folding());
    std::string a = foldPredicateText(*sl, c.options);
    std::string b = foldPredicateText(*sr, c.options);
    switch (c.op) {
    case PredicateOperator::contains: return a.find(b) != std::string::npos;
    // compare() clips to the length of `a`, so a text shorter than the prefix can't match; an
    // empty prefix matches any text.
    case PredicateOperator::beginsWith: return a.compare(0, b.size(), b) == 0 && a.size() >= b.size();
    case PredicateOperator::endsWith: return endsWith(a, b);
    case PredicateOperator::like: return likeMatch(a, b);
    default: return false;
    }
}

bool evaluateComparison(const PredicateComparison& c, const Scope& scope)
{
    Eval l = evaluateExpression(c.lhs, scope);
    Eval r = evaluateExpression(c.rhs, scope);
    bool listSide = c.op == PredicateOperator::in || c.op == PredicateOperator::between;
    // IN and BETWEEN need a collection on the right, the other operators a single value.
    if (r.record || r.isCollection != listSide)
        throw NotRunnable{};
    if (c.modifier == PredicateModifier::direct) {
        if (l.isCollection || l.record)
            throw NotRunnable{};
        return compareScalar(c, l.scalar, r);
    }
    if (!l.isCollection)
        throw NotRunnable{};
    // Stops at the first element that settles the answer, so elements after it are not checked for
    // being single values.
    for (const auto& element : l.elements) {
        if (element.record || element.isCollection)
            throw NotRunnable{};
        bool holds = compareScalar(c, element.scalar, r);
        if (c.modifier == PredicateModifier::any && holds)
            return true;
        if (c.modifier == PredicateModifier::all && !holds)
            return false;
    }
    // Reached when no element decided: ALL holds for an empty collection and ANY doesn't.
    return c.modifier == PredicateModifier::all;
}

bool evaluateNode(const Predicate& p, const Scope& scope)
{
    using K = Predicate::Kind;
    switch (p.kind()) {
    case K::truePredicate: return true;
    case K::falsePredicate: return false;
    case K::invalid: return false;
    case K::comparison: return evaluateComparison(p.comparisonValue(), scope);
    case K::notCompound: return !evaluateNode(p.subpredicates().front(), scope);
    // Stops at the first false part, so a part that can't run goes unnoticed when an earlier one
    // already fails. OR likewise stops at the first true part.
    case K::andCompound:
        for (const auto& c : p.subpredicates())
            if (!evaluateNode(c, scope))
                return false;
        return true;
    case K::orCompound:
        for (const auto& c : p.subpredicates())
            if (evaluateNode(c, scope))
                return true;
        return false;
    }
    return false;
}

} // namespace

bool Predicate::evaluate(const KeyValueSource& source) const
{
    if (!isValid())
        return false;
    try {
        Scope scope;
        scope.self = &source;
        return evaluateNode(*this, scope);
    } catch (const NotRunnable&) {
        // exchange() lets a single caller log, even with several threads evaluating the same node,
        // so a scan over many records writes one line.
        if (!node_->logged.exchange(true))
            logProblem("Predicate does not run on records, matches nothing", format());
        return false;
    }
}

// Matches in memory only what would also compile to SQL for `entity`. The compilation is repeated
// per call; for many records, restrictedTo once and the one-argument evaluate do the check a
// single time.
bool Predicate::evaluate(const KeyValueSource& source, const std::string& entity, const SqlKeyPathResolver& resolver) const
{
    if (!isValid() || !compileToSQL(entity, resolver).ok)
        return false;
    return evaluate(source);
}

// Returns an invalid predicate unchanged, and otherwise swaps one that doesn't compile for an
// invalid one, which evaluate answers with false.
Predicate Predicate::restrictedTo(const std::string& entity, const SqlKeyPathResolver& resolver) const
{
    if (!isValid() || compileToSQL(entity, resolver).ok)
        return *this;
    return invalidKeeping("Predicate does not compile for " + entity);
}

} // namespace Plinth
