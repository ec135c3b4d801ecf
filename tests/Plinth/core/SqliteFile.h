#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "tests/support/TestSupport.h"

namespace plinthtest {

// A plain SQLite connection on a file, for tests of the layers under the store.
struct SqliteFile {
    sqlite3* db = nullptr;
    explicit SqliteFile(const std::filesystem::path& path, const char* vfs = nullptr) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    }
    ~SqliteFile() { sqlite3_close_v2(db); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    int exec(const std::string& sql) const { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of the first row as text, or the error.
    std::string text(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        std::string out = s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)
                              ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                              : "<error: " + std::string(sqlite3_errmsg(db)) + ">";
        sqlite3_finalize(s);
        return out;
    }
};

// A store path in the test home with no file, log or shared memory left from before.
inline std::filesystem::path freshSqliteFile(const std::string& name) {
    auto path = std::filesystem::path(mornex::test::testHome()) / name;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    return path;
}

} // namespace plinthtest
