/*
 * Holds the common write path of the stores: transactions, cached statements, batch deletes and
 * passing changes on to other contexts. An open transaction is recorded in a thread-local scope;
 * merges requested on the same connection collect there and go out after the commit. Statement
 * failures are noted and thrown, and inside a transaction that exception leads to the rollback.
 * Separate helpers map unread-article key paths to columns and find the bounds of local calendar
 * days.
 */
#include "platform/Plinth/model/StoreSupport.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/RowIDList.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/WriteWaiters.h"
#include "platform/Plinth/model/Article.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <QDateTime>

#include <sqlite3.h>

#include <cmath>
#include <map>

namespace Plinth {

namespace {

// The write transaction open on this thread, when one is: writes made inside it join it, and
// their merges wait for its commit (other contexts must not reload rows not yet committed).
struct WriteScope {
    sqlite3* db = nullptr;
    ChangeNotification pending;
};
thread_local WriteScope* currentWriteScope = nullptr;

// A scope counts only for contexts on its own connection; work on another connection is not part
// of that transaction, so its merges are not held back.
WriteScope* scopeOf(ManagedObjectContext& context) {
    return currentWriteScope && currentWriteScope->db == context.connection() ? currentWriteScope : nullptr;
}

void append(std::vector<ObjectID>& to, const std::vector<ObjectID>& from) { to.insert(to.end(), from.begin(), from.end()); }

} // namespace

void mergeIntoAllContexts(ManagedObjectContext& context, const ChangeNotification& note) {
    if (note.empty()) return;
    if (auto* scope = scopeOf(context)) {
        append(scope->pending.inserted, note.inserted);
        append(scope->pending.updated, note.updated);
        append(scope->pending.deleted, note.deleted);
        return;
    }
    // Without a coordinator there is no list of other contexts, so only the caller's own context
    // takes the changes.
    auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator) {
        context.mergeChanges(note);
        return;
    }
    auto contexts = coordinator->registeredContexts();
    bool includesSelf = false;
    for (const auto& c : contexts) includesSelf = includesSelf || c.get() == &context;
    // A context missing from the registered list is merged here on its own; one that is listed
    // gets the changes once, through the call below.
    if (!includesSelf) context.mergeChanges(note);
    ManagedObjectContext::mergeChanges(note, contexts);
}

std::int64_t batchDeleteAndMerge(ManagedObjectContext& context, const std::vector<std::string>& entityNames,
                                 const Predicate& predicate) {
    ChangeNotification note;
    std::int64_t total = 0;
    for (const auto& name : entityNames) {
        BatchDeleteRequest request(name);
        request.predicate = predicate;
        // The merge has to name the deleted objects, so ids are requested and not just a count.
        request.resultType = BatchDeleteRequest::ResultType::objectIDs;
        BatchResult result = context.execute(request);
        total += result.count;
        note.deleted.insert(note.deleted.end(), result.objectIDs.begin(), result.objectIDs.end());
    }
    mergeIntoAllContexts(context, note);
    return total;
}

std::optional<SqlColumn> UnreadKeyPaths::resolve(const std::string& entity, const std::string& keyPath) const {
    // The constant 0 answers metadata.isRead because a row in the unread table stands for an
    // unread article, so no join is needed to test it.
    static const std::map<std::string, std::pair<const char*, SqlColumn::Kind>> copies = {
        {"title", {"u.title", SqlColumn::Kind::text}},
        {"feedID", {"u.feedID", SqlColumn::Kind::integer}},
        {"timestamp", {"u.timestamp", SqlColumn::Kind::date}},
        {"self", {"u.Z_PK", SqlColumn::Kind::integer}},
        {"metadata.isRead", {"0", SqlColumn::Kind::boolean}},
        {"metadata.isFiltered", {"u.isFiltered", SqlColumn::Kind::boolean}},
    };
    if (entity == Article::entityName())
        if (auto it = copies.find(keyPath); it != copies.end()) {
            SqlColumn c;
            c.expression = it->second.first;
            c.kind = it->second.second;
            return c;
        }
    auto column = base_.resolve(entity, keyPath);
    // The flag is set while key paths are resolved and is not cleared here, so read it only after
    // the whole predicate has been translated, and use a new resolver for each query.
    if (column) needsArticle = true;
    return column;
}

Date startOfDay(Date now) {
    // Rounding down keeps times before 1970 in the right millisecond: -0.0005 seconds gives -1,
    // where plain truncation would give 0 and could land on the next day.
    auto ms = static_cast<qint64>(std::floor(now.secondsSince1970 * 1000.0));
    QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    QDateTime start = local.date().startOfDay();
    return Date{static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0};
}

Date startOfNextDay(Date now) {
    auto ms = static_cast<qint64>(std::floor(now.secondsSince1970 * 1000.0));
    QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // Adds a calendar day and not 86400 seconds, so days of 23 or 25 hours around a clock change
    // still end at the right moment.
    QDateTime start = local.date().addDays(1).startOfDay();
    return Date{static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0};
}

Date readThreshold(Date now) {
    auto ms = static_cast<qint64>(std::floor(now.secondsSince1970 * 1000.0));
    QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // Counts calendar days: any time on 20 March gives the start of 6 March. If that start is not
    // valid, the next line takes off 14 * 86400 = 1209600 seconds instead.
    QDateTime start = local.date().addDays(-14).startOfDay();
    if (!start.isValid()) return Date{startOfDay(now).secondsSince1970 - 1209600.0};
    return Date{static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0};
}

} // namespace Plinth

