#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <future>
#include <map>

#include <sqlite3.h>
#include <unistd.h>

#include "TestModel.h"
#include "platform/Plinth/Connection.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PageCache.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/support/StoreFaults.h"
#include "tests/support/TestSupport.h"

using namespace Plinth;
using namespace plinthtest;

namespace {

std::int64_t mornexCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const mornex::MornexError& e) {
        return e.code();
    }
    return 0;
}

std::shared_ptr<TFeed> addEngineFeed(ManagedObjectContext& ctx, std::int64_t feedID, const std::string& title) {
    auto feed = ctx.insertNew<TFeed>();
    feed->setFeedID(feedID);
    feed->setTitle(title);
    return feed;
}

std::string storedTitle(const std::filesystem::path& store, std::int64_t feedID) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT title FROM TFeed WHERE feedID = ?", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, feedID);
    std::string title = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "<none>";
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return title;
}

} // namespace

TEST(PlinthStatements, NestedUseGetsItsOwnStatementAndTheCacheStaysBounded) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    Connection c(db);
    c.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)");
    {
        auto outer = c.prepare("SELECT n FROM t ORDER BY n");
        ASSERT_TRUE(c.step(outer));
        {
            auto inner = c.prepare("SELECT n FROM t ORDER BY n");
            EXPECT_NE(inner.get(), outer.get());
            while (c.step(inner)) {}
        }
        int rest = 0;
        while (c.step(outer)) ++rest;
        EXPECT_EQ(rest, 2);
    }
    for (int i = 0; i < 300; ++i) c.prepare("SELECT " + std::to_string(i));
    EXPECT_LE(c.cachedStatementCount(), Connection::kCacheCapacity);
}

// An observer that fetches while an outer fetch materialises its rows (a sidebar will).
TEST(PlinthStatements, AFetchDuringAFetchLeavesTheOuterResultWhole) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    ctx->performAndWait([&] {
        for (int i = 1; i <= 3; ++i) addEngineFeed(*ctx, i, "F" + std::to_string(i));
        ctx->save();
        ctx->reset();
        FetchRequest<TFeed> request;
        request.sortDescriptors = {{"feedID", true}};
        std::size_t innerCount = 0;
        bool nested = false;
        TFeed::onAwakeFromFetch = [&](TFeed&) {
            if (nested || innerCount > 0) return;
            nested = true;
            innerCount = ctx->fetch(request).size();
            nested = false;
        };
        auto feeds = ctx->fetch(request);
        TFeed::onAwakeFromFetch = nullptr;
        EXPECT_EQ(innerCount, 3u);
        ASSERT_EQ(feeds.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(feeds[static_cast<std::size_t>(i)]->feedID(), i + 1);
    });
}

TEST(PlinthSave, AnUpdateOfARowDeletedElsewhereFailsUnderEveryPolicy) {
    for (MergePolicy policy : {MergePolicy::error, MergePolicy::overwrite, MergePolicy::keepStore}) {
        SCOPED_TRACE(static_cast<int>(policy));
        auto pc = makeController();
        auto editor = pc->newTaskContext("editor");
        auto remover = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::privateQueue, "remover",
                                                  pc->persistentStoreCoordinator());
        editor->setMergePolicy(policy);
        ObjectID id = editor->performAndWait([&] {
            auto feed = addEngineFeed(*editor, 1, "Stored");
            editor->save();
            return feed->objectID();
        });
        editor->performAndWait([&] {
            auto feed = Managed::object<TFeed>(id, *editor);
            feed->setTitle("Edited");
            // Deleted by another context before this one hears of it.
            remover->performAndWait([&] {
                remover->deleteObject(remover->object(id));
                remover->save();
            });
            EXPECT_EQ(mornexCode([&] { editor->save(); }), 133022);
            EXPECT_TRUE(editor->hasChanges());
            EXPECT_EQ(feed->title(), "Edited");
        });
        EXPECT_EQ(storedTitle(pc->storeFile(), 1), "<none>");
    }
}

