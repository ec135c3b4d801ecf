#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include <sqlite3.h>

#include "platform/Plinth/PageCache.h"
#include "SqliteFile.h"

// Inserts at random places in an index split pages (which briefly moves pages far out), and a
// rolled-back transaction leaves pages past the end of the file behind: both readers and the
// writer go on seeing exactly what was committed.
TEST(PlinthPageCache, SplitsAndRollbacksKeepWhatWasCommitted) {
    EXPECT_TRUE(Plinth::pageCacheInstalled());
    const auto path = plinthtest::freshSqliteFile("pages.sqlite");
    plinthtest::SqliteFile writer(path), reader(path);
    ASSERT_EQ(writer.exec("PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536; "
                          "CREATE TABLE t (n INTEGER PRIMARY KEY, k INTEGER, pad TEXT); CREATE INDEX t_k ON t(k, pad)"),
              SQLITE_OK);
    std::mt19937 rng(3);
    long long committed = 0, sum = 0;
    auto insert = [&](int rows, bool keep) {
        std::string sql = "BEGIN; ";
        long long added = 0;
        for (int i = 0; i < rows; ++i) {
            const long long k = rng() % 1000000;
            added += k;
            sql += "INSERT INTO t (k, pad) VALUES (" + std::to_string(k) + ", printf('%.200c', 'x')); ";
        }
        ASSERT_EQ(writer.exec(sql + (keep ? "COMMIT" : "ROLLBACK")), SQLITE_OK);
        if (keep) {
            committed += rows;
            sum += added;
        }
    };
    for (int round = 0; round < 6; ++round) {
        insert(400, true);
        insert(1500, false);  // grows the file, then gives it all back
        EXPECT_EQ(writer.text("SELECT count(*) || ' ' || sum(k) FROM t"), std::to_string(committed) + " " + std::to_string(sum));
        EXPECT_EQ(reader.text("SELECT count(*) || ' ' || sum(k) FROM t INDEXED BY t_k WHERE k >= 0"),
                  std::to_string(committed) + " " + std::to_string(sum));
    }
    EXPECT_EQ(writer.text("PRAGMA integrity_check"), "ok");
}
