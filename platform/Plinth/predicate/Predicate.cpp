#include "platform/Plinth/predicate/Predicate.h"
#include "platform/Plinth/predicate/PredicateNode.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Plinth {

namespace predicate_detail {

namespace {
constexpr std::array<std::string_view, 29> reservedWords = {
    "AND", "OR", "NOT", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE", "MATCHES",
    "BETWEEN", "ANY", "ALL", "SOME", "NONE", "TRUEPREDICATE", "FALSEPREDICATE", "YES", "NO",
    "TRUE", "FALSE", "NIL", "NULL", "SELF", "FIRST", "LAST", "SIZE", "SUBQUERY", "FUNCTION",
    "CAST"};

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
} // namespace

bool isReservedWord(std::string_view word)
{
    if (word.size() > 16)
        return false;
    std::string upper(word);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return std::find(reservedWords.begin(), reservedWords.end(), upper) != reservedWords.end();
}

bool isValidKeyPath(std::string_view keyPath)
{
    if (keyPath == "self")
        return true;
    if (keyPath.empty() || keyPath.size() > 256)
        return false;
    size_t start = 0;
    int components = 0;
    while (true) {
        size_t end = keyPath.find('.', start);
        std::string_view part = keyPath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || !isNameStart(part[0]))
            return false;
        for (char c : part)
            if (!isNameChar(c))
                return false;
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
    for (char c : text.substr(0, 200))
        shown += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    if (text.size() > 200)
        shown += "…";
    logger.error(what + ": " + shown);
}

bool isNumericValue(const Value& v)
{
    return std::holds_alternative<bool>(v) || std::holds_alternative<std::int64_t>(v)
        || std::holds_alternative<double>(v) || std::holds_alternative<Date>(v);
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

std::optional<int> compareValues(const Value& a, const Value& b, PredicateOptions options)
{
    if (isNull(a) || isNull(b))
        return std::nullopt;
    if (isNumericValue(a) && isNumericValue(b)) {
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
    int r = options.any() ? foldPredicateText(*sa, options).compare(foldPredicateText(*sb, options))
                          : sa->compare(*sb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool valuesEqual(const Value& a, const Value& b, PredicateOptions options)
{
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
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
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
            out.push_back(char32_t(0xDC00 + c));
            ++i;
        }
    }
    return out;
}
} // namespace

bool likeMatch(std::string_view textUtf8, std::string_view patternUtf8)
{
    // Pattern tokens: literal code point, '*' or '?'.
    struct Tok { char32_t c; int kind; }; // kind 0 literal, 1 star, 2 any
    std::vector<Tok> pat;
    std::u32string p = decode(patternUtf8);
    for (size_t i = 0; i < p.size(); ++i) {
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
            starP = pi++;
            starT = ti;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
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
    if (!options.any())
        return std::string(text);
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        if (options.caseInsensitive)
            for (auto& c : out)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
        return out;
    }
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size())).normalized(QString::NormalizationForm_D);
    if (options.diacriticInsensitive) {
        QList<uint> codePoints = s.toUcs4();
        codePoints.removeIf([](uint cp) { return QChar::category(char32_t(cp)) == QChar::Mark_NonSpacing; });
        s = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
    }
    if (options.caseInsensitive)
        s = s.toCaseFolded();
    QByteArray bytes = s.normalized(QString::NormalizationForm_C).toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// ---- expressions and builders ----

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
    PredicateExpression e;
    e.kind = Kind::aggregate;
    e.aggregate = std::move(values);
    return e;
}

namespace {

std::shared_ptr<Predicate::Node> makeNode(Predicate::Kind kind)
{
    auto n = std::make_shared<Predicate::Node>();
    n->kind = kind;
    return n;
}

bool validExpression(const PredicateExpression& e)
{
    return e.kind != PredicateExpression::Kind::keyPath || isValidKeyPath(e.keyPath);
}

} // namespace

bool predicate_detail::validComparison(const PredicateComparison& c)
{
    using K = PredicateExpression::Kind;
    if (!validExpression(c.lhs) || !validExpression(c.rhs))
        return false;
    if (c.lhs.kind == K::aggregate)
        return false;
    if (c.op == PredicateOperator::in)
        return c.rhs.kind != K::keyPath;
    return c.rhs.kind != K::aggregate;
}

namespace {
std::string printComparisonText(const PredicateComparison& c);

} // namespace

