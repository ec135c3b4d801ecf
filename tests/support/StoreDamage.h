#pragma once

// Damage to a store file as a stray write or a failing disk leaves it: a page overwritten with
// bytes that are no page. Call on a closed, checkpointed store.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mornex::test {

// The pages of the table or index `name` of the store at `file`, in key order: its leaves, or
// (`leaves` false) its root alone.
inline std::vector<std::int64_t> storePages(const std::filesystem::path& file, const std::string& name, bool leaves = true) {
    std::vector<std::int64_t> pages;
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           leaves ? "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path"
                                  : "SELECT rootpage FROM sqlite_master WHERE name = ?1",
                           -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(s, 0));
    }
    EXPECT_FALSE(pages.empty()) << "no pages of " << name << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return pages;
}

// The page size of the store at `file`.
inline int storePageSize(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int pageSize = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "PRAGMA page_size",
            [](void* size, int, char** values, char**) {
                *static_cast<int*>(size) = std::stoi(values[0]);
                return 0;
            },
            &pageSize, nullptr);
    sqlite3_close(db);
    EXPECT_GT(pageSize, 0);
    return pageSize;
}

// Writes `bytes` at `offset` into page `page` (the first is 1) of the store at `file`.
inline void overwriteStoreBytes(const std::filesystem::path& file, std::int64_t page, std::size_t offset,
                                const std::string& bytes) {
    const int pageSize = storePageSize(file);
    ASSERT_LE(offset + bytes.size(), static_cast<std::size_t>(pageSize));
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(page - 1) * pageSize + static_cast<std::streamoff>(offset));
    out << bytes;
    ASSERT_TRUE(out.good());
}

// Overwrites page `page` (the first is 1) of the store at `file`.
inline void overwriteStorePage(const std::filesystem::path& file, std::int64_t page) {
    overwriteStoreBytes(file, page, 0, std::string(static_cast<std::size_t>(storePageSize(file)), '\x5A'));
}

} // namespace mornex::test
