/*
 * Wraps one SQLite handle: statements are prepared through a cache, lent out as Statement handles,
 * stepped, and given back when the handle is destroyed. SQLite errors in preparing, stepping and
 * binding are noted with the store's health and thrown with the extended code. A registry of open
 * connections, guarded by a mutex, lets other threads interrupt statements or read progress. A
 * lent Statement must be gone before its Connection, because its destructor writes to a cache
 * entry the Connection owns.
 */
#include "platform/Plinth/Connection.h"

#include "platform/Plinth/StoreHealth.h"

#include <algorithm>
#include <mutex>

#include "platform/Plinth/predicate/Predicate.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {
// The open connections, so that the quit path can interrupt them. Never destroyed: a
// connection may close while static objects are torn down.
std::mutex& openMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::unordered_map<sqlite3*, const Connection*>& openConnections() {
    static auto* open = new std::unordered_map<sqlite3*, const Connection*>;
    return *open;
}

// Virtual machine steps of a statement between two progress notes: often enough that a long
// statement shows it moves, rarely enough to cost nothing.
constexpr int kStepsPerProgressNote = 1000;

// Answers 0: the statement, the commit, goes on.
int noteProgress(void* progress) {
    // The count is atomic because other threads read it while statements run. Relaxed order is
    // enough, as no other data is published through it.
    static_cast<std::atomic<std::uint64_t>*>(progress)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}
} // namespace

Connection::Connection(sqlite3* db) : db_(db) {
    // SQLite keeps the address of progress_, so it has to stay put until the destructor removes
    // both callbacks.
    sqlite3_progress_handler(db_, kStepsPerProgressNote, noteProgress, &progress_);
    sqlite3_commit_hook(db_, noteProgress, &progress_);
    std::lock_guard lock(openMutex());
    openConnections().emplace(db_, this);
}

Connection::~Connection() {
    {
        // Leaving the registry comes first. The interrupt and progress functions hold the same
        // lock while they use a connection, so neither can reach one that is being closed.
        std::lock_guard lock(openMutex());
        openConnections().erase(db_);
    }
    // A statement held elsewhere keeps the handle open past this object.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    for (auto& entry : lru_) sqlite3_finalize(entry.statement);
    // Unlike sqlite3_close, which refuses while statements remain, this form puts off the real
    // close until the last one is finalized.
    sqlite3_close_v2(db_);
}

void interruptAllConnections(std::initializer_list<sqlite3*> spared) {
    // Held for the whole loop, so no handle can be closed between being found and being
    // interrupted.
    std::lock_guard lock(openMutex());
    for (const auto& [db, connection] : openConnections())
        if (std::find(spared.begin(), spared.end(), db) == spared.end()) sqlite3_interrupt(db);
}

std::uint64_t connectionProgress(sqlite3* db) {
    if (!db) return 0;
    std::lock_guard lock(openMutex());
    auto found = openConnections().find(db);
    return found == openConnections().end() ? 0 : found->second->progress();
}

// A handle that was moved from holds null and does nothing. Otherwise the reset ends the
// statement's run, and with it any read lock it still holds, and clearing the bindings keeps old
// values from reaching the next borrower.
Connection::Statement::~Statement() {
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    if (entry_) entry_->inUse = false;
    else sqlite3_finalize(s_);
}

// Compiles just the first statement in the text, since no tail pointer is asked for; use exec for
// several at once.
sqlite3_stmt* Connection::prepareNew(const std::string& sql, unsigned flags) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), flags, &s, nullptr) != SQLITE_OK) {
        noteStoreFailure(db_, sqlite3_extended_errcode(db_), "preparing " + sql);
        fail("prepare");
    }
    return s;
}

Connection::Statement Connection::prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        auto entry = it->second;
        // Lending the same statement twice would let the inner use reset the outer one in mid-run.
        // The null entry tells the destructor to finalize this extra statement.
        if (entry->inUse) return Statement(prepareNew(sql, 0), nullptr);
        // Splicing moves the list node without copying it, so the iterator in cache_ and the
        // pointers held by Statement handles stay valid.
        lru_.splice(lru_.begin(), lru_, entry);
        entry->inUse = true;
        return Statement(entry->statement, &*entry);
    }
    sqlite3_stmt* s = prepareNew(sql, SQLITE_PREPARE_PERSISTENT);
    // Runs after the prepare succeeded, so faulty SQL pushes nothing out. With 128 entries, one
    // idle statement goes and the new one brings the count back to 128.
    evictIdle();
    lru_.push_front(CacheEntry{sql, s, true});
    cache_.emplace(sql, lru_.begin());
    return Statement(s, &lru_.front());
}

void Connection::evictIdle() {
    if (cache_.size() < kCacheCapacity) return;
    // Walks from the least recently used end and drops the first idle entry. If all are lent out,
    // none goes and the cache grows.
    for (auto it = lru_.end(); it != lru_.begin();) {
        --it;
        if (it->inUse) continue;
        sqlite3_finalize(it->statement);
        // The map entry goes first, because its key is read from the list node that the next line
        // destroys.
        cache_.erase(it->sql);
        lru_.erase(it);
        return;
    }
}

void Connection::exec(const std::string& sql) { Plinth::exec(db_, sql); }

bool Connection::step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const char* sql = sqlite3_sql(s);
    noteStoreFailure(db_, sqlite3_extended_errcode(db_), std::string("running ") + (sql ? sql : "a statement"));
    fail("step");
}

void Connection::bind(sqlite3_stmt* s, int index, const Value& v) {
    if (bindSqlValue(s, index, v) != SQLITE_OK) fail("bind");
}

void Connection::fail(const std::string& what) const {
    int code = sqlite3_extended_errcode(db_);
    noteStoreFailure(db_, code, what);
    throw mornex::makeError("The store failed (" + what + "): " + sqlite3_errmsg(db_), code);
}

Value readColumn(sqlite3_stmt* s, int column, AttributeType type) {
    // Asked before any value is read, since SQLite leaves the type undefined once a read has
    // converted the column.
    int t = sqlite3_column_type(s, column);
    if (t == SQLITE_NULL) return {};
    switch (type) {
    case AttributeType::Bool: return sqlite3_column_int64(s, column) != 0;
    case AttributeType::Int64: return static_cast<std::int64_t>(sqlite3_column_int64(s, column));
    case AttributeType::Double: return sqlite3_column_double(s, column);
    case AttributeType::Date: return Date{sqlite3_column_double(s, column)};
    case AttributeType::String:
    case AttributeType::Binary: {
        // The stored type decides how to read, not the declared one. The length is asked after the
        // pointer, because fetching may convert the value and change its size; with it, zero bytes
        // inside the data survive.
        if (t == SQLITE_BLOB) {
            const void* p = sqlite3_column_blob(s, column);
            int n = sqlite3_column_bytes(s, column);
            return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        const unsigned char* p = sqlite3_column_text(s, column);
        int n = sqlite3_column_bytes(s, column);
        return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }
    }
    return {};
}

// Doubles inner quotes, so a"b becomes "a""b" and remains a single identifier.
std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace Plinth
