// A damaged store is noticed: by the statement that runs into the damage (once, with what it
// was doing, and a marker for the next launch) and by the quick integrity check; a clean end
// is told apart from a killed one.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "HeldRecovery.h"
#include "SqliteFile.h"
#include "TestModel.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/VIZidivuviv/MornexError.h"

using namespace Plinth;
using namespace plinthtest;
using mornex::test::scaled;

namespace {

// A closed store of `feeds` feeds with long non-ASCII titles, its log copied back into the file.
void fillStore(const std::filesystem::path& path, int feeds) {
    {
        PersistenceController pc(testModel(), path);
        auto ctx = pc.backgroundContext();
        ctx->performAndWait([&] {
            for (int i = 0; i < feeds; ++i) {
                auto feed = ctx->insertNew<TFeed>();
                feed->setFeedID(9007199254740993LL + i);
                feed->setTitle("Überschrift " + std::to_string(i) + " " + std::string(300, 'x'));
            }
            ctx->save();
        });
    }
    SqliteFile(path).exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Overwrites the first page of `table`'s tree with noise, as a torn or stray write would.
void damageTable(const std::filesystem::path& path, const std::string& table) {
    int root = 0, pageSize = 0;
    {
        SqliteFile file(path);
        root = std::stoi(file.text("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'"));
        pageSize = std::stoi(file.text("PRAGMA page_size"));
        file.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ASSERT_GT(root, 1);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(root - 1) * pageSize);
    const std::string noise(static_cast<std::size_t>(pageSize), '\xA5');
    out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

struct Told {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;  // store, doing
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

} // namespace

TEST(PlinthStoreHealth, AStatementThatRunsIntoDamageIsReportedOnceAndLeftForTheNextLaunch) {
    const auto path = storePathForTest();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    clearReportedDamage(path);
    fillStore(path, 2000);
    EXPECT_EQ(quickCheck(path), std::nullopt);
    damageTable(path, "TFeed");
    EXPECT_NE(quickCheck(path), std::nullopt);

    auto told = std::make_shared<Told>();
    setStoreDamageHandler([told](const std::filesystem::path& store, const std::string& doing) {
        std::lock_guard lock(told->mutex);
        told->calls.emplace_back(store.string(), doing);
    });
    {
        // The schema is intact: the store opens, and the damage shows once a statement reads it.
        PersistenceController pc(testModel(), path);
        auto ctx = pc.backgroundContext();
        for (int attempt = 0; attempt < 3; ++attempt)
            ctx->performAndWait([&] { EXPECT_THROW(ctx->fetch(FetchRequest<TFeed>()), mornex::MornexError); });
        // A block nobody waits for fails the same way without ending the process.
        ctx->perform([ctx] { ctx->fetch(FetchRequest<TFeed>()); });
        ctx->performAndWait([] {});
    }
    setStoreDamageHandler(nullptr);
    ASSERT_EQ(told->count(), 1u);
    EXPECT_EQ(told->calls[0].first, path.string());
    EXPECT_NE(told->calls[0].second.find("TFeed"), std::string::npos) << told->calls[0].second;
    const auto found = reportedDamage(path);
    ASSERT_TRUE(found);
    EXPECT_NE(found->find("TFeed"), std::string::npos) << *found;
    EXPECT_NE(found->find("malformed"), std::string::npos) << *found;
    clearReportedDamage(path);
    EXPECT_EQ(reportedDamage(path), std::nullopt);
}

TEST(PlinthStoreHealth, OnlyACleanEndLeavesNeitherTheRunningMarkerNorALoggedWrite) {
    const auto path = storePathForTest();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    std::filesystem::remove(runningMarker(path));
    PersistenceController pc(testModel(), path);
    auto write = [&](std::int64_t id) {
        pc.backgroundContext()->performAndWait([&] {
            pc.backgroundContext()->insertNew<TFeed>()->setFeedID(id);
            pc.backgroundContext()->save();
        });
    };
    write(1);
    markStoreInUse(path);
    EXPECT_TRUE(storeEndedUncleanly(path));  // a run killed now leaves its marker
    noteCleanEnd(pc.container());
    EXPECT_FALSE(std::filesystem::exists(runningMarker(path)));
    EXPECT_FALSE(storeEndedUncleanly(path));
    write(2);  // a write after the clean end, as a process of an older version would leave it
    EXPECT_TRUE(storeEndedUncleanly(path));
    noteCleanEnd(pc.container());
    EXPECT_FALSE(storeEndedUncleanly(path));
    pc.backgroundContext()->performAndWait(
        [&] { EXPECT_EQ(pc.backgroundContext()->count(FetchRequest<TFeed>()), 2); });
}

namespace {
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// After an unclean end the log is read ahead on a thread of its own: a connection opened while
// it is held reads what only the log holds, and once it goes the store and its log are as they
// were (nothing copied back). With a stray log and no store, no store is made.
TEST(PlinthStoreHealth, TheLogReadAheadServesTheStoreOpenedMeanwhileAndChangesNothing) {
    const auto path = freshSqliteFile("read-ahead.sqlite");
    {
        SqliteFile file(path);
        file.exec("PRAGMA journal_mode = WAL");
        file.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT)");
        file.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_db_config(file.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        file.exec("PRAGMA wal_autocheckpoint = 0");
        file.exec("BEGIN");
        for (int i = 0; i < 2000; ++i)
            file.exec("INSERT INTO t(title) VALUES('Überschrift " + std::to_string(i) + " " + std::string(400, 'x') + "')");
        file.exec("INSERT INTO t VALUES(9223372036854775807, 'Ärger im Gästehaus')");
        file.exec("COMMIT");
    }
    const auto log = std::filesystem::path(path.string() + "-wal");
    const auto storeBefore = fileBytes(path);
    const auto logBefore = fileBytes(log);
    ASSERT_GT(logBefore.size(), 800000u);
    {
        // The read-ahead is held in the middle of its recovery of the log's index, as a slow
        // machine holds it for a while; the reader opens then.
        HeldRecovery recovery;
        LogIndexedAhead ahead(path);
        ASSERT_TRUE(recovery.waitUntilHeld());
        std::string newest, count;
        std::thread read([&] {
            SqliteFile reader(path);
            sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            // As every connection of the app's: a lock held a moment is waited for.
            sqlite3_busy_timeout(reader.db, static_cast<int>(scaled(std::chrono::seconds(10)).count()));
            newest = reader.text("SELECT title FROM t WHERE id = 9223372036854775807");
            count = reader.text("SELECT count(*) FROM t");
        });
        EXPECT_TRUE(recovery.waitUntilTurnedAway(1));
        recovery.letGo();
        read.join();
        EXPECT_EQ(newest, "Ärger im Gästehaus");
        EXPECT_EQ(count, "2001");
        EXPECT_EQ(recovery.recoveries(), 1);
    }
    EXPECT_EQ(fileBytes(path), storeBefore);
    EXPECT_EQ(fileBytes(log), logBefore);

    const auto missing = freshSqliteFile("read-ahead-missing.sqlite");
    std::ofstream(missing.string() + "-wal", std::ios::binary) << logBefore;
    { LogIndexedAhead ahead(missing); }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The launch opens the store while the read-ahead may still be recovering the log's index,
// which locks it: the health check and the store's first connection wait for the recovery
// rather than failing. That connection stays as long as the store, so the index is never
// recovered again, and no context made later (the view context, whose saves on the main thread
// wait for no lock, among them) can meet a recovery.
TEST(PlinthStoreHealth, TheStoreOpenedWhileTheReadAheadRecoversTheLogWaitsAndEveryContextReadsAndSaves) {
    const auto path = storePathForTest();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    { PersistenceController made(testModel(), path); }
    StoreCoordinator::waitForBackgroundCheckpoints();
    constexpr std::int64_t kFirstID = 9007199254740993LL;
    constexpr int kFeeds = 600;
    {
        // An unclean end: the feeds are only in the log.
        SqliteFile writer(path);
        sqlite3_db_config(writer.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        writer.exec("PRAGMA wal_autocheckpoint = 0");
        writer.exec("BEGIN");
        for (int i = 0; i < kFeeds; ++i)
            ASSERT_EQ(writer.exec("INSERT INTO TFeed(feedID, title) VALUES(" + std::to_string(kFirstID + i) +
                                  ", 'Überschrift " + std::to_string(i) + " " + std::string(300, 'x') + "')"),
                      SQLITE_OK);
        writer.exec("COMMIT");
    }
    ASSERT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);

    HeldRecovery recovery;
    std::optional<LogIndexedAhead> ahead(std::in_place, path);
    ASSERT_TRUE(recovery.waitUntilHeld());
    std::optional<std::string> checked = "not run";
    std::shared_ptr<PersistenceController> pc;
    std::string openError;
    std::thread check([&] {
        try {
            checked = quickCheck(path);
        } catch (const std::exception& e) {
            checked = e.what();
        }
    });
    std::thread open([&] {
        try {
            pc = std::make_shared<PersistenceController>(testModel(), path);
        } catch (const std::exception& e) {
            openError = e.what();
        }
    });
    EXPECT_TRUE(recovery.waitUntilTurnedAway(2));
    recovery.letGo();
    check.join();
    open.join();
    EXPECT_EQ(checked, std::nullopt);
    ASSERT_TRUE(pc) << openError;

    const std::vector<std::pair<std::string, std::shared_ptr<ManagedObjectContext>>> contexts = {
        {"view", pc->viewContext()},
        {"background", pc->backgroundContext()},
        {"processing", pc->processingContext()},
        {"task", pc->newTaskContext("ReadTask")},
        {"temporary", pc->temporaryContext("Import", false)},
        {"main-queue temporary", pc->temporaryContext("Preview", true)},
    };
    std::int64_t id = kFirstID;
    for (const auto& [kind, ctx] : contexts) {
        ctx->performAndWait([&, &kind = kind, &ctx = ctx] {
            try {
                const auto feeds = ctx->fetch(FetchRequest<TFeed>());
                EXPECT_EQ(feeds.size(), static_cast<std::size_t>(kFeeds)) << kind;
                for (const auto& feed : feeds)
                    if (feed->feedID() == id) feed->setTitle("Ärger im Gästehaus, " + kind);
                ctx->save();
            } catch (const std::exception& e) {
                ADD_FAILURE() << kind << ": " << e.what();
            }
        });
        ++id;
    }
    ahead.reset();
    {
        SqliteFile reader(path);
        sqlite3_busy_timeout(reader.db, static_cast<int>(scaled(std::chrono::seconds(10)).count()));
        EXPECT_EQ(reader.text("SELECT count(*) FROM TFeed WHERE title LIKE 'Ärger im Gästehaus, %'"),
                  std::to_string(contexts.size()));
    }
    EXPECT_EQ(recovery.recoveries(), 1);
    pc.reset();
    StoreCoordinator::waitForBackgroundCheckpoints();
}
