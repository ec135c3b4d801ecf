/*
 * Reads, removes and carries over the stored user. Reading and removing go through a context,
 * whereas carrying over works on two SQLite connections of its own and opens the target only once
 * the source has given a usable row.
 */
#include "platform/Plinth/model/UserStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

namespace Plinth {

UserStore& UserStore::shared() {
    static UserStore store;
    return store;
}

std::shared_ptr<UserMO> UserStore::getUser(ManagedObjectContext& context) const {
    FetchRequest<UserMO> request;
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    return found.empty() ? nullptr : found.front();
}

void UserStore::removeAll(ManagedObjectContext& context) const { batchDeleteAndMerge(context, {"UserMO"}); }

bool UserStore::carryOverUser(const std::filesystem::path& other, StoreCoordinator& into) const {
    struct Handles {
        sqlite3* source = nullptr;
        sqlite3_stmt* row = nullptr;
        sqlite3* target = nullptr;
        sqlite3_stmt* insert = nullptr;
        // Runs on every return and throw. Statements are finalized before their connection is
        // closed, and SQLite ignores the handles that are still null.
        ~Handles() {
            sqlite3_finalize(row);
            sqlite3_close_v2(source);
            sqlite3_finalize(insert);
            sqlite3_close_v2(target);
        }
    } h;
    if (sqlite3_open_v2(other.c_str(), &h.source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return false;
    // A missing table, an empty one or a uuid that isn't text all mean there is nothing to carry
    // over, which is no error.
    if (sqlite3_prepare_v2(h.source, "SELECT userID, uuid, filters, status, created FROM UserMO ORDER BY Z_PK LIMIT 1",
                           -1, &h.row, nullptr) != SQLITE_OK ||
        sqlite3_step(h.row) != SQLITE_ROW || sqlite3_column_type(h.row, 1) != SQLITE_TEXT)
        return false;
    h.target = into.openConnection();
    // Only into a store without a user; one statement, so it is all or nothing.
    if (sqlite3_prepare_v2(h.target,
                           "INSERT INTO UserMO (userID, uuid, filters, status, created) "
                           "SELECT ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM UserMO)",
                           -1, &h.insert, nullptr) != SQLITE_OK)
        throw mornex::makeError(std::string("The store could not keep the user: ") + sqlite3_errmsg(h.target), 500);
    // Columns count from 0 and parameters from 1, so uuid, column 1, binds to parameter 2. Binding
    // the raw value keeps its type, NULL included.
    for (int column = 0; column < 5; ++column)
        sqlite3_bind_value(h.insert, column + 1, sqlite3_column_value(h.row, column));
    if (sqlite3_step(h.insert) != SQLITE_DONE)
        throw mornex::makeError(std::string("The store could not keep the user: ") + sqlite3_errmsg(h.target), 500);
    // The insert changes one row when it copied the user and none when the target already had one.
    return sqlite3_changes(h.target) == 1;
}

} // namespace Plinth
