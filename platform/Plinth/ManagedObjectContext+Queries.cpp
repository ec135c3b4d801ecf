/*
 * Runs fetch requests against SQLite and returns the rows as managed objects, ids, dictionaries or
 * a count. The methods share buildSelect, which turns predicate and sort keys into the FROM, WHERE
 * and ORDER BY text, and then bind its values from parameter 1 on. The store knows nothing of
 * unsaved changes, so fetchObjects and count correct its answer from impl_->changed when the
 * request asks for it, and fetchObjectIDs drops objects deleted in memory. fetchDictionaries
 * reports stored values as they are.
 */
#include "platform/Plinth/ManagedObjectContext.h"

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <unordered_set>

namespace Plinth {

namespace {

// NULL first, then numbers (Booleans, integers, reals, dates), then text.
int compareValues(const Value& a, const Value& b) {
    // The ranks follow SQLite's own order of storage classes, so the re-sort in fetchObjects
    // agrees with ORDER BY on mixed values: null before 5, and 5 before "5".
    auto rank = [](const Value& v) { return isNull(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1; };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 2) {
        int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Numeric kinds compare with each other through double, so true equals 1 and a date counts as
    // its seconds.
    auto num = [](const Value& v) -> double {
        if (auto x = std::get_if<bool>(&v)) return *x ? 1 : 0;
        if (auto x = std::get_if<std::int64_t>(&v)) return static_cast<double>(*x);
        if (auto x = std::get_if<double>(&v)) return *x;
        if (auto x = std::get_if<Date>(&v)) return x->secondsSince1970;
        return 0;
    };
    double x = num(a), y = num(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// An expression's column carries no attribute description, so the kind found by the resolver picks
// the type that readColumn decodes to.
Value readKind(sqlite3_stmt* s, int column, SqlColumn::Kind kind) {
    switch (kind) {
    case SqlColumn::Kind::integer: return readColumn(s, column, AttributeType::Int64);
    case SqlColumn::Kind::real: return readColumn(s, column, AttributeType::Double);
    case SqlColumn::Kind::boolean: return readColumn(s, column, AttributeType::Bool);
    case SqlColumn::Kind::date: return readColumn(s, column, AttributeType::Date);
    case SqlColumn::Kind::text: return readColumn(s, column, AttributeType::String);
    }
    return {};
}

// A predicate and a sort key may ask for the same join. Repeating it would declare its table alias
// twice, so equal text is added once; the order is kept because a join may refer to one before it.
void addJoins(std::vector<std::string>& into, const std::vector<std::string>& joins) {
    for (const auto& j : joins)
        if (std::find(into.begin(), into.end(), j) == into.end()) into.push_back(j);
}

struct SelectParts {
    std::string from;     // FROM ... joins WHERE ...
    std::string orderBy;  // " ORDER BY ..." or empty
    // Values for the placeholders of the WHERE clause, in the order they occur there.
    std::vector<Value> bindings;
};

// Joins for selected columns come in through extraJoins, and those of the predicate and the sort
// keys are added to them. An unknown sort key throws. Without withOrder the sort keys are not even
// resolved, as a count has no use for them.
SelectParts buildSelect(const FetchRequestBase& r, const EntityDescription& e, const SqlKeyPathResolver& resolver,
                        bool withOrder, const std::vector<std::string>& extraJoins = {}) {
    SelectParts p;
    SqlWhere where = r.predicate.compileToSQL(e.name, resolver);
    std::vector<std::string> joins = extraJoins;
    addJoins(joins, where.joins);
    if (withOrder && !r.sortDescriptors.empty()) {
        p.orderBy = " ORDER BY ";
        for (const auto& sd : r.sortDescriptors) {
            auto col = resolver.resolve(e.name, sd.key);
            if (!col) throw mornex::makeError("Cannot sort " + e.name + " by the unknown key " + sd.key + ".", 133001);
            addJoins(joins, col->joins);
            p.orderBy += col->expression + (sd.ascending ? " ASC, " : " DESC, ");
        }
        // The primary key settles ties, so that pages cut by LIMIT and OFFSET neither repeat nor
        // skip rows of equal sort value. It also completes the list after the last comma: one
        // descending key x gives "x DESC, t0." and the key column.
        p.orderBy += std::string("t0.") + kPrimaryKeyColumn;
    }
    p.from = " FROM " + quoteIdentifier(e.tableName) + " t0";
    for (const auto& j : joins) p.from += " " + j;
    p.from += " WHERE " + where.whereClause;
    p.bindings = std::move(where.bindings);
    return p;
}

std::string limitClause(std::size_t limit, std::size_t offset) {
    // Zero means no limit. SQLite accepts OFFSET only after LIMIT, and there -1 stands for
    // unlimited: limit 0 with offset 20 gives " LIMIT -1 OFFSET 20".
    if (limit == 0 && offset == 0) return {};
    return " LIMIT " + (limit == 0 ? std::string("-1") : std::to_string(limit)) + " OFFSET " + std::to_string(offset);
}
} // namespace

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::fetchObjects(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot fetch the unknown entity " + request.entityName + ".", 133002);
    // Unsaved changes of this entity: inserts that match join the result; updated objects are
    // judged by their current values (in or out); deleted ones never appear.
    std::vector<std::shared_ptr<ManagedObject>> pending;
    // Updated objects whose stored row may still match although their current values no longer do.
    std::unordered_set<const ManagedObject*> leaving;
    std::size_t updatedCount = 0;
    if (request.includesPendingChanges)
        for (auto& o : impl_->changed) {
            if (o->entity_ != e || o->isDeleted()) continue;
            bool matches = request.predicate.evaluate(*o, e->name, *impl_->resolver);
            if (o->isUpdated()) ++updatedCount;
            if (matches) pending.push_back(o);
            else if (o->isUpdated()) leaving.insert(o.get());
        }
    bool adjusted = !pending.empty() || !leaving.empty();
    std::size_t limit = request.fetchLimit, offset = request.fetchOffset;
    if (adjusted) {
        // Unsaved changes shift positions, so the page is cut in memory and the store is read from
        // its first row. An updated object may drop out or sort elsewhere, hence one spare row for
        // each: limit 10, offset 20 and 3 updated objects read 33 rows. A limit of 0 stays
        // unlimited.
        if (limit > 0) limit += offset + updatedCount;
        offset = 0;
    }
    auto parts = buildSelect(request, *e, *impl_->resolver, true);
    Connection& c = conn();
    auto s = c.prepare("SELECT " + impl_->sql.columnsOf(*e) + parts.from + parts.orderBy + limitClause(limit, offset));
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::vector<std::shared_ptr<ManagedObject>> out;
    while (c.step(s)) {
        auto o = materializeRow(*this, *e, s);
        // The pointer test relies on materializeRow returning the registered instance for a row
        // already loaded. Deleted objects are skipped even when the request leaves pending changes
        // out.
        if (!o->isDeleted() && !leaving.count(o.get())) out.push_back(std::move(o));
    }
    if (!adjusted) return out;
    // An updated object can match both in the store and in memory; it must appear once.
    std::unordered_set<const ManagedObject*> present;
    for (const auto& o : out) present.insert(o.get());
    for (auto& o : pending)
        if (!present.count(o.get())) out.push_back(o);
    if (!request.sortDescriptors.empty()) {
        // Pending objects were appended at the end, so the whole list is sorted again by the
        // request's keys. The stable sort keeps the store's order among equals.
        std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
            for (const auto& sd : request.sortDescriptors) {
                int cmp = compareValues(a->valueForKeyPath(sd.key), b->valueForKeyPath(sd.key));
                if (cmp != 0) return sd.ascending ? cmp < 0 : cmp > 0;
            }
            return false;
        });
    }
    // An offset past the end is clamped and gives an empty result. With 25 objects, offset 20 and
    // limit 10, the range is 20 to 25.
    std::size_t from = std::min(request.fetchOffset, out.size());
    std::size_t to = request.fetchLimit ? std::min(out.size(), from + request.fetchLimit) : out.size();
    return std::vector<std::shared_ptr<ManagedObject>>(out.begin() + static_cast<std::ptrdiff_t>(from),
                                                       out.begin() + static_cast<std::ptrdiff_t>(to));
}

// Needs a connection and a resolver but no context, so it answers purely from the store, with
// limit and offset applied in SQL.
std::vector<ObjectID> queryObjectIDs(Connection& c, const SqlKeyPathResolver& resolver, const EntityDescription& e,
                                     const FetchRequestBase& request) {
    auto parts = buildSelect(request, e, resolver, true);
    auto s = c.prepare(std::string("SELECT t0.") + kPrimaryKeyColumn + parts.from + parts.orderBy +
                       limitClause(request.fetchLimit, request.fetchOffset));
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::vector<ObjectID> out;
    while (c.step(s)) out.emplace_back(&e, sqlite3_column_int64(s, 0), false);
    return out;
}

std::vector<ObjectID> ManagedObjectContext::fetchObjectIDs(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot fetch the unknown entity " + request.entityName + ".", 133002);
    auto out = queryObjectIDs(conn(), *impl_->resolver, *e, request);
    if (impl_->hasPendingDeletes())
        std::erase_if(out, [this](const ObjectID& id) {
            // An id without a registered object has no pending delete here and stays in the list.
            auto o = registeredObject(id);
            return o && o->isDeleted();
        });
    return out;
}

std::vector<Dictionary> ManagedObjectContext::fetchDictionaries(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot fetch the unknown entity " + request.entityName + ".", 133002);
    std::vector<std::string> names = request.propertiesToFetch;
    // With no properties named, every attribute of the entity is fetched.
    if (names.empty())
        for (const auto& a : e->attributes) names.push_back(a.name);
    std::vector<SqlColumn> columns;
    std::vector<std::string> joins;
    std::string select;
    for (const auto& n : names) {
        auto col = impl_->resolver->resolve(e->name, n);
        if (!col) throw mornex::makeError("Cannot fetch the unknown property " + n + " of " + e->name + ".", 133001);
        addJoins(joins, col->joins);
        select += (select.empty() ? "" : ", ") + col->expression;
        columns.push_back(std::move(*col));
    }
    // The joins behind the selected expressions go along, or the SELECT list would name tables
    // missing from FROM.
    auto parts = buildSelect(request, *e, *impl_->resolver, true, joins);
    std::string sql = "SELECT " + select + parts.from + parts.orderBy + limitClause(request.fetchLimit, request.fetchOffset);
    Connection& c = conn();
    auto s = c.prepare(sql);
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::vector<Dictionary> out;
    while (c.step(s)) {
        Dictionary d;
        // names, columns and the SELECT list share one order, so a single index serves all three.
        for (std::size_t i = 0; i < names.size(); ++i) d[names[i]] = readKind(s, static_cast<int>(i), columns[i].kind);
        out.push_back(std::move(d));
    }
    return out;
}

std::int64_t ManagedObjectContext::count(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot count the unknown entity " + request.entityName + ".", 133002);
    bool pendingAware = request.includesPendingChanges && hasChanges();
    auto parts = buildSelect(request, *e, *impl_->resolver, false);
    std::string sql;
    bool limited = request.fetchLimit > 0 || request.fetchOffset > 0;
    // A LIMIT on the COUNT query itself would cut its single result row and not the rows counted,
    // so the limited rows are counted through a sub-select. With pending changes the full number
    // is needed first, and the limit is applied further down.
    if (limited && !pendingAware)
        sql = std::string("SELECT COUNT(*) FROM (SELECT t0.") + kPrimaryKeyColumn + parts.from +
              limitClause(request.fetchLimit, request.fetchOffset) + ")";
    else
        sql = "SELECT COUNT(*)" + parts.from;
    Connection& c = conn();
    auto s = c.prepare(sql);
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::int64_t n = c.step(s) ? sqlite3_column_int64(s, 0) : 0;
    if (!pendingAware) return n;
    for (auto& o : impl_->changed) {
        if (o->entity_ != e) continue;
        if (o->isInserted() && request.predicate.evaluate(*o, e->name, *impl_->resolver)) ++n;
        if (o->isDeleted() && request.predicate.evaluate(*o, e->name, *impl_->resolver)) --n;
    }
    // With 25 stored matches, 2 matching inserts and 1 matching delete, n is 26; offset 20 leaves
    // 6 and limit 5 makes it 5. An offset beyond n gives 0, not a negative count.
    n = std::max<std::int64_t>(0, n - static_cast<std::int64_t>(request.fetchOffset));
    if (request.fetchLimit > 0) n = std::min<std::int64_t>(n, static_cast<std::int64_t>(request.fetchLimit));
    return n;
}


} // namespace Plinth
