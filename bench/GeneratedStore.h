#pragma once

// The generated store the benchmarks share: 1,000,000 articles (MORNEX_BENCH_ARTICLES makes a
// smaller one for quick runs) in 2,000 feeds and 100 folders, 10% unread, 1% bookmarked,
// spread over half a year. Generated with plain prepared inserts, kept in the user's cache
// folder for later runs and copied into a private temporary folder for each run; the data model's own paths are then timed over it.

#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/PersistenceController.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace mornex_bench {

extern const int kArticles;
constexpr int kFeeds = 2'000;
constexpr int kFolders = 100;
constexpr double kDay = 86400;

struct Sql {
    sqlite3* db = nullptr;
    explicit Sql(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
        // The store's own connections (a checkpoint, a queued merge) may hold a lock a moment.
        sqlite3_busy_timeout(db, 10000);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
    ~Sql() { sqlite3_close_v2(db); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(m + " in " + sql.substr(0, 80));
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        return s;
    }
    static void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s)));
        sqlite3_reset(s);
    }
};

void bindText(sqlite3_stmt* s, int i, const std::string& t);
// `n` words from a fixed list.
std::string words(std::mt19937& rng, int n);
double nowSeconds();

struct Fixture {
    QTemporaryDir dir;
    std::string path;
    std::shared_ptr<Plinth::PersistenceController> controller;
    std::vector<Plinth::ObjectID> unreadIDs;  // the 100,000 unread articles
    double generationSeconds = 0;
};

// Fills `f` and opens its controller. Throws std::runtime_error.
void generate(Fixture& f);

} // namespace mornex_bench
