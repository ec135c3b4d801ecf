#pragma once

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/predicate/Predicate.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

// Batch-deletes the rows of each entity that match `predicate` (in order, stopping at the
// first failure, which throws) and merges the deletions into every context of the store.
// Call on `context`'s executor. Answers the number of rows deleted.
std::int64_t batchDeleteAndMerge(ManagedObjectContext& context, const std::vector<std::string>& entityNames,
                                 const Predicate& predicate = Predicate());

// Merges `note` into every context registered with `context`'s store (`context` included).
void mergeIntoAllContexts(ManagedObjectContext& context, const ChangeNotification& note);

// Seconds since 1970 of the start of the local calendar day that holds `now`.
Date startOfDay(Date now);

// Seconds since 1970 of the start of the next local calendar day: today is [startOfDay, this).
Date startOfNextDay(Date now);

// The age rule: an unread article stamped at or before this (the start of the day two weeks
// back) counts as read.
Date readThreshold(Date now);

// Maps an article predicate onto its unread row "u" where that keeps a copy (title, feed,
// time, the filter flag) and onto the article "t0" otherwise, so queries over unread articles
// read the small unread table alone and join the article only when a predicate needs it.
class UnreadKeyPaths : public SqlKeyPathResolver {
public:
    explicit UnreadKeyPaths(const SqlKeyPathResolver& base) : base_(base) {}
    mutable bool needsArticle = false;

    std::optional<SqlColumn> resolve(const std::string& entity, const std::string& keyPath) const override;

private:
    const SqlKeyPathResolver& base_;
};

} // namespace Plinth

namespace Plinth {

// A statement from the context connection's cache of prepared statements (taken in and out
// per page of an intake, so preparing each time would cost as much as the writes), given back
// reset with the handle. Errors throw MornexError (code 500) naming `what`.
class SqlStatement {
public:
    SqlStatement(ManagedObjectContext& context, const char* sql, const char* what = "read articles");
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    sqlite3_stmt* get() const { return statement_.get(); }
    // Steps once: true for a row, false when done.
    bool step();
    // Steps to the end (for writes) and resets for the next use.
    void run();
    void reset();
    void bind(int index, const Value& v);
    void bindText(int index, const std::optional<std::string>& v);
    // Binds without a copy: `v` must stay as it is until the statement is reset. Only the
    // caller's own objects qualify: a temporary (an optional made from a string on the way in,
    // say) would die before the statement reads it, so rvalues don't compile.
    void bindTextInPlace(int index, const std::string& v);
    void bindTextInPlace(int index, const std::optional<std::string>& v);
    void bindTextInPlace(int index, const std::string&& v) = delete;
    void bindTextInPlace(int index, const std::optional<std::string>&& v) = delete;
    void bindInt(int index, std::int64_t v);
    // For `mornex_row_ids(?)`; `ids` must outlive the statement's use (no temporaries).
    void bindRowIDs(int index, const std::vector<std::int64_t>& ids);
    void bindRowIDs(int index, const std::vector<std::int64_t>&& ids) = delete;

private:
    static Connection::Statement prepare(ManagedObjectContext& context, const char* sql, const char* what);
    [[noreturn]] void fail() const;
    sqlite3* db_;
    const char* what_;
    Connection::Statement statement_;
    sqlite3_stmt* stmt_;
};

// JSON text of the row ids of `ids` that belong to `entity` (for json_each).
std::string rowIDsJSON(const std::vector<ObjectID>& ids, const EntityDescription& entity);

// Runs `body` in one write transaction on the context's connection: committed when it
// returns, rolled back when it throws (the error passes on). Store writes that `body` makes
// through this function join the transaction, and their merges into the other contexts wait
// for the commit (none after a rollback). Saves of contexts never join: keep them outside.
void inWriteTransaction(ManagedObjectContext& context, const std::function<void()>& body);

} // namespace Plinth
