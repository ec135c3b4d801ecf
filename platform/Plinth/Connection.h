#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <sqlite3.h>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/value/Value.h"

namespace Plinth {

// One SQLite connection with a bounded cache of prepared statements. Not thread-safe: used
// on one executor at a time.
class Connection {
public:
    explicit Connection(sqlite3* db);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }

    struct CacheEntry;

    // A prepared statement, reset and unbound when the handle goes out of scope. A cached
    // statement is lent to one handle at a time: a nested prepare of the same text while the
    // first is still stepping (an observer fetching during a fetch) gets a statement of its own.
    class Statement {
    public:
        Statement(sqlite3_stmt* s, CacheEntry* entry) : s_(s), entry_(entry) {}
        ~Statement();
        Statement(Statement&& o) noexcept : s_(o.s_), entry_(o.entry_) { o.s_ = nullptr; o.entry_ = nullptr; }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* get() const { return s_; }
        operator sqlite3_stmt*() const { return s_; }

    private:
        sqlite3_stmt* s_;
        CacheEntry* entry_;  // null: owned, finalized with the handle
    };

    // At most this many statements stay prepared; the least recently used idle one goes.
    static constexpr std::size_t kCacheCapacity = 128;

    Statement prepare(const std::string& sql);
    void exec(const std::string& sql);
    // Steps a statement expecting a row or done; throws on error. Answers true for a row.
    bool step(sqlite3_stmt* s);
    void bind(sqlite3_stmt* s, int index, const Value& v);

    std::size_t cachedStatementCount() const { return cache_.size(); }

    // Moves on while the connection's statements run and as its transactions commit; stands
    // still while it waits for a lock or is idle. Read from any thread (connectionProgress).
    std::uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }

    [[noreturn]] void fail(const std::string& what) const;

private:
    sqlite3_stmt* prepareNew(const std::string& sql, unsigned flags);
    void evictIdle();

    sqlite3* db_;
    std::atomic<std::uint64_t> progress_{0};
    std::list<CacheEntry> lru_;  // most recently used first
    std::unordered_map<std::string, std::list<CacheEntry>::iterator> cache_;
};

struct Connection::CacheEntry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
};

// Makes the statements under way on every open connection fail with SQLITE_INTERRUPT, which
// rolls their transactions back whole. For the quit path, when the time it allows runs out:
// the process then ends with no write cut half-way. The `spared` ones (nulls ignored) go on.
// Safe from any thread.
void interruptAllConnections(std::initializer_list<sqlite3*> spared = {});

// The progress (Connection::progress) of the open connection `db`; 0 when it is null or closed.
// For the quit path, which waits for the user's changes as long as they move. Safe from any thread.
std::uint64_t connectionProgress(sqlite3* db);

// The value of a column read as the attribute type expects.
Value readColumn(sqlite3_stmt* s, int column, AttributeType type);

std::string quoteIdentifier(const std::string& name);

} // namespace Plinth