TEST(PlinthSave, MainThreadSavesNeverWaitForAnotherWriter) {
    auto pc = makeController();
    auto view = pc->viewContext();
    auto feed = view->performAndWait([&] {
        auto f = addEngineFeed(*view, 1, "Stored");
        view->save();
        return f;
    });

    // Another writer holds the write lock (a sync page being written).
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(pc->storeFile().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<int> done{0};
    std::exception_ptr asyncError;
    std::shared_ptr<TFeed> added;
    view->performAndWait([&] {
        feed->setTitle("Edited");
        added = addEngineFeed(*view, 2, "Added");
        // A blocking save fails at once and keeps the changes ...
        EXPECT_EQ(mornexCode([&] { view->save(); }), 134040);
        EXPECT_TRUE(view->hasChanges());
        // ... saveAsync hands them to the writer and returns.
        view->saveAsync([&](std::exception_ptr error) {
            asyncError = error;
            ++done;
        });
        // Changed again while the write waits: kept for a later save.
        feed->setTitle("Edited twice");
        view->deleteObject(added);
    });
    // The main thread keeps running while the write waits for the lock.
    EXPECT_EQ(view->performAndWait([] { return 42; }), 42);
    EXPECT_EQ(done.load(), 0);

    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(writer);
    ASSERT_TRUE(mornex::test::waitUntil([&] { return done.load() == 1; }));
    EXPECT_FALSE(asyncError);
    EXPECT_EQ(storedTitle(pc->storeFile(), 1), "Edited");
    EXPECT_EQ(storedTitle(pc->storeFile(), 2), "Added");
    view->performAndWait([&] {
        EXPECT_FALSE(added->objectID().isTemporaryID());
        EXPECT_TRUE(added->isDeleted());
        EXPECT_TRUE(feed->isUpdated());
        ASSERT_EQ(view->updatedObjects().size(), 1u);
        ASSERT_EQ(view->deletedObjects().size(), 1u);
        view->saveAsync([&](std::exception_ptr error) {
            asyncError = error;
            ++done;
        });
    });
    ASSERT_TRUE(mornex::test::waitUntil([&] { return done.load() == 2; }));
    EXPECT_FALSE(asyncError);
    EXPECT_EQ(storedTitle(pc->storeFile(), 1), "Edited twice");
    EXPECT_EQ(storedTitle(pc->storeFile(), 2), "<none>");
    view->performAndWait([&] { EXPECT_FALSE(view->hasChanges()); });
}

// A save of a context whose earlier saveAsync is still being written (the writer waits behind
// another writer) follows it instead of failing: on a worker it waits and writes; the main
// thread, which never waits, has it queued behind the write. Nothing is lost and nothing logged.
TEST(PlinthSave, ASaveMeetingItsContextsWriteInFlightFollowsIt) {
    const auto loggedBefore = mornex::test::logText().size();
    auto pc = makeController();
    auto editor = pc->newTaskContext("editor");
    auto view = pc->viewContext();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(pc->storeFile().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<int> asyncDone{0};
    std::atomic<bool> asyncFailed{false};
    auto counted = [&](std::exception_ptr error) {
        asyncFailed = asyncFailed || error;
        ++asyncDone;
    };
    const std::string longTitle = "Zweiter Titel — 長い " + std::string(300, 'x');
    editor->performAndWait([&] {
        addEngineFeed(*editor, 1, "Erster — Ünïcode");
        editor->saveAsync(counted);
        addEngineFeed(*editor, 2, longTitle);
        editor->saveAsync(counted);  // waits in line behind the first
        addEngineFeed(*editor, 3, "Dritter");
    });
    view->performAndWait([&] {
        addEngineFeed(*view, 11, "Erster — Ünïcode");
        view->saveAsync(counted);
        addEngineFeed(*view, 12, longTitle);
        addEngineFeed(*view, 13, "Dritter");
    });
    // A save run on the main thread itself: the only one to carry the later changes.
    std::string viewError;
    view->performAndWait([&] {
        try {
            view->saveIfNeeded();
        } catch (const std::exception& e) {
            viewError = e.what();
        }
    });
    EXPECT_EQ(viewError, "");
    // The worker's save waits for the write in flight.
    auto saved = std::async(std::launch::async, [&] {
        editor->performAndWait([&] { editor->save(); });
    });
    EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(writer);
    EXPECT_NO_THROW(saved.get());
    EXPECT_TRUE(mornex::test::waitUntil([&] { return asyncDone.load() == 3 && !view->performAndWait([&] { return view->hasChanges(); }); }));
    EXPECT_FALSE(asyncFailed.load());
    for (std::int64_t id : {1, 11}) EXPECT_EQ(storedTitle(pc->storeFile(), id), "Erster — Ünïcode") << id;
    for (std::int64_t id : {2, 12}) EXPECT_EQ(storedTitle(pc->storeFile(), id), longTitle) << id;
    for (std::int64_t id : {3, 13}) EXPECT_EQ(storedTitle(pc->storeFile(), id), "Dritter") << id;
    EXPECT_FALSE(editor->performAndWait([&] { return editor->hasChanges(); }));
    EXPECT_EQ(mornex::test::logText().find("Failed to save context", loggedBefore), std::string::npos);
}

// A worker's save of the view context goes through the main thread, which never waits: when
// it meets the context's write in flight it is queued behind it. If the store is full by the
// time it is written, the worker learns it as it learns an unqueued failure: the same error,
// nothing stored, and the context as any failed save leaves it (the change kept, unsaved).
TEST(PlinthSave, AQueuedSaveFailingOnAFullStoreFailsAsAnUnqueuedOne) {
    // Long enough to need pages of its own, which a full store has none of.
    const std::string longTitle = "Überlanger Titel — 長いタイトル " + std::string(20000, 'x');
    std::map<bool, std::string> messages;
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "not queued");
        auto pc = makeController();
        auto view = pc->viewContext();
        auto stored = view->performAndWait([&] {
            auto f = addEngineFeed(*view, 1, "Stored");
            view->save();
            return f;
        });
        mornex::test::fillStore(pc->container());
        std::promise<void> release;
        mornex::test::holdWriter(pc->container(), release.get_future().share());

        std::atomic<int> inFlightDone{0};
        std::exception_ptr inFlightError;
        std::shared_ptr<TFeed> added;
        view->performAndWait([&] {
            if (queued) {
                // The write in flight: a change that fits the page it changes.
                stored->setTitle("Edited");
                view->saveAsync([&](std::exception_ptr error) {
                    inFlightError = error;
                    ++inFlightDone;
                });
            }
            added = addEngineFeed(*view, 2, longTitle);
        });
        auto saved = std::async(std::launch::async, [&] { pc->save(view); });
        if (queued) {
            ASSERT_TRUE(mornex::test::waitUntil([&] { return pc->container().savesUnderWay() == 2; }));
        }
        release.set_value();
        try {
            saved.get();
        } catch (const std::exception& e) {
            messages[queued] = e.what();
        }
        EXPECT_NE(messages[queued], "");
        if (queued) {
            ASSERT_TRUE(mornex::test::waitUntil([&] { return inFlightDone.load() == 1; }));
            EXPECT_FALSE(inFlightError);
            EXPECT_EQ(storedTitle(pc->storeFile(), 1), "Edited");
        }
        EXPECT_EQ(storedTitle(pc->storeFile(), 2), "<none>");
        view->performAndWait([&] {
            EXPECT_TRUE(added->isInserted());
            EXPECT_TRUE(added->objectID().isTemporaryID());
            EXPECT_EQ(view->insertedObjects().size(), 1u);
            EXPECT_TRUE(view->updatedObjects().empty());
            view->rollback();
            EXPECT_FALSE(view->hasChanges());
        });
    }
    EXPECT_NE(messages[false].find("full"), std::string::npos) << messages[false];
    EXPECT_EQ(messages[true], messages[false]);
}

