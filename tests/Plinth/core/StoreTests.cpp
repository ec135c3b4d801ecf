#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "SqliteFile.h"
#include "TestModel.h"
#include "platform/Plinth/FetchedResultsController.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/support/TestSupport.h"

using namespace Plinth;
using namespace plinthtest;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Recorder : FetchedResultsControllerDelegate {
    std::mutex mutex;
    std::vector<Snapshot> deliveries;
    std::vector<std::vector<ObjectID>> updates;
    void controllerDidChangeContent(FetchedResultsControllerBase&, const Snapshot& s,
                                    const std::vector<ObjectID>& updated) override {
        EXPECT_TRUE(VIZidivuviv::isMainThread());
        std::lock_guard lock(mutex);
        deliveries.push_back(s);
        updates.push_back(updated);
    }
    std::vector<ObjectID> lastUpdated() {
        std::lock_guard lock(mutex);
        return updates.back();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }
    Snapshot last() {
        std::lock_guard lock(mutex);
        return deliveries.back();
    }
};

} // namespace

TEST(PlinthStore, DamagedOrNewerFilesFailClearlyAndStayUntouched) {
    auto garbage = storePathForTest("-garbage");
    std::string text(4096, 'x');
    writeFile(garbage, text);

    auto newer = storePathForTest("-newer");
    std::filesystem::create_directories(newer.parent_path());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
        exec(db, "CREATE TABLE t(x); PRAGMA user_version = 99;");
        sqlite3_close(db);
    }
    std::string newerBytes = readFile(newer);

    struct Case {
        std::filesystem::path file;
        std::string bytes;
        const char* words;
    };
    for (const auto& c : {Case{garbage, text, "not a Mornex database"}, Case{newer, newerBytes, "newer version"}}) {
        SCOPED_TRACE(c.file.string());
        try {
            PersistenceController pc(testModel(), c.file);
            ADD_FAILURE() << "opened";
        } catch (const mornex::MornexError& e) {
            EXPECT_NE(e.message().find(c.words), std::string::npos) << e.message();
        }
        EXPECT_EQ(readFile(c.file), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(c.file.string() + "-wal"));
    }
}

TEST(PlinthStore, CreatesAPrivateFileMigratesOnceAndRebuildsOnDemand) {
    auto path = storePathForTest();
    {
        PersistenceController pc(testModel(), path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        pc.processingContext()->performAndWait([&] {
            auto ctx = pc.processingContext();
            auto feed = ctx->insertNew<TFeed>();
            feed->setFeedID(5);
            ctx->save();
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(ctx->connection(), "PRAGMA user_version", -1, &s, nullptr);
            ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(s, 0), testModel()->schemaVersion());
            sqlite3_finalize(s);
        });
    }
    PersistenceController again(testModel(), path);  // steps are not run twice
    auto ctx = again.newTaskContext("task");
    ctx->performAndWait([&] { EXPECT_EQ(ctx->count(FetchRequest<TFeed>()), 1); });
    again.destroyAndRecreateStore();
    ctx->performAndWait([&] { EXPECT_EQ(ctx->count(FetchRequest<TFeed>()), 0); });
}

