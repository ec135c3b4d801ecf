#pragma once

// Damage to a store file as a stray write or a failing disk leaves it: a page overwritten with
// bytes that are no page. Call on a closed, checkpointed store.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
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

// Flips `count` bytes of page `page` of the store at `file`, at offsets from `from` on and by
// masks that `seed` draws: a bit or two gone wrong on the disk, which no check of the page's
// layout has to notice.
inline void flipStoreBytes(const std::filesystem::path& file, std::int64_t page, int count, unsigned seed,
                           std::size_t from = 0) {
    const auto pageSize = static_cast<std::size_t>(storePageSize(file));
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> offset(from, pageSize - 1);
    std::uniform_int_distribution<int> mask(1, 255);
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::streamoff>(page - 1) * static_cast<std::streamoff>(pageSize) +
                        static_cast<std::streamoff>(offset(generator));
        char byte = 0;
        io.seekg(at);
        io.read(&byte, 1);
        byte = static_cast<char>(byte ^ mask(generator));
        io.seekp(at);
        io.write(&byte, 1);
    }
    ASSERT_TRUE(io.good());
}

// The number of cells of each leaf of the table `name` of the store at `file`, in key order.
inline std::vector<std::int64_t> storeLeafCells(const std::filesystem::path& file, const std::string& name) {
    std::vector<std::int64_t> cells;
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT ncell FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path", -1, &s,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) cells.push_back(sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return cells;
}

// The pending read marks (identifier, true for read) that a plain read by key gives of the store
// at `file`, damaged or not, for the keys 1 to `lastKey`: every row shaped as a mark, named by
// its own identifier, else its status row's, else its article's.
inline std::set<std::pair<std::string, bool>> pendingMarksReadableByKey(const std::filesystem::path& file,
                                                                       std::int64_t lastKey) {
    std::set<std::pair<std::string, bool>> marks;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return marks;
    }
    sqlite3_stmt* statements[3] = {};
    const char* sql[3] = {"SELECT isRead, articleID FROM PendingMark WHERE Z_PK = ?1",
                          "SELECT articleID FROM ArticleLocalMeta WHERE Z_PK = ?1",
                          "SELECT identifier FROM Article WHERE Z_PK = ?1"};
    for (int i = 0; i < 3; ++i) sqlite3_prepare_v2(db, sql[i], -1, &statements[i], nullptr);
    auto text = [](sqlite3_stmt* s, int column) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
    };
    for (std::int64_t key = 1; statements[0] && key <= lastKey; ++key) {
        sqlite3_stmt* mark = statements[0];
        sqlite3_reset(mark);
        sqlite3_bind_int64(mark, 1, key);
        if (sqlite3_step(mark) != SQLITE_ROW || sqlite3_column_type(mark, 0) != SQLITE_INTEGER) continue;
        const auto read = sqlite3_column_int64(mark, 0);
        const int type = sqlite3_column_type(mark, 1);
        if ((read != 0 && read != 1) || (type != SQLITE_NULL && type != SQLITE_TEXT)) continue;
        std::string identifier = text(mark, 1);
        for (int i = 1; i < 3 && identifier.empty() && statements[i]; ++i) {
            sqlite3_reset(statements[i]);
            sqlite3_bind_int64(statements[i], 1, key);
            if (sqlite3_step(statements[i]) == SQLITE_ROW) identifier = text(statements[i], 0);
        }
        if (!identifier.empty()) marks.emplace(std::move(identifier), read == 1);
    }
    for (auto* s : statements) sqlite3_finalize(s);
    sqlite3_close(db);
    return marks;
}

// Overwrites page `page` (the first is 1) of the store at `file`.
inline void overwriteStorePage(const std::filesystem::path& file, std::int64_t page) {
    overwriteStoreBytes(file, page, 0, std::string(static_cast<std::size_t>(storePageSize(file)), '\x5A'));
}

} // namespace mornex::test