TEST(PlinthCheckpoints, TheLogShrinksAfterABurstOfWrites) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("sync");
    const std::string payload(4000, 'x');
    ctx->performAndWait([&] {
        for (int tx = 0; tx < 40; ++tx) {
            for (int i = 0; i < 200; ++i) {
                auto a = ctx->insertNew<TArticle>();
                a->setIdentifier(std::to_string(tx) + "-" + std::to_string(i));
                a->setValue("payload", payload);
            }
            ctx->save();
            ctx->reset();
        }
    });
    // About 32 MB went through the log.
    StoreCoordinator::waitForBackgroundCheckpoints();
    auto wal = pc->storeFile().string() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(wal));
    EXPECT_LT(std::filesystem::file_size(wal), 8u * 1024 * 1024);
}

TEST(PlinthRecordsDeathTest, AccessorsOffTheContextExecutorEndTheProgram) {
    bool was = gExecutorChecks.exchange(true);
    auto pc = makeController();
    auto ctx = pc->newTaskContext("task");
    auto feed = ctx->performAndWait([&] { return addEngineFeed(*ctx, 1, "F"); });
    ctx->performAndWait([&] { EXPECT_EQ(feed->title(), "F"); });
    EXPECT_DEATH(feed->title(), "used off the executor of its context task");
    EXPECT_DEATH(feed->setTitle("G"), "used off the executor");
    gExecutorChecks = was;
}