Predicate::Predicate() : node_(makeNode(Kind::truePredicate)) {}
Predicate::Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Predicate Predicate::truePredicate() { return Predicate(); }
Predicate Predicate::falsePredicate() { return Predicate(makeNode(Kind::falsePredicate)); }

Predicate Predicate::comparison(PredicateComparison c)
{
    if (c.op == PredicateOperator::in && c.rhs.kind == PredicateExpression::Kind::constant) {
        Value single = std::move(c.rhs.constant);
        c.rhs = PredicateExpression::list({std::move(single)});
    }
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
    if (subpredicates.size() == 1)
        return std::move(subpredicates.front());
    bool valid = std::all_of(subpredicates.begin(), subpredicates.end(), [](const Predicate& p) { return p.isValid(); });
    auto n = makeNode(kind);
    n->children = std::move(subpredicates);
    if (!valid) {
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
    bool valid = subpredicate.isValid();
    auto n = makeNode(Kind::notCompound);
    n->children.push_back(std::move(subpredicate));
    if (!valid) {
        n->text = Predicate(n).format();
        n->children.clear();
        n->kind = Kind::invalid;
        n->logged = true;
    }
    return Predicate(n);
}

Predicate::Kind Predicate::kind() const { return node_->kind; }
bool Predicate::isValid() const { return node_->kind != Kind::invalid; }
const PredicateComparison& Predicate::comparisonValue() const { return node_->comparison; }
const std::vector<Predicate>& Predicate::subpredicates() const { return node_->children; }

// ---- printing ----

namespace {

void appendEscapedString(std::string& out, const std::string& s)
{
    out += '"';
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

std::string printDouble(double d)
{
    if (!std::isfinite(d))
        return "nil"; // nothing reads back an infinity; printing nil keeps the text parseable
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

} // namespace

namespace {

std::string printValue(const Value& v)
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
            appendEscapedString(out, x);
        else
            out = "CAST(" + printDouble(x.secondsSince1970 - referenceDateOffset) + ", \"NSDate\")";
    }, v);
    return out;
}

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

std::string printExpression(const PredicateExpression& e)
{
    switch (e.kind) {
    case PredicateExpression::Kind::keyPath:
        return isValidKeyPath(e.keyPath) ? printKeyPath(e.keyPath) : e.keyPath;
    case PredicateExpression::Kind::constant:
        return printValue(e.constant);
    case PredicateExpression::Kind::aggregate: {
        std::string out = "{";
        for (size_t i = 0; i < e.aggregate.size(); ++i) {
            if (i)
                out += ", ";
            out += printValue(e.aggregate[i]);
        }
        return out + "}";
    }
    }
    return {};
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
    }
    return "==";
}

std::string printComparisonText(const PredicateComparison& c)
{
    std::string out = printExpression(c.lhs) + " " + operatorText(c.op);
    if (c.options.any())
        out += std::string("[") + (c.options.caseInsensitive ? "c" : "") + (c.options.diacriticInsensitive ? "d" : "") + "]";
    return out + " " + printExpression(c.rhs);
}

