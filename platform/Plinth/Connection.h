#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <sqlite3.h>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/value/Value.h"

namespace Plinth {

// One SQLite connection with its prepared-statement cache. Not thread-safe: used by one
// context on its executor.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }

    // A cached statement, reset and unbound when the handle goes out of scope.
    class Statement {
    public:
        explicit Statement(sqlite3_stmt* s) : s_(s) {}
        ~Statement() {
            if (s_) {
                sqlite3_reset(s_);
                sqlite3_clear_bindings(s_);
            }
        }
        Statement(Statement&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* get() const { return s_; }
        operator sqlite3_stmt*() const { return s_; }

    private:
        sqlite3_stmt* s_;
    };

    Statement prepare(const std::string& sql);
    void exec(const std::string& sql);
    // Steps a statement expecting a row or done; throws on error. Answers true for a row.
    bool step(sqlite3_stmt* s);
    void bind(sqlite3_stmt* s, int index, const Value& v);

    [[noreturn]] void fail(const std::string& what) const;

private:
    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// The value of a column read as the attribute type expects.
Value readColumn(sqlite3_stmt* s, int column, AttributeType type);

std::string quoteIdentifier(const std::string& name);

} // namespace Plinth