// After large work every connection gives back its cached pages, whichever thread it lives on.
TEST(PlinthMemory, IdleConnectionsGiveBackTheirCaches) {
    auto pc = makeController();
    auto writer = pc->newTaskContext("sync");
    auto reader = pc->processingContext();
    const std::string payload(3000, 'y');
    writer->performAndWait([&] {
        for (int i = 0; i < 3000; ++i) {
            auto a = writer->insertNew<TArticle>();
            a->setIdentifier(std::to_string(i));
            a->setValue("payload", payload);
        }
        writer->save();
        writer->reset();
    });
    auto cacheUsed = [](const std::shared_ptr<ManagedObjectContext>& ctx) {
        return ctx->performAndWait([&] {
            int used = 0, highest = 0;
            sqlite3_db_status(ctx->connection(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
            return used;
        });
    };
    reader->performAndWait([&] { EXPECT_EQ(reader->count(FetchRequest<TArticle>()), 3000); });
    // Reading every row filled the reader's cache well past a few pages.
    reader->performAndWait([&] {
        sqlite3_exec(reader->connection(), "SELECT sum(length(payload)) FROM TArticle", nullptr, nullptr, nullptr);
    });
    ASSERT_GT(cacheUsed(writer), 4 * 1024 * 1024);
    ASSERT_GT(cacheUsed(reader), 4 * 1024 * 1024);

    pc->persistentStoreCoordinator()->releaseIdleMemory();
    EXPECT_LT(cacheUsed(writer), 256 * 1024);
    EXPECT_LT(cacheUsed(reader), 256 * 1024);
}

// Records fetched and let go leave the identity map when their context gives back its idle
// memory (an entry keeps its record's memory while it stays); records still held stay.
TEST(PlinthMemory, IdleContextsForgetTheRecordsNobodyHolds) {
    auto pc = makeController();
    auto ctx = pc->newTaskContext("sync");
    ctx->performAndWait([&] {
        for (int i = 0; i < 500; ++i) ctx->insertNew<TArticle>()->setIdentifier(std::to_string(i));
        ctx->save();
    });
    auto held = ctx->performAndWait([&] {
        auto all = ctx->fetch(FetchRequest<TArticle>());
        EXPECT_EQ(all.size(), 500u);
        return all.at(7);
    });
    EXPECT_EQ(ctx->performAndWait([&] { return ctx->registeredObjectCount(); }), 500u);

    pc->persistentStoreCoordinator()->releaseIdleMemory();
    ctx->performAndWait([&] {
        EXPECT_EQ(ctx->registeredObjectCount(), 1u);
        EXPECT_EQ(ctx->registeredObject(held->objectID()), held);
    });
}

// A pooled reader goes back to the pool without the pages it read (its next read follows a
// commit, which would drop them anyway); a large read also has its pages, kept for the next
// cache that grows, given back to the heap once the store has been quiet for a while.
TEST(PlinthMemory, PooledReadersGoBackEmptyAndLargeReadsAreGivenBackOnceQuiet) {
    auto clock = std::make_shared<VIZidivuviv::ManualClock>();
    VIZidivuviv::Clock::setShared(clock);
    struct Restore {
        ~Restore() { VIZidivuviv::Clock::setShared(nullptr); }
    } restore;
    auto pc = makeController();
    auto writer = pc->newTaskContext("sync");
    const std::string payload(3000, 'y');
    writer->performAndWait([&] {
        for (int i = 0; i < 3000; ++i) {
            auto a = writer->insertNew<TArticle>();
            a->setIdentifier(std::to_string(i));
            a->setValue("payload", payload);
        }
        writer->save();
    });
    auto store = pc->persistentStoreCoordinator();
    Plinth::releaseKeptPageBuffers();
    auto cacheUsed = [](Connection& c) {
        int used = 0, highest = 0;
        sqlite3_db_status(c.db(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        return used;
    };
    store->withReader([&](Connection& c) {
        ASSERT_EQ(sqlite3_exec(c.db(), "SELECT sum(length(payload)) FROM TArticle", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_GT(cacheUsed(c), StoreCoordinator::kLargeReadBytes);
    });
    store->withReader([&](Connection& c) { EXPECT_LT(cacheUsed(c), 256 * 1024); });
    const long long kept = Plinth::keptPageBufferBytes();
    EXPECT_GT(kept, StoreCoordinator::kLargeReadBytes);

    clock->advance(StoreCoordinator::kIdleRelease - std::chrono::seconds(1));
    EXPECT_EQ(Plinth::keptPageBufferBytes(), kept);  // not yet quiet long enough
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(mornex::test::waitUntil([] { return Plinth::keptPageBufferBytes() == 0; })) << Plinth::keptPageBufferBytes();
}

// What work frees stays with the heap while saves go on (a mark of many articles takes it again
// at once), and goes back to the system once the store has had a quiet moment.
TEST(PlinthMemory, TheHeapWorkFreedStaysWhileSavesGoOnAndGoesBackOnceQuiet) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's heap is not the C library's";
#endif
    auto clock = std::make_shared<VIZidivuviv::ManualClock>();
    VIZidivuviv::Clock::setShared(clock);
    struct Restore {
        ~Restore() { VIZidivuviv::Clock::setShared(nullptr); }
    } restore;
    auto pc = makeController();
    auto writer = pc->newTaskContext("marks");
    auto save = [&](int i) {
        writer->performAndWait([&] {
            writer->insertNew<TArticle>()->setIdentifier("Ärger über Ölpreise " + std::to_string(i));
            writer->save();
        });
    };
    auto residentKiB = [] {
        std::ifstream statm("/proc/self/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        return resident * (::sysconf(_SC_PAGESIZE) / 1024);
    };
    save(0);
    // Freed on the main thread, whose heap shrinks at its top alone.
    const auto [held, freed] = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        auto* block = static_cast<char*>(std::malloc(24 << 20));
        std::memset(block, 1, 24 << 20);
        asm volatile("" : : "g"(block) : "memory");
        const long held = residentKiB();
        std::free(block);
        return std::pair{held, residentKiB()};
    });
    EXPECT_GT(freed, held - 4096) << "given back as it was freed";
    const double quiet = StoreCoordinator::kIdleTrimSeconds;
    for (int i = 1; i <= 3; ++i) {
        clock->advanceSeconds(quiet * 0.7);
        save(i);
    }
    clock->advanceSeconds(quiet * 0.7);
    EXPECT_GT(residentKiB(), freed - 4096) << "given back while saves went on";
    clock->advanceSeconds(quiet * 0.4);
    EXPECT_TRUE(mornex::test::waitUntil([&] { return residentKiB() < freed - 16 * 1024; }))
        << residentKiB() << " KiB resident, " << freed << " when the block was freed";
}
