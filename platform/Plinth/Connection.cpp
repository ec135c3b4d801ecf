#include "platform/Plinth/Connection.h"

#include "platform/Plinth/predicate/Predicate.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

Connection::~Connection() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

Connection::Statement Connection::prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return Statement(it->second);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK)
        fail("prepare");
    cache_.emplace(sql, s);
    return Statement(s);
}

void Connection::exec(const std::string& sql) { Plinth::exec(db_, sql); }

bool Connection::step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
}

void Connection::bind(sqlite3_stmt* s, int index, const Value& v) {
    if (bindSqlValue(s, index, v) != SQLITE_OK) fail("bind");
}

void Connection::fail(const std::string& what) const {
    int code = sqlite3_extended_errcode(db_);
    throw mornex::makeError("The store failed (" + what + "): " + sqlite3_errmsg(db_), code);
}

Value readColumn(sqlite3_stmt* s, int column, AttributeType type) {
    int t = sqlite3_column_type(s, column);
    if (t == SQLITE_NULL) return {};
    switch (type) {
    case AttributeType::Bool: return sqlite3_column_int64(s, column) != 0;
    case AttributeType::Int64: return static_cast<std::int64_t>(sqlite3_column_int64(s, column));
    case AttributeType::Double: return sqlite3_column_double(s, column);
    case AttributeType::Date: return Date{sqlite3_column_double(s, column)};
    case AttributeType::String:
    case AttributeType::Binary: {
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

std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace Plinth
