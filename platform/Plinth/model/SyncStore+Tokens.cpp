/*
 * Writes sync tokens and custom feed names to the store by SQL, without loading records. Both
 * methods follow one path: the statements run inside inWriteTransaction and note the row ids they
 * touch, then mergeIntoAllContexts passes these on. The merge has to come after the transaction
 * block, so that contexts hear of finished writes.
 */
#include "platform/Plinth/model/SyncStore.h"

#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/SyncMO.h"

#include <sqlite3.h>

namespace Plinth {

void SyncStore::recordToken(const std::optional<Token>& token, Date lastSynced, ManagedObjectContext& context) const {
    const EntityDescription& entity = context.model().entityNamed(SyncMO::entityName());
    ChangeNotification note;
    inWriteTransaction(context, [&] {
        // Ordering by Z_PK makes each call pick the same row, the lowest, should there be several.
        SqlStatement find(context, "SELECT Z_PK FROM SyncMO ORDER BY Z_PK LIMIT 1", "store the sync token");
        std::optional<std::int64_t> row;
        if (find.step()) row = sqlite3_column_int64(find.get(), 0);
        if (row) {
            // Without a token the stored token and its ID stay as they are and only the date
            // moves. The parameters are numbered, so ?4 keeps its place in the shorter statement,
            // and 2 and 3 are not bound.
            SqlStatement update(context,
                                token ? "UPDATE SyncMO SET lastSynced = ?1, syncToken = ?2, syncTokenID = ?3 WHERE Z_PK = ?4"
                                      : "UPDATE SyncMO SET lastSynced = ?1 WHERE Z_PK = ?4",
                                "store the sync token");
            update.bind(1, Value(lastSynced));
            if (token) {
                update.bindText(2, token->token);
                update.bindText(3, token->tokenID);
            }
            update.bindInt(4, *row);
            update.run();
            note.updated.emplace_back(&entity, *row, false);
        } else {
            SqlStatement insert(context, "INSERT INTO SyncMO (lastSynced, syncToken, syncTokenID) VALUES (?1, ?2, ?3)",
                                "store the sync token");
            insert.bind(1, Value(lastSynced));
            insert.bindText(2, token ? std::optional<std::string>(token->token) : std::nullopt);
            insert.bindText(3, token ? token->tokenID : std::string(DEFAULT_SYNC_TOKEN_ID));
            insert.run();
            // Read straight after the insert, as another insert on this connection would replace
            // the value.
            note.inserted.emplace_back(&entity, sqlite3_last_insert_rowid(context.connection()), false);
        }
    });
    mergeIntoAllContexts(context, note);
}

std::vector<std::int64_t> FeedsStore::setLocalNames(
    const std::vector<std::pair<std::int64_t, std::optional<std::string>>>& names, ManagedObjectContext& context) const {
    std::vector<std::int64_t> changed;
    if (names.empty()) return changed;
    const EntityDescription& entity = context.model().entityNamed(FeedMO::entityName());
    ChangeNotification note;
    inWriteTransaction(context, [&] {
        // RETURNING yields a row for each feed updated, which tells a known feed ID from one with
        // no record and gives the row ids for the notification.
        SqlStatement update(context, "UPDATE FeedMO SET localName = ?1 WHERE feedID = ?2 RETURNING Z_PK",
                            "store custom feed names");
        for (const auto& [feedID, name] : names) {
            update.bindText(1, name);
            update.bindInt(2, feedID);
            bool any = false;
            while (update.step()) {
                note.updated.emplace_back(&entity, sqlite3_column_int64(update.get(), 0), false);
                any = true;
            }
            // The one statement serves every name, so it is reset before the next values are
            // bound.
            update.reset();
            // IDs that matched no feed are left out; an ID listed twice in `names` is reported
            // twice.
            if (any) changed.push_back(feedID);
        }
    });
    mergeIntoAllContexts(context, note);
    return changed;
}

} // namespace Plinth
