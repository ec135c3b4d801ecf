// Predicate text: parse -> print -> parse -> print must give the same print, and whatever
// parses must compile to SQL that SQLite prepares on the application's schema.

#include "fuzz/FuzzSupport.h"
#include "platform/Plinth/KeyPathResolver.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/predicate/Predicate.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The application's schema in an in-memory database, built once and shared by all inputs. The
// model must be declared before the resolver, which is initialised from it.
struct Schema {
    std::shared_ptr<const Plinth::Model> model = Plinth::mornexModel();
    Plinth::KeyPathResolver resolver{*model};
    sqlite3* db = nullptr;

    Schema()
    {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK)
            std::abort();
        for (const auto& step : model->migrationSteps())
            step(db);
        // SQLite registers functions per connection, so SQL that calls them prepares only on this
        // one.
        Plinth::registerPredicateFunctions(db);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mornex::fuzz::initialize();
    static Schema schema;
    Plinth::Predicate p = Plinth::Predicate::parse(mornex::fuzz::text(data, size));
    // Printed before the validity check, so printing also runs on text that did not parse.
    std::string first = p.format();
    if (!p.isValid())
        return 0;
    Plinth::Predicate again = Plinth::Predicate::parse(first);
    std::string second = again.format();
    if (!again.isValid() || first != second)
        mornex::fuzz::mismatch("print is not a fixed point", first, second);

    // The same predicate is compiled against each entity in turn. One that does not compile for an
    // entity is skipped there, not reported.
    for (const char* entity : {"Article", "FeedMO", "EnclosureMO"}) {
        const Plinth::EntityDescription* description = schema.model->entity(entity);
        Plinth::SqlWhere where = p.compileToSQL(entity, schema.resolver);
        if (!description || !where.ok)
            continue;
        std::string sql = "SELECT t0.Z_PK FROM " + description->tableName + " t0";
        for (const auto& j : where.joins)
            sql += " " + j;
        sql += " WHERE " + where.whereClause;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(schema.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            mornex::fuzz::mismatch("compiled SQL does not prepare", sqlite3_errmsg(schema.db), sql);
        // A count that differs would leave a placeholder unbound or a value without a place.
        if (sqlite3_bind_parameter_count(st) != int(where.bindings.size()))
            mornex::fuzz::mismatch("bindings do not match placeholders", first, sql);
        // SQLite numbers parameters from 1, the vector from 0.
        for (size_t i = 0; i < where.bindings.size(); ++i)
            Plinth::bindSqlValue(st, int(i + 1), where.bindings[i]);
        // Runs the query to its end and discards the rows; a step error merely ends the loop.
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        // The connection outlives this input, so each statement is released before the next.
        sqlite3_finalize(st);
    }
    return 0;
}
