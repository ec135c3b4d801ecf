#pragma once

// Failures of the store as a full disk or a read-only store gives them. On the store's writer
// each is a job: it happens after the writes posted before it and before those posted after
// it, so a test can fail one save and let the one ahead of it through.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/StoreCoordinator.h"

namespace mornex::test {

// Keeps the writer busy until `release` is ready: saves asked for meanwhile stay in flight.
inline void holdWriter(Plinth::StoreCoordinator& store, std::shared_future<void> release) {
    store.postWrite([release](Plinth::Connection*, std::exception_ptr) { release.wait(); });
}

// Runs `fn` with each registered context's own connection, on the context's executor: a fault
// of the store file reaches a save run there too.
inline void onContextConnections(Plinth::StoreCoordinator& store, const std::function<void(sqlite3*)>& fn) {
    for (const auto& context : store.registeredContexts())
        context->performAndWait([&] { fn(context->connection()); });
}

// The store is full, as on a full disk, for every connection: no free page is left and no page
// may be added, so a write that needs a new page fails with SQLITE_FULL. Rows that fit the
// pages they change still go in. Waits for the writer.
inline void fillStore(Plinth::StoreCoordinator& store) {
    std::promise<std::int64_t> filled;
    store.postWrite([&filled](Plinth::Connection* c, std::exception_ptr) {
        if (!c) return filled.set_value(0);
        sqlite3* db = c->db();
        auto number = [db](const char* sql) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
            sqlite3_finalize(s);
            return n;
        };
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS filler (bytes BLOB)", nullptr, nullptr, nullptr);
        const auto pages = number("PRAGMA page_count");
        sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pages)).c_str(), nullptr, nullptr, nullptr);
        // Free pages and the room left in the filler's own pages go to filler rows.
        for (int size = 1 << 20; size >= 16;)
            if (sqlite3_exec(db, ("INSERT INTO filler VALUES (zeroblob(" + std::to_string(size) + "))").c_str(), nullptr,
                             nullptr, nullptr) != SQLITE_OK)
                size /= 2;
        filled.set_value(pages);
    });
    const auto pages = filled.get_future().get();
    onContextConnections(store, [pages](sqlite3* db) {
        sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pages)).c_str(), nullptr, nullptr, nullptr);
    });
}

// The store may not be changed (SQLITE_READONLY), or (`readOnly` false) may again: at once on
// the contexts' connections, and on the writer's after the writes posted before.
inline void setStoreReadOnly(Plinth::StoreCoordinator& store, bool readOnly) {
    const char* sql = readOnly ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF";
    store.postWrite([sql](Plinth::Connection* c, std::exception_ptr) {
        if (c) sqlite3_exec(c->db(), sql, nullptr, nullptr, nullptr);
    });
    onContextConnections(store, [sql](sqlite3* db) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); });
}

} // namespace mornex::test
