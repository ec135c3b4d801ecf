/*
 * Updates or deletes many rows of one entity directly in SQL. Both execute overloads look up the
 * entity, compile the predicate, let batchRows shape the row filter and hand the prepared
 * statement to runBatch, which binds the filter and gathers ids or a count. Parameters are bound
 * in the order the SQL text holds them: SET values, predicate values, then the id list. Membership
 * attributes need a second step on other tables, held together with the first by a savepoint.
 */
#include "platform/Plinth/ManagedObjectContext.h"

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {

// The rows a batch statement acts on: the table's alias and its WHERE clause. Without joins
// the condition filters the table directly (no row-id list to build and search first); with
// joins the rows are chosen by a sub-select. With `byIDs` the ids travel as one JSON parameter.
std::pair<std::string, std::string> batchRows(const EntityDescription& e, const SqlWhere& where, bool byIDs) {
    std::string cond = where.whereClause;
    // The parentheses keep an OR in the predicate from escaping the id test, as AND binds tighter:
    // a OR b becomes (a OR b) AND the id test. The id placeholder stands last, so runBatch binds
    // the ids last.
    if (byIDs) cond = "(" + cond + std::string(") AND t0.") + kPrimaryKeyColumn + " IN (SELECT value FROM json_each(?))";
    if (where.joins.empty()) return {" AS t0", " WHERE " + cond};
    // Here t0 belongs to the inner FROM, so the returned alias is empty. IN also makes a row that
    // the joins produce several times count once.
    std::string filter = std::string(" WHERE ") + kPrimaryKeyColumn + " IN (SELECT t0." + kPrimaryKeyColumn + " FROM " +
                         quoteIdentifier(e.tableName) + " t0";
    for (const auto& j : where.joins) filter += " " + j;
    return {"", filter + " WHERE " + cond + ")"};
}

// Binds the filter after the first `n - 1` parameters, runs the statement and collects what it reports.
BatchResult runBatch(Connection& c, Connection::Statement& s, int n, const SqlWhere& where,
                     const std::optional<std::vector<ObjectID>>& ids, const EntityDescription& e, bool wantIDs) {
    BatchResult result;
    for (const auto& b : where.bindings) c.bind(s, n++, b);
    if (ids) c.bind(s, n++, Value(idsJSON(*ids, e)));
    while (c.step(s))
        if (wantIDs) result.objectIDs.emplace_back(&e, sqlite3_column_int64(s, 0), false);
    // Without RETURNING the statement yields no rows, so the count comes from SQLite, which leaves
    // out rows removed by foreign key actions.
    result.count = wantIDs ? static_cast<std::int64_t>(result.objectIDs.size()) : sqlite3_changes64(c.db());
    return result;
}

} // namespace