// After an unclean end the log still holds committed writes. Opening the store must neither
// copy them back nor sync the file on the opening thread (the launch's main thread); the
// writes are there all the same, and are copied back later.
TEST(PlinthStore, OpeningAfterAnUncleanEndLeavesTheLogForLater) {
    auto path = storePathForTest();
    { PersistenceController made(testModel(), path); }
    constexpr std::int64_t kFirstID = 9'007'199'254'740'993LL;
    constexpr int kFeeds = 3000;
    {
        // A writer that ends without its last checkpoint, as a killed process does.
        plinthtest::SqliteFile writer(path);
        int off = 0;
        sqlite3_db_config(writer.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off);
        ASSERT_EQ(writer.exec("PRAGMA journal_mode = WAL; BEGIN"), SQLITE_OK);
        for (int i = 0; i < kFeeds; ++i)
            ASSERT_EQ(writer.exec("INSERT INTO TFeed(feedID, title) VALUES(" + std::to_string(kFirstID + i) +
                                  ", 'Ünïcode feed " + std::to_string(i) + " " + std::string(200, 'x') + "')"),
                      SQLITE_OK);
        ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
    }
    const std::string log = path.string() + "-wal";
    const auto logSize = std::filesystem::file_size(log);
    ASSERT_GT(logSize, 0u);
    const std::string storeBytes = readFile(path);

    {
        PersistenceController pc(testModel(), path);
        EXPECT_TRUE(std::filesystem::exists(log));
        EXPECT_EQ(std::filesystem::file_size(log), logSize) << "the log was copied back or emptied on opening";
        EXPECT_EQ(readFile(path), storeBytes) << "the store file was written on opening";
        auto view = pc.viewContext();
        view->performAndWait([&] {
            EXPECT_EQ(view->count(FetchRequest<TFeed>()), kFeeds);
            FetchRequest<TFeed> last;
            last.setPredicate("feedID == " + std::to_string(kFirstID + kFeeds - 1));
            auto found = view->fetch(last);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0]->title(), "Ünïcode feed 2999 " + std::string(200, 'x'));
        });
    }
    // The last connection to close copied the log back: the file alone holds everything.
    StoreCoordinator::waitForBackgroundCheckpoints();
    EXPECT_FALSE(std::filesystem::exists(log));
    plinthtest::SqliteFile after(path);
    EXPECT_EQ(after.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.text("SELECT count(*) FROM TFeed"), std::to_string(kFeeds));
}

TEST(PlinthFetchedResults, DeliversSnapshotsOnlyWhenTheFetchedSetChanges) {
    auto pc = makeController();
    auto view = pc->viewContext();
    auto bg = pc->backgroundContext();
    auto recorder = std::make_shared<Recorder>();

    FetchRequest<TArticle> request;
    request.setPredicate("metadata.isRead == NO");
    request.sortDescriptors = {{"title", true}};
    FetchedResultsController<TArticle> frc(request, view, "test-cache");
    view->performAndWait([&] {
        frc.setDelegate(recorder);
        frc.performFetch();
    });
    ASSERT_EQ(recorder->count(), 1u);
    EXPECT_TRUE(recorder->last().empty());

    auto settle = [&](std::size_t expected) {
        // Merges run on the main thread after the save; drain them before judging.
        EXPECT_TRUE(mornex::test::waitUntil([&] { return recorder->count() >= expected; }));
        mornex::test::drainMainQueue();
        EXPECT_EQ(recorder->count(), expected);
    };

    // Insert elsewhere: a delivery with the new article.
    ObjectID b, a;
    bg->performAndWait([&] {
        auto x = bg->insertNew<TArticle>();
        x->setIdentifier("b");
        x->setTitle("B");
        auto y = bg->insertNew<TArticle>();
        y->setIdentifier("a");
        y->setTitle("A");
        bg->save();
        b = x->objectID();
        a = y->objectID();
    });
    settle(2);
    EXPECT_EQ(recorder->last(), (Snapshot{a, b}));

    // An update that changes neither membership nor order: the same ids, naming the updated row.
    bg->performAndWait([&] {
        Managed::object<TArticle>(a, *bg)->setValue("timestamp", Date{5});
        bg->save();
    });
    settle(3);
    EXPECT_EQ(recorder->last(), (Snapshot{a, b}));
    EXPECT_EQ(recorder->lastUpdated(), (std::vector<ObjectID>{a}));

    // An update that changes the order.
    bg->performAndWait([&] {
        Managed::object<TArticle>(a, *bg)->setTitle("C");
        bg->save();
    });
    settle(4);
    EXPECT_EQ(recorder->last(), (Snapshot{b, a}));

    // A row the predicate reaches through a relationship names the article it belongs to.
    bg->performAndWait([&] {
        auto meta = bg->insertNew<TMeta>();
        meta->setToOne("article", Managed::object<TArticle>(b, *bg));
        bg->save();
    });
    settle(5);  // a fresh unread metadata row: still unread
    EXPECT_EQ(recorder->last(), (Snapshot{b, a}));
    EXPECT_EQ(recorder->lastUpdated(), (std::vector<ObjectID>{b}));

    // A batch update merged into the view context changes membership.
    bg->performAndWait([&] {
        BatchUpdateRequest update("TMeta");
        update.propertiesToUpdate = {{"isRead", true}};
        update.resultType = BatchUpdateRequest::ResultType::updatedObjectIDs;
        auto result = bg->execute(update);
        ManagedObjectContext::mergeChanges(ChangeNotification{{}, result.objectIDs, {}}, {bg, view});
    });
    settle(6);
    EXPECT_EQ(recorder->last(), (Snapshot{a}));

    // A delete in the controller's own context.
    view->performAndWait([&] {
        view->deleteObject(view->object(a));
        view->save();
        EXPECT_EQ(frc.fetchedObjects().size(), 0u);
    });
    settle(7);
    EXPECT_TRUE(recorder->last().empty());

    // A cleared delegate hears nothing more.
    view->performAndWait([&] { frc.setDelegate({}); });
    bg->performAndWait([&] {
        bg->insertNew<TArticle>()->setIdentifier("z");
        bg->save();
    });
    mornex::test::drainMainQueue();
    EXPECT_EQ(recorder->count(), 7u);
}

