#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "platform/Plinth/PageCache.h"
#include "SqliteFile.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/ChildProcess.h"

#include <unistd.h>

namespace {

// A table of 8,000 rows, each 900 `pad` characters and its number: about 2,000 pages of a
// one-byte `pad`, twice that of a two-byte one.
std::string eightThousandRows(const std::string& pad) {
    return "PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER PRIMARY KEY, pad TEXT); "
           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 8000) "
           "INSERT INTO t (pad) SELECT printf('%.900c', '" + pad + "') || i FROM c";
}

} // namespace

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

// Pages a closed connection's cache held serve the next connection's cache, also across
// threads, and never more than the cap is held back from malloc.
TEST(PlinthPageCache, FreedPageBuffersServeTheNextCache) {
    const auto path = plinthtest::freshSqliteFile("buffers.sqlite");
    {
        plinthtest::SqliteFile writer(path);
        ASSERT_EQ(writer.exec(eightThousandRows("x")), SQLITE_OK);
    }
    const std::string all = "SELECT count(*) || ' ' || sum(length(pad)) FROM t";
    const std::string expected = "8000 " + std::to_string(8000 * 900 + 30893);
    constexpr long long kPages = 1800;  // about 2,000 pages of rows
    long long before = 0;
    {
        plinthtest::SqliteFile first(path);
        ASSERT_EQ(first.exec("PRAGMA cache_size = -65536"), SQLITE_OK);
        EXPECT_EQ(first.text(all), expected);
        before = Plinth::keptPageBufferBytes();
    }
    const long long afterClose = Plinth::keptPageBufferBytes();
    EXPECT_GE(afterClose - before, kPages * 4096);

    plinthtest::SqliteFile second(path);
    ASSERT_EQ(second.exec("PRAGMA cache_size = -65536"), SQLITE_OK);
    EXPECT_EQ(second.text(all), expected);
    EXPECT_LE(Plinth::keptPageBufferBytes(), afterClose - kPages * 4096);

    // Caches growing and dropping on several threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                plinthtest::SqliteFile reader(path);
                sqlite3_busy_timeout(reader.db, 10000);  // another thread's close may be copying the log back
                reader.exec("PRAGMA cache_size = -65536");
                if (reader.text(all) != expected) ++wrong;
                if (Plinth::keptPageBufferBytes() > 32LL * 1024 * 1024) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(second.text("PRAGMA integrity_check"), "ok");
}

// A pass over thousands of pages through a small cache keeps no more than that cache's size, and the
// connection's own size comes back after it for the work that follows.
TEST(PlinthPageCache, ASmallCacheHoldsAPassToItsSizeAndGivesTheSizeBack) {
    const auto path = plinthtest::freshSqliteFile("small.sqlite");
    plinthtest::SqliteFile reader(path);
    ASSERT_EQ(reader.exec(eightThousandRows("ä") + "; PRAGMA cache_size = -65536"), SQLITE_OK);
    auto cacheUsed = [&] {
        int current = 0, highest = 0;
        sqlite3_db_status(reader.db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 1);
        return current;
    };
    const std::string all = "SELECT count(*) || ' ' || sum(length(pad)) FROM t";
    const std::string expected = reader.text(all);
    ASSERT_EQ(reader.exec("PRAGMA shrink_memory"), SQLITE_OK);
    {
        Plinth::SmallPageCache small(reader.db, 1024);
        EXPECT_EQ(reader.text("PRAGMA cache_size"), "-1024");
        EXPECT_EQ(reader.text(all), expected);
        EXPECT_LE(cacheUsed(), 1400 * 1024);
    }
    EXPECT_EQ(reader.text("PRAGMA cache_size"), "-65536");
    EXPECT_EQ(reader.text(all), expected);
    EXPECT_GE(cacheUsed(), 7 * 1024 * 1024);
    { Plinth::SmallPageCache none(nullptr, 1024); }  // no connection: nothing to hold
}

namespace {

constexpr const char* kHeapChild = "MORNEX_HEAP_CHILD";

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

// In a child with the environment under test: frees 16 MB taken from the heap and says what
// the layer kept of the user's settings and how much of the 16 MB is still resident.
TEST(PlinthHeapSettings, DISABLED_Child) {
    if (!std::getenv(kHeapChild)) GTEST_SKIP();
    const auto kept = Plinth::heapSettings();
    Plinth::heapBusy();  // as the store's saves do
    long before = 0, after = 0;
    // On the main thread: its heap is one arena that grows and shrinks at its top alone.
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        before = residentKiB();
        auto* block = static_cast<char*>(std::malloc(16 << 20));
        std::memset(block, 1, 16 << 20);
        asm volatile("" : : "g"(block) : "memory");  // the block is used: it stays
        std::free(block);
        after = residentKiB();
    });
    std::printf("map=%d trim=%d kept=%ld\n", kept.mapThresholdKept, kept.trimThresholdKept, after - before);
    std::fflush(stdout);
}

// The user's own heap settings, taken by the C library before main, stay as they are; only
// what the user did not set is fixed. A trim threshold of the user's below 16 MB gives a freed
// 16 MB back at once, the layer's own keeps it while the store works.
TEST(PlinthHeapSettings, TheUsersOwnThresholdsAreKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's heap is not the C library's";
#endif
    struct Case {
        std::vector<std::string> environment;
        bool map, trim, givesBack;
    };
    const Case cases[] = {
        {{}, false, false, false},
        {{"MALLOC_TRIM_THRESHOLD_=131072"}, false, true, true},
        {{"GLIBC_TUNABLES=glibc.malloc.arena_max=4:glibc.malloc.trim_threshold=131072"}, false, true, true},
        {{"MALLOC_MMAP_THRESHOLD_=1048576"}, true, false, true},
        {{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1048576:glibc.malloc.trim_threshold=131072"}, true, true, true},
        {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2"}, false, false, false},
    };
    for (const auto& c : cases) {
        auto environment = c.environment;
        environment.push_back(std::string(kHeapChild) + "=1");
        if (c.environment.empty() || c.environment[0].rfind("GLIBC", 0) != 0) environment.push_back("GLIBC_TUNABLES=");
        const auto child = mornex::test::runTestChild("PlinthHeapSettings.DISABLED_Child", environment);
        const auto at = child.output.find("map=");
        ASSERT_NE(at, std::string::npos) << child.output;
        int map = -1, trim = -1;
        long stillResident = -1;
        std::sscanf(child.output.c_str() + at, "map=%d trim=%d kept=%ld", &map, &trim, &stillResident);
        const std::string what = c.environment.empty() ? "nothing set" : c.environment[0];
        EXPECT_EQ(map, c.map) << what;
        EXPECT_EQ(trim, c.trim) << what;
        if (c.givesBack) EXPECT_LT(stillResident, 4096) << what;
        else EXPECT_GT(stillResident, 12 * 1024) << what;
    }
}