BatchResult ManagedObjectContext::execute(const BatchUpdateRequest& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot update the unknown entity " + request.entityName + ".", 133002);
    BatchResult result;
    // An empty SET list would not be valid SQL, so the answer is a count of zero.
    if (request.propertiesToUpdate.empty()) return result;
    std::string set;
    std::vector<std::pair<const AttributeDescription*, const Value*>> values, members;
    for (const auto& [name, value] : request.propertiesToUpdate) {
        const auto* a = e->attribute(name);
        if (!a) throw mornex::makeError("Cannot update the unknown property " + name + " of " + e->name + ".", 133001);
        if (a->isMembership()) {
            members.push_back({a, &value});
            continue;
        }
        set += (set.empty() ? "" : ", ") + quoteIdentifier(a->columnName()) + " = ?";
        // Kept in step with the placeholders added to set, because the values are bound by
        // position later.
        values.push_back({a, &value});
    }
    SqlWhere where = request.predicate.compileToSQL(e->name, *impl_->resolver);
    const auto [alias, filter] = batchRows(*e, where, request.objectIDs.has_value());
    bool wantIDs = request.resultType == BatchUpdateRequest::ResultType::updatedObjectIDs;
    Connection& c = conn();
    if (members.empty()) {
        std::string sql = "UPDATE " + quoteIdentifier(e->tableName) + alias + " SET " + set + filter;
        if (wantIDs) sql += std::string(" RETURNING ") + kPrimaryKeyColumn;
        auto s = c.prepare(sql);
        int n = 1;
        for (const auto& [a, v] : values) bindAttribute(c, s, n++, *v, a->type);
        return runBatch(c, s, n, where, request.objectIDs, *e, wantIDs);
    }
    // Membership values live in other tables: find the rows (updating their columns), then add
    // or remove their ids there, all or nothing.
    c.exec("SAVEPOINT batch_update");
    try {
        // With membership values alone there is no column to write, so a SELECT finds the ids;
        // otherwise the UPDATE returns them. Both give the id as column 0, where runBatch reads
        // it.
        std::string sql = set.empty() ? std::string("SELECT ") + kPrimaryKeyColumn + " FROM " +
                                            quoteIdentifier(e->tableName) + alias + filter
                                      : "UPDATE " + quoteIdentifier(e->tableName) + alias + " SET " + set + filter +
                                            " RETURNING " + kPrimaryKeyColumn;
        {
            auto s = c.prepare(sql);
            int n = 1;
            for (const auto& [a, v] : values) bindAttribute(c, s, n++, *v, a->type);
            // Ids are collected even when a count was asked for, because the member tables are
            // keyed by them. They are dropped at the end and the count stays.
            result = runBatch(c, s, n, where, request.objectIDs, *e, true);
        }
        const std::string ids = idsJSON(result.objectIDs, *e);
        for (const auto& [a, v] : members) {
            // A null or non-Boolean value counts as false. With whenMember false, setting false
            // therefore adds the row to the member table and setting true removes it.
            const bool* on = std::get_if<bool>(v);
            const std::string table = quoteIdentifier(a->memberTable);
            auto s = c.prepare((on && *on) == a->whenMember
                                   ? "INSERT OR IGNORE INTO " + table + " (" + kPrimaryKeyColumn +
                                         ") SELECT value FROM json_each(?)"
                                   : "DELETE FROM " + table + " WHERE " + kPrimaryKeyColumn +
                                         " IN (SELECT value FROM json_each(?))");
            c.bind(s, 1, Value(ids));
            c.step(s);
        }
        c.exec("RELEASE batch_update");
    } catch (...) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow. The
        // result is ignored so that the first error is the one rethrown.
        sqlite3_exec(c.db(), "ROLLBACK TO batch_update; RELEASE batch_update", nullptr, nullptr, nullptr);
        throw;
    }
    if (!wantIDs) result.objectIDs.clear();
    return result;
}

// The entity is read from the first id. An empty list leaves the name empty, which execute answers
// with a count of zero.
BatchDeleteRequest::BatchDeleteRequest(std::vector<ObjectID> ids)
    : entityName(ids.empty() ? std::string() : ids.front().entityName()), objectIDs(std::move(ids)) {}

BatchResult ManagedObjectContext::execute(const BatchDeleteRequest& request) {
    BatchResult result;
    if (request.entityName.empty()) return result;
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot delete from the unknown entity " + request.entityName + ".", 133002);
    SqlWhere where = request.predicate.compileToSQL(e->name, *impl_->resolver);
    const auto [alias, filter] = batchRows(*e, where, request.objectIDs.has_value());
    std::string sql = "DELETE FROM " + quoteIdentifier(e->tableName) + alias + filter;
    bool wantIDs = request.resultType == BatchDeleteRequest::ResultType::objectIDs;
    if (wantIDs) sql += std::string(" RETURNING ") + kPrimaryKeyColumn;
    Connection& c = conn();
    auto s = c.prepare(sql);
    int n = 1;
    return runBatch(c, s, n, where, request.objectIDs, *e, wantIDs);
}


} // namespace Plinth
