/*
 * Exposes a C++ vector of 64-bit ids to SQLite as a read-only, table-valued function. The bound
 * pointer reaches filter as its argument, and the cursor then walks the vector by index, so no id
 * is copied into a table or parsed from text. A connection must go through registerRowIDList
 * before it prepares a statement that names the function.
 */
#include "platform/Plinth/RowIDList.h"

#include <sqlite3.h>

#include <new>

namespace Plinth {

namespace {

// Binding and reading must use the same tag: SQLite yields null for a pointer whose type string
// differs. It also keeps the string's address, so the text must be static.
constexpr const char* kPointerType = "mornex-row-ids";

// The base must stay the first member, because the callbacks cast SQLite's base pointer back to
// Cursor.
struct Cursor {
    sqlite3_vtab_cursor base{};
    const std::vector<std::int64_t>* ids = nullptr;
    std::size_t at = 0;
};

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value INTEGER, ids HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!*table) return SQLITE_NOMEM;
    *(*table) = sqlite3_vtab{};
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table) {
    sqlite3_free(table);
    return SQLITE_OK;
}

// Usable only with the list given: `mornex_row_ids(?)`.
int bestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn == 1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.usable) {
            // Passes the list to filter as argv[0]; argvIndex counts from 1.
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 1;
            return SQLITE_OK;
        }
    }
    // Rejects this plan, so SQLite looks for a join order in which the list is available.
    return SQLITE_CONSTRAINT;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
    auto* c = new (std::nothrow) Cursor();
    if (!c) return SQLITE_NOMEM;
    *cursor = &c->base;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<Cursor*>(cursor);
    c->ids = argc > 0 ? static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(argv[0], kPointerType))
                      : nullptr;
    c->at = 0;
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* cursor) {
    ++reinterpret_cast<Cursor*>(cursor)->at;
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* cursor) {
    auto* c = reinterpret_cast<Cursor*>(cursor);
    // A null list reads as empty. With three ids, positions 0 to 2 give rows and 3 ends the scan.
    return !c->ids || c->at >= c->ids->size();
}

int column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int) {
    auto* c = reinterpret_cast<Cursor*>(cursor);
    sqlite3_result_int64(context, (*c->ids)[c->at]);
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* row) {
    *row = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cursor)->at);
    return SQLITE_OK;
}

sqlite3_module makeModule() {
    // xCreate stays null, which makes the table usable by name without CREATE VIRTUAL TABLE.
    sqlite3_module m{};
    m.xConnect = connect;
    m.xBestIndex = bestIndex;
    m.xDisconnect = disconnect;
    m.xOpen = open;
    m.xClose = close;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    return m;
}

const sqlite3_module module = makeModule();

} // namespace

void registerRowIDList(sqlite3* db) { sqlite3_create_module(db, "mornex_row_ids", &module, nullptr); }

int bindRowIDs(sqlite3_stmt* statement, int index, const std::vector<std::int64_t>* ids) {
    // The null destructor leaves ownership with the caller.
    return sqlite3_bind_pointer(statement, index, const_cast<std::vector<std::int64_t>*>(ids), kPointerType, nullptr);
}

} // namespace Plinth