void printNode(const Predicate& p, std::string& out)
{
    using K = Predicate::Kind;
    switch (p.kind()) {
    case K::truePredicate: out += "TRUEPREDICATE"; return;
    case K::falsePredicate: out += "FALSEPREDICATE"; return;
    case K::invalid: out += p.format(); return;
    case K::comparison: out += printComparisonText(p.comparisonValue()); return;
    case K::notCompound: {
        out += "NOT ";
        const Predicate& child = p.subpredicates().front();
        bool wrap = child.kind() == K::andCompound || child.kind() == K::orCompound || child.kind() == K::invalid;
        if (wrap)
            out += '(';
        printNode(child, out);
        if (wrap)
            out += ')';
        return;
    }
    case K::andCompound:
    case K::orCompound: {
        const char* joiner = p.kind() == K::andCompound ? " AND " : " OR ";
        bool first = true;
        for (const auto& child : p.subpredicates()) {
            if (!first)
                out += joiner;
            first = false;
            bool wrap = child.kind() == K::andCompound || child.kind() == K::orCompound || child.kind() == K::invalid;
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

std::string Predicate::format() const
{
    if (node_->kind == Kind::invalid)
        return node_->text;
    std::string out;
    printNode(*this, out);
    return out;
}

// ---- evaluation ----

namespace {

Value expressionValue(const PredicateExpression& e, const KeyValueSource& source)
{
    if (e.kind == PredicateExpression::Kind::keyPath)
        return source.valueForKeyPath(e.keyPath);
    return e.constant;
}

bool evaluateComparison(const PredicateComparison& c, const KeyValueSource& source)
{
    Value l = expressionValue(c.lhs, source);
    if (c.op == PredicateOperator::in) {
        if (isNull(l))
            return false;
        for (const auto& item : c.rhs.aggregate)
            if (!isNull(item) && valuesEqual(l, item, c.options))
                return true;
        return false;
    }
    Value r = expressionValue(c.rhs, source);
    switch (c.op) {
    case PredicateOperator::equalTo: return valuesEqual(l, r, c.options);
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
    std::string a = foldPredicateText(*sl, c.options);
    std::string b = foldPredicateText(*sr, c.options);
    switch (c.op) {
    case PredicateOperator::contains: return a.find(b) != std::string::npos;
    case PredicateOperator::beginsWith: return a.compare(0, b.size(), b) == 0 && a.size() >= b.size();
    case PredicateOperator::endsWith: return endsWith(a, b);
    case PredicateOperator::like: return likeMatch(a, b);
    default: return false;
    }
}

bool evaluateNode(const Predicate& p, const KeyValueSource& source)
{
    using K = Predicate::Kind;
    switch (p.kind()) {
    case K::truePredicate: return true;
    case K::falsePredicate: return false;
    case K::invalid: return false;
    case K::comparison: return evaluateComparison(p.comparisonValue(), source);
    case K::notCompound: return !evaluateNode(p.subpredicates().front(), source);
    case K::andCompound:
        for (const auto& c : p.subpredicates())
            if (!evaluateNode(c, source))
                return false;
        return true;
    case K::orCompound:
        for (const auto& c : p.subpredicates())
            if (evaluateNode(c, source))
                return true;
        return false;
    }
    return false;
}

void collectKeyPaths(const Predicate& p, std::vector<std::string>& out)
{
    auto add = [&](const PredicateExpression& e) {
        if (e.kind == PredicateExpression::Kind::keyPath && std::find(out.begin(), out.end(), e.keyPath) == out.end())
            out.push_back(e.keyPath);
    };
    if (p.kind() == Predicate::Kind::comparison) {
        add(p.comparisonValue().lhs);
        add(p.comparisonValue().rhs);
    }
    for (const auto& c : p.subpredicates())
        collectKeyPaths(c, out);
}

} // namespace

bool Predicate::evaluate(const KeyValueSource& source) const
{
    return evaluateNode(*this, source);
}

bool Predicate::evaluate(const KeyValueSource& source, const std::string& entity, const SqlKeyPathResolver& resolver) const
{
    if (!isValid())
        return false;
    for (const auto& key : keyPaths()) {
        if (!resolver.resolve(entity, key)) {
            if (!node_->logged.exchange(true))
                logProblem("Unknown key " + key + " for " + entity + " in predicate", format());
            return false;
        }
    }
    return evaluateNode(*this, source);
}

Predicate Predicate::restrictedTo(const std::string& entity, const SqlKeyPathResolver& resolver) const
{
    if (!isValid())
        return *this;
    for (const auto& key : keyPaths()) {
        if (!resolver.resolve(entity, key)) {
            auto n = makeNode(Kind::invalid);
            n->text = format();
            n->logged = true;
            logProblem("Unknown key " + key + " for " + entity + " in predicate", n->text);
            return Predicate(n);
        }
    }
    return *this;
}

std::vector<std::string> Predicate::keyPaths() const
{
    std::vector<std::string> out;
    collectKeyPaths(*this, out);
    return out;
}

Predicate Predicate::rewriteComparisons(
    const std::function<std::optional<Predicate>(const PredicateComparison&)>& fn) const
{
    switch (kind()) {
    case Kind::comparison:
        if (auto replacement = fn(comparisonValue()))
            return *replacement;
        return *this;
    case Kind::notCompound:
        return notPredicate(subpredicates().front().rewriteComparisons(fn));
    case Kind::andCompound:
    case Kind::orCompound: {
        std::vector<Predicate> children;
        for (const auto& c : subpredicates())
            children.push_back(c.rewriteComparisons(fn));
        return kind() == Kind::andCompound ? andPredicate(std::move(children)) : orPredicate(std::move(children));
    }
    default:
        return *this;
    }
}

bool Predicate::operator==(const Predicate& other) const
{
    if (node_ == other.node_)
        return true;
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::invalid: return node_->text == other.node_->text;
    case Kind::comparison: return comparisonValue() == other.comparisonValue();
    default: return subpredicates() == other.subpredicates();
    }
}

} // namespace Plinth