namespace {
// Adds an article behind every context's back: only a controller that runs its query again sees it.
void insertArticleDirectly(const std::filesystem::path& store, const std::string& identifier) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TArticle (identifier, title) VALUES (?, ?)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, identifier.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, identifier.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
}
} // namespace

TEST(PlinthFetchedResults, RunsAgainOnlyForEntitiesItReadsAndCanFetchOffTheMainThread) {
    auto pc = makeController();
    auto view = pc->viewContext();
    auto bg = pc->backgroundContext();
    FetchRequest<TArticle> request;
    request.setPredicate("metadata.isRead == NO");
    request.sortDescriptors = {{"title", true}};

    for (bool background : {false, true}) {
        SCOPED_TRACE(background);
        auto recorder = std::make_shared<Recorder>();
        auto frc = std::make_unique<FetchedResultsController<TArticle>>(request, view);
        std::atomic<bool> done{false};
        view->performAndWait([&] {
            frc->setDelegate(recorder);
            if (background) {
                frc->performFetchInBackground([&](std::exception_ptr error) {
                    EXPECT_FALSE(error);
                    EXPECT_TRUE(VIZidivuviv::isMainThread());
                    done = true;
                });
            } else {
                frc->performFetch();
                done = true;
            }
        });
        ASSERT_TRUE(mornex::test::waitUntil([&] { return done.load(); }));
        std::size_t first = recorder->count();
        ASSERT_EQ(first, 1u);
        std::size_t before = recorder->last().size();

        insertArticleDirectly(pc->storeFile(), background ? "direct-2" : "direct-1");
        // A save of feeds only: the controller reads no feed, so it does not look again.
        bg->performAndWait([&] {
            auto feed = bg->insertNew<TFeed>();
            feed->setFeedID(background ? 2 : 1);
            bg->save();
        });
        mornex::test::drainMainQueue();
        EXPECT_EQ(recorder->count(), first);
        // A save of metadata, which its predicate reads: it looks again and finds the direct row.
        bg->performAndWait([&] {
            bg->insertNew<TMeta>();
            bg->save();
        });
        ASSERT_TRUE(mornex::test::waitUntil([&] { return recorder->count() == first + 1; }));
        EXPECT_EQ(recorder->last().size(), before + 1);
        view->performAndWait([&] { frc.reset(); });
    }
}
