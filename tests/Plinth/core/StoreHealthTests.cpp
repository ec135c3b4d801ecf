// A damaged store is noticed: by the statement that runs into the damage (once, with what it
// was doing, and a marker for the next launch) and by the quick integrity check; a clean end
// is told apart from a killed one.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "SqliteFile.h"
#include "TestModel.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/VIZidivuviv/MornexError.h"

using namespace Plinth;
using namespace plinthtest;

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
        LogIndexedAhead ahead(path);
        SqliteFile reader(path);
        sqlite3_db_config(reader.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        EXPECT_EQ(reader.text("SELECT title FROM t WHERE id = 9223372036854775807"), "Ärger im Gästehaus");
        EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "2001");
    }
    EXPECT_EQ(fileBytes(path), storeBefore);
    EXPECT_EQ(fileBytes(log), logBefore);

    const auto missing = freshSqliteFile("read-ahead-missing.sqlite");
    std::ofstream(missing.string() + "-wal", std::ios::binary) << logBefore;
    { LogIndexedAhead ahead(missing); }
    EXPECT_FALSE(std::filesystem::exists(missing));
}