namespace Plinth {

// Members are initialized in the order they are declared, and stmt_ reads statement_, so
// statement_ must stay declared before it. Only the pointer to the what text is kept, so that text
// must outlive the statement; a string literal does.
SqlStatement::SqlStatement(ManagedObjectContext& context, const char* sql, const char* what)
    : db_(context.connection()), what_(what), statement_(prepare(context, sql, what)), stmt_(statement_.get()) {}

Connection::Statement SqlStatement::prepare(ManagedObjectContext& context, const char* sql, const char* what) {
    try {
        return context.conn().prepare(sql);
    } catch (const std::exception&) {
        noteStoreFailure(context.connection(), sqlite3_extended_errcode(context.connection()), std::string("trying to ") + what);
        throw mornex::makeError(std::string("The store could not ") + what + ": " + sqlite3_errmsg(context.connection()), 500);
    }
}

SqlStatement::~SqlStatement() = default;

// The what text completes "The store could not ...", so it should be a verb phrase such as "read
// articles".
void SqlStatement::fail() const {
    noteStoreFailure(db_, sqlite3_extended_errcode(db_), std::string("trying to ") + what_);
    throw mornex::makeError(std::string("The store could not ") + what_ + ": " + sqlite3_errmsg(db_), 500);
}

bool SqlStatement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

void SqlStatement::run() {
    while (step()) {
    }
    reset();
}

// sqlite3_reset keeps bound values, so they are cleared separately; otherwise a parameter left
// unbound next time would reuse the old value instead of reading as NULL. The result of the reset
// is ignored because step() has already reported a failed step.
void SqlStatement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Indexes start at 1, as in SQLite. Booleans are bound as 0 or 1 and dates as seconds since 1970.
// Text is copied, so the value may go away right after the call.
void SqlStatement::bind(int index, const Value& v) {
    int rc = SQLITE_OK;
    if (isNull(v)) rc = sqlite3_bind_null(stmt_, index);
    else if (auto b = std::get_if<bool>(&v)) rc = sqlite3_bind_int(stmt_, index, *b ? 1 : 0);
    else if (auto i = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, index, *i);
    else if (auto d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt_, index, *d);
    else if (auto t = std::get_if<Date>(&v)) rc = sqlite3_bind_double(stmt_, index, t->secondsSince1970);
    else if (auto s = std::get_if<std::string>(&v))
        rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail();
}

void SqlStatement::bindText(int index, const std::optional<std::string>& v) {
    int rc = v ? sqlite3_bind_text64(stmt_, index, v->data(), v->size(), SQLITE_TRANSIENT, SQLITE_UTF8)
               : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) fail();
}

void SqlStatement::bindTextInPlace(int index, const std::string& v) {
    if (sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) fail();
}

void SqlStatement::bindTextInPlace(int index, const std::optional<std::string>& v) {
    if (v) return bindTextInPlace(index, *v);
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
}

void SqlStatement::bindInt(int index, std::int64_t v) {
    if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) fail();
}

void SqlStatement::bindRowIDs(int index, const std::vector<std::int64_t>& ids) {
    // The qualifier is needed: inside the class, the bare name would find this member and not the
    // free function.
    if (Plinth::bindRowIDs(stmt_, index, &ids) != SQLITE_OK) fail();
}

std::string rowIDsJSON(const std::vector<ObjectID>& ids, const EntityDescription& entity) {
    std::string json = "[";
    for (const auto& id : ids) {
        // Null and temporary ids have no stored row, and ids of another entity could share a row
        // number with this one, so all of them are skipped.
        if (id.isNull() || id.isTemporaryID() || id.entity() != &entity) continue;
        // A length above 1 means an id already follows the bracket: row ids 3 and 8 give "[3,8]",
        // and no usable ids give "[]".
        if (json.size() > 1) json += ',';
        json += std::to_string(id.rowID());
    }
    return json + "]";
}

void inWriteTransaction(ManagedObjectContext& context, const std::function<void()>& body) {
    // SQLite refuses a BEGIN inside a transaction, so a nested call just runs its body. An
    // exception passes to the outer call, which rolls everything back; if the outer body catches
    // it, the inner writes made so far are committed with the rest.
    if (scopeOf(context)) return body();
    if (auto store = context.persistentStoreCoordinator()) store->noteWork();
    sqlite3* db = context.connection();
    WriteScope scope{db, {}};
    // Puts the earlier scope back on return and on throw, so the thread-local pointer can't
    // outlive the scope on this stack. The earlier scope may be that of a transaction on a
    // different connection.
    struct Restore {
        WriteScope* previous;
        ~Restore() { currentWriteScope = previous; }
    };
    char* error = nullptr;
    int begun = SQLITE_OK;
    {
        WriteWaiters::Scope waiting;
        // BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer happens here
        // and not halfway through the body. The waiting scope covers just this call.
        begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &error);
    }
    if (begun != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        noteStoreFailure(db, sqlite3_extended_errcode(db), "starting a write");
        throw mornex::makeError("The store could not start writing: " + message, 500);
    }
    {
        Restore restore{currentWriteScope};
        currentWriteScope = &scope;
        try {
            body();
            // A failed COMMIT can leave the transaction open, so it throws inside the try block to
            // reach the ROLLBACK. The error code and message are read first, since the ROLLBACK
            // would replace them on the connection.
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                noteStoreFailure(db, sqlite3_extended_errcode(db), "committing a write");
                throw mornex::makeError(std::string("The store could not write: ") + sqlite3_errmsg(db), 500);
            }
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // Must run after the scope is restored; while this scope was current, the merge would be
    // appended to its own pending list and reach no context. An exception skips this line, so
    // rolled-back changes are not announced.
    mergeIntoAllContexts(context, scope.pending);
}

} // namespace Plinth
