/*
 * Drives the sync coordinator, article intake, notification selection, cleanup and text trimming,
 * and compares what ends up stored, sent or shown with literal expectations. The sync tests put
 * data into a fake service, run a sync or start the coordinator, then read the store back through
 * a context. Work is spread over threads: main-thread calls go through onMain, store work through
 * inBackground or performAndWait, and completions are awaited with waitUntil on an atomic flag.
 * Time moves when a test calls advance(), so fixed dates in June 2026 count as recent and January
 * ones as old.
 */
#include "tests/tasks/sync/SyncTestSupport.h"

#include "app/tasks/ArticleIntake.h"
#include "app/tasks/CleanupTask.h"
#include "app/tasks/NotificationSelection.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/UserStore.h"

#include <sqlite3.h>

#include <QTextCursor>
#include <QTextDocument>

namespace sync_test {
namespace {

// Builds a smart folder as the service sends it. Both dates are fixed, so a folder whose title
// changes between two syncs still carries the same "modified" value; the tests therefore also show
// that an update is taken without a newer date.
json smartFolder(int id, const std::string& title, const std::string& predicate, bool notify = false) {
    return {{"userID", 7}, {"id", id}, {"title", title}, {"created", "2026-06-01T08:00:00Z"},
            {"modified", "2026-06-01T08:00:00Z"}, {"notifyNewArticles", notify}, {"predicate", predicate}};
}

// Flattens each stored folder to "title|predicate|notify or quiet", keyed by id, so that one
// comparison covers the whole table. A missing title or predicate becomes an empty string, as in
// "Not sent yet||quiet". Two records with the same id would collapse into one entry.
std::map<std::uint64_t, std::string> storedSmartFolders(Plinth::PersistenceController& store) {
    auto ctx = store.processingContext();
    return ctx->performAndWait([&] {
        std::map<std::uint64_t, std::string> out;
        for (auto& f : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx))
            out[f->id()] = f->title().value_or("") + "|" + f->predicateFormat().value_or("") + "|" +
                           (f->notifyNewArticles() ? "notify" : "quiet");
        return out;
    });
}

TEST_F(SyncTest, SmartFoldersFollowTheServiceAndLocalOnesStay) {
    service->withState([](test::ServiceState& s) {
        s.smartFolders = {smartFolder(1, "Guides", R"(title CONTAINS[c] "guide")"), smartFolder(2, "Maya", R"(author == "Maya")")};
    });
    // This folder gets no id and so reads back under key 0. That marks it as local: its absence
    // from the service's list must not count as a deletion.
    inBackground([](Plinth::ManagedObjectContext& c) { c.insertNew<Plinth::SmartFolderMO>()->setTitle(std::string("Not sent yet")); });
    task->executor().run([&] { coordinator->syncSmartFolders(); });
    EXPECT_EQ(storedSmartFolders(*store), (std::map<std::uint64_t, std::string>{
                                              {0, "Not sent yet||quiet"},
                                              {1, R"(Guides|title CONTAINS[c] "guide"|quiet)"},
                                              {2, R"(Maya|author == "Maya"|quiet)"}}));

    // One sync now has to do three things: update folder 1 (title, predicate and notify flag),
    // delete folder 2, which is no longer listed, and insert folder 3. The local folder under key
    // 0 must come through again.
    service->withState([](test::ServiceState& s) {
        s.smartFolders = {smartFolder(1, "How-tos", R"(title CONTAINS[c] "how")", true), smartFolder(3, "New", "TRUEPREDICATE")};
    });
    task->executor().run([&] { coordinator->syncSmartFolders(); });
    EXPECT_EQ(storedSmartFolders(*store), (std::map<std::uint64_t, std::string>{
                                              {0, "Not sent yet||quiet"},
                                              {1, R"(How-tos|title CONTAINS[c] "how"|notify)"},
                                              {3, "New|TRUEPREDICATE|quiet"}}));
}

// A folder whose search this client can't read still exists on the service: it is kept, and
// goes only when the service no longer lists it.
TEST_F(SyncTest, ASmartFolderThisClientCannotReadIsKeptUntilTheServiceDropsIt) {
    const std::string unreadable = R"(title CONTAINS[c] "a" AND summary SOUNDSLIKE[c] "news")";
    service->withState([&](test::ServiceState& s) {
        s.smartFolders = {smartFolder(1, "Everything", "TRUEPREDICATE"), smartFolder(2, "From later", unreadable)};
    });
    // The second run meets the unreadable folder as an existing record rather than a new one, so
    // both the insert and the update path have to keep its predicate text unchanged.
    for (int run = 0; run < 2; ++run) task->executor().run([&] { coordinator->syncSmartFolders(); });
    EXPECT_EQ(storedSmartFolders(*store), (std::map<std::uint64_t, std::string>{
                                              {1, "Everything|TRUEPREDICATE|quiet"},
                                              {2, "From later|" + unreadable + "|quiet"}}));

    auto ctx = store->processingContext();
    ctx->performAndWait([&] {
        // Folder 2 keeps its text but reports itself unreadable; folder 1 shows that the flag is
        // not simply false for everything.
        for (const auto& f : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx)) EXPECT_EQ(f->isReadable(), f->id() == 1);
    });

    service->withState([&](test::ServiceState& s) { s.smartFolders = {smartFolder(1, "Everything", "TRUEPREDICATE")}; });
    task->executor().run([&] { coordinator->syncSmartFolders(); });
    EXPECT_EQ(storedSmartFolders(*store), (std::map<std::uint64_t, std::string>{{1, "Everything|TRUEPREDICATE|quiet"}}));
}

TEST_F(SyncTest, RefusedSmartFolderSaveUndoesOnlyThatFolder) {
    seedService(3);
    runSync();
    startCoordinator();
    // Another unsaved edit of the view context, and a new folder the service refuses.
    onMain([&] { coordinator->feed(11)->setLocalName(std::string("Edited")); });
    service->injectReply("POST", "/2022.10/smartFolders", test::ServiceReply::error(500, "no"));
    // The callback writes error first and done last. Since done is atomic, the waiting test thread
    // can read error once it has seen done become true.
    std::atomic<bool> done{false};
    std::exception_ptr error;
    onMain([&] {
        // Id 0 asks for a new folder, which is why the refused request is the POST set up above; a
        // nonzero id has to name a folder the coordinator lists.
        coordinator->saveSmartFolder(0, "Kept out", false, Plinth::Predicate::parse("TRUEPREDICATE"),
                                     [&](bool saved, std::exception_ptr e) {
                                         EXPECT_FALSE(saved);
                                         error = e;
                                         done = true;
                                     });
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(error);
    // A rollback of the whole view context would also remove the refused folder, but it would lose
    // the feed's local name and leave hasChanges() false. The last two checks tell the narrow undo
    // from the broad one.
    onMain([&] {
        auto view = store->viewContext();
        EXPECT_TRUE(Plinth::Managed::fetch<Plinth::SmartFolderMO>(*view).empty());
        EXPECT_EQ(coordinator->feed(11)->localName(), std::optional<std::string>("Edited"));
        EXPECT_TRUE(view->hasChanges());
    });

    // An id the coordinator does not list.
    done = false;
    onMain([&] {
        coordinator->saveSmartFolder(99, "x", false, std::nullopt, [&](bool, std::exception_ptr e) {
            error = e;
            done = true;
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    // The callback must have passed an exception, because rethrow_exception requires a non-null
    // pointer. An exception of another type is not caught here and fails the test.
    try {
        std::rethrow_exception(error);
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 404);
        EXPECT_EQ(std::string(e.what()), "Smart Folder not found");
    }
}

// The service gets the folder as it was when it was pushed, read on the main thread: the
// request is not built later from the record, whatever the main thread did to it meanwhile.
TEST_F(SyncTest, ASmartFolderPushSendsTheValuesOfItsSave) {
    seedService(1);
    runSync();
    startCoordinator();
    std::atomic<bool> done{false};
    onMain([&] {
        // The ampersand and the umlaut also check that the title reaches the service unaltered
        // through the JSON body.
        coordinator->saveSmartFolder(0, "Brot & Bücher", true, Plinth::Predicate::parse(R"(title CONTAINS[cd] "brot")"),
                                     [&](bool saved, std::exception_ptr e) {
                                         EXPECT_TRUE(saved);
                                         EXPECT_FALSE(e);
                                         done = true;
                                     });
        // An edit the sheet makes on the same turn, before the request is under way.
        for (const auto& f : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*store->viewContext()))
            if (f->isInserted()) f->setTitle(std::string("Later"));
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    // The posted title must be the one given to saveSmartFolder, not "Later", which was set on the
    // still unsaved record straight after the call returned.
    const auto posted = service->requests("POST", "/2022.10/smartFolders");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].json()["title"], "Brot & Bücher");
    EXPECT_EQ(posted[0].json()["notifyNewArticles"], true);
    // The service chose this id when it took the POST. Finding it in the store shows that the
    // local record took over the service's id, which the deletion below then needs for its request
    // path.
    const auto id = service->withState([](test::ServiceState& s) { return s.smartFolders.back()["id"].get<std::uint64_t>(); });
    EXPECT_EQ(storedSmartFolders(*store).count(id), 1u);

    done = false;
    onMain([&] {
        for (const auto& f : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*store->viewContext()))
            if (f->id() == id) coordinator->deleteSmartFolder(f, nullptr, [&](bool deleted) {
                EXPECT_TRUE(deleted);
                done = true;
            });
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(service->requests("DELETE", "/2022.10/smartFolders/" + std::to_string(id)).size(), 1u);
    EXPECT_TRUE(storedSmartFolders(*store).empty());
}

TEST_F(SyncTest, PredicateEditorFormattingHasTheFixedAndTwoEntriesPerFolder) {
    seedService(1);
    // Adds a folder with an empty title next to folder 21, to see that it still gets its entries,
    // with empty brackets where the title would stand.
    service->withState([](test::ServiceState& s) { s.folders.push_back({{"id", 22}, {"title", ""}, {"feedIDs", json::array()}}); });
    runSync();
    startCoordinator();
    auto dictionary = onMain([&] { return coordinator->predicateEditorFormattingDictionary(); });
    // Folders 21 and 22 account for four of the seven entries, one "is" and one "is not" for each.
    // The size is checked before the lookups because a map's operator[] adds a key it doesn't
    // find, which would change the count.
    EXPECT_EQ(dictionary.size(), 7u);
    EXPECT_EQ(dictionary["%[folderID]@ %[is not]@ %[21]@"], "%1$[Folder]@ %2$[is not]@ %3$[Reading]@");
    EXPECT_EQ(dictionary["%[folderID]@ %[is]@ %[22]@"], "%1$[Folder]@ %2$[is]@ %3$[]@");
}

// Article intake on its own: the age rule, microblog and keyword-filter marks.
TEST_F(SyncTest, IntakeAppliesTheAgeMicroblogAndFilterRules) {
    // Makes an article of feed 11 as the service would deliver it. Without a date the created
    // field stays unset, which is the undated case of article 3.
    auto wire = [](int id, std::optional<std::string> created, std::string title) {
        TUDTOArticle a;
        a.id = id;
        a.feedID = 11;
        a.title = std::move(title);
        if (created) a.created = Plinth::SyncStore::dateFormatter().date(*created);
        return a;
    };
    ArticlePage page;
    page.articles = {wire(1, "2026-06-01T12:00:00Z", "Fresh"),        // 14 days back at noon: unread
                     wire(2, "2026-05-31T21:00:00Z", "Old"),          // before the start of that day: read
                     wire(3, std::nullopt, "Undated"),                // no date: read
                     wire(4, "2026-06-14T08:00:00Z", ""),             // microblog
                     wire(5, "2026-06-14T08:00:00Z", "CRICKET scores"),
                     wire(6, "2026-06-14T08:00:00Z", "Un café")};
    page.articles.push_back(wire(7, "2026-06-14T08:00:00Z", "No feed"));
    page.articles.back().feedID = 0;
    IntakeOptions options;
    // Both filters are lower case and without accents. "cricket" must match "CRICKET scores", so
    // case is ignored, while "cafe" must not match "Un café", so accents count.
    options.filters = std::unordered_set<std::string>{"cricket", "cafe"};
    auto ctx = store->processingContext();
    auto result = ctx->performAndWait([&] { return applyArticlePage(page, *ctx, options); });
    // Article 7 has feed id 0 and is missing from the valid ids, yet it is still counted as
    // inserted: six valid, seven inserted. Later steps that work from the valid ids, such as
    // notification selection, thus pass it over.
    EXPECT_EQ(result.valid, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(result.inserted, 7u);
    ctx->performAndWait([&] {
        auto meta = [&](const std::string& id) { return Plinth::ArticlesStore::shared().findArticle(id, false, *ctx)->metadata(); };
        EXPECT_FALSE(meta("1")->isRead());
        EXPECT_TRUE(meta("2")->isRead());
        EXPECT_TRUE(meta("3")->isRead());
        EXPECT_TRUE(meta("4")->isMicroblog());
        EXPECT_FALSE(meta("5")->isMicroblog());
        EXPECT_TRUE(meta("5")->isFiltered());
        EXPECT_FALSE(meta("6")->isFiltered());
    });
}

TEST_F(SyncTest, NotificationSelectionGroupsBySmartFolderThenFeed) {
    // No articles are needed yet, but the sync has to run first: the block below uses feed 11
    // straight from the store without checking that it was found.
    seedService(0);
    runSync();
    // Feed 11 notifies; two smart folders match "Match" titles, the first one quietly.
    inBackground([](Plinth::ManagedObjectContext& c) {
        auto feed = Plinth::FeedsStore::shared().feed(11, c);
        auto meta = c.insertNew<Plinth::FeedLocalMeta>();
        meta->setLocalNotifications(true);
        feed->setMetadata(meta);
        auto quiet = c.insertNew<Plinth::SmartFolderMO>();
        quiet->setID(1);
        quiet->setPredicate(Plinth::Predicate::parse(R"(title BEGINSWITH "Match")"));
        auto loud = c.insertNew<Plinth::SmartFolderMO>();
        loud->setID(2);
        loud->setNotifyNewArticles(true);
        loud->setPredicate(Plinth::Predicate::parse(R"(title CONTAINS "Loud")"));
    });
    ArticlePage page;
    // Articles 1 to 12 belong to feed 11 and 13 to feed 12. Article 1 matches the quiet folder,
    // article 2 the notifying one, and the rest neither.
    for (int id = 1; id <= 13; ++id) {
        TUDTOArticle a;
        a.id = id;
        a.feedID = id <= 12 ? 11 : 12;
        a.title = id == 1 ? "Match one" : (id == 2 ? "Loud two" : "Other");
        a.created = Plinth::SyncStore::dateFormatter().date("2026-06-14T08:00:00Z");
        page.articles.push_back(a);
    }
    auto ctx = store->processingContext();
    auto selection = ctx->performAndWait([&] {
        auto result = applyArticlePage(page, *ctx, {});
        auto folders = Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx);
        // Sorting by id puts the quiet folder in front, so the test would notice if a quiet match
        // used up an article before the feed got to count it.
        std::sort(folders.begin(), folders.end(), [](auto& a, auto& b) { return a->id() < b->id(); });
        return selectNewArticleNotifications(result.valid, folders, *ctx);
    });
    // The quiet folder makes no group, and its match, article 1, stays with the feed. Only article
    // 2 is taken out, which leaves 12 - 1 = 11 for the summary of feed 11.
    ASSERT_EQ(selection.smartFolders.size(), 1u);
    EXPECT_EQ(selection.smartFolders[0].articles.size(), 1u);  // "Loud two"
    // Feed 11: 11 articles left (all but "Loud two"), so one summary; feed 12 does not notify.
    EXPECT_TRUE(selection.feeds.empty());
    ASSERT_EQ(selection.summaries.size(), 1u);
    EXPECT_EQ(selection.summaries[0].feedID, 11);
    EXPECT_EQ(selection.summaries[0].count, 11u);
}

TEST_F(SyncTest, OnlyArticlesArrivingAfterTheFirstSyncAreNotified) {
    // The account's notifying smart folder is known before its first sync of articles.
    service->withState([](test::ServiceState& s) { s.smartFolders = {smartFolder(1, "Everything", "TRUEPREDICATE", true)}; });
    task->executor().run([&] { coordinator->syncSmartFolders(); });
    startCoordinator();
    advance(0.25);
    // The coordinator must list the notifying folder before any article arrives. Otherwise the
    // first sync could stay silent merely because no folder matched, and the check for no
    // notifications would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->smartFolders().size() == 1u; }); }));
    seedService(3);
    runSync();
    ASSERT_EQ(storedArticles().flags.size(), 3u);
    // Runs what the sync has queued for the main thread, so that a notification still waiting
    // there would show up in the check for an empty list.
    test::drainMainQueue();
    EXPECT_TRUE(notifications->delivered().empty()) << "the account's past is no news";

    addArticles(2000, 1);
    runSync();
    ASSERT_TRUE(test::waitUntil([&] { return notifications->delivered().size() == 1u; }));
    EXPECT_EQ(notifications->delivered()[0].userInfo.at("articleID"), "2000");
}

// Adds seven articles that differ in the traits cleanup looks at: age, read state and bookmark.
// Articles 1, 4, 5 and 6 qualify from the start; 7 qualifies too once it is marked read, which is
// why the two tests count different sets.
class CleanupTaskTest : public SyncTest {
protected:
    // Articles 1-7 of feed 11 (ids kLongID + 1..7), each with content and an enclosure: 3
    // recent, 2 bookmarked, 7 unread, the others read and old.
    void serveCleanupArticles() {
        service->withState([](test::ServiceState& s) {
            s.feeds.push_back({{"id", 11}, {"title", "Eleven"}, {"url", "https://eleven.example/feed"}, {"status", true}});
            s.touchFeed(11);
            for (int id : {1, 2, 3, 4, 5, 6, 7}) {
                json a = article(kLongID + id, 11, std::nullopt, id != 7, id == 2);
                // The id becomes the last digit of the seconds, so article 4 gets 08:00:04 and the
                // old articles have distinct dates. This holds for one-digit ids; a longer one
                // would give a malformed date.
                a["created"] = id == 3 ? "2026-06-14T08:00:00Z" : "2026-01-01T08:00:0" + std::to_string(id) + "Z";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", "x"}}});
                a["enclosures"] = json::array({{{"url", "https://media.example/" + std::to_string(id) + ".mp3"},
                                                {"type", "audio/mpeg"}, {"length", 1}}});
                s.articles.push_back(a);
                s.touchArticle(kLongID + id);
            }
        });
    }
};

TEST_F(CleanupTaskTest, RemovesOldReadArticlesWithTheirContentAndStopsWhenAsked) {
    serveCleanupArticles();
    runSync();
    inBackground([](Plinth::ManagedObjectContext& c) {
        // The end of the sync marked the old unread one read: the user marks it unread again.
        Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::read, false, std::vector<std::string>{longID(7)}, c);
        // The full text is a content record of its own, under the article's id with a "fulltext-"
        // prefix. It has to go along with article 4, which the getContent call with true checks
        // further down.
        auto node = c.insertNew<Plinth::ArticleContent>();  // full text of a qualifying article
        node->setArticleID("fulltext-" + longID(4));
        node->setFulltext(true);
    });
    auto cleanup = std::make_shared<CleanupTask>();
    cleanup->block();  // its own scheduled run would race the steps driven here
    VIZidivuviv::OperationsManager::shared().add(cleanup);
    auto ctx = store->processingContext();
    auto& articles = Plinth::ArticlesStore::shared();
    auto remaining = [&](std::vector<int> ids) {
        return ctx->performAndWait([&] {
            return std::count_if(ids.begin(), ids.end(), [&](int id) { return articles.findArticle(longID(id), false, *ctx) != nullptr; });
        });
    };
    // Asked to stop after its first step of 3: the fourth qualifying article waits for the next run.
    int asked = 0;
    // The stop callback answers false the first time and true the second, so one step of 3 is done
    // out of the four qualifying articles and one is left. The result true says that work remains;
    // the next call, with no stop callback, finishes and returns false.
    EXPECT_TRUE(cleanup->runCleanup(3, [&] { return asked++ > 0; }));
    EXPECT_EQ(remaining({1, 4, 5, 6}), 1);
    EXPECT_FALSE(cleanup->runCleanup(3));
    // The pass's page cache is given back when it ends.
    auto taskContext = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(cleanup->moc());
    ASSERT_TRUE(taskContext);
    // The cache belongs to the connection of the task's own context, so it is measured there,
    // inside that context's block. SQLite reports the figure in bytes.
    taskContext->performAndWait([&] {
        int cached = 0, highest = 0;
        sqlite3_db_status(taskContext->connection(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0);
        EXPECT_LT(cached, 8192);
    });
    ctx->performAndWait([&] {
        for (int gone : {1, 4, 5, 6}) {  // read, old
            EXPECT_FALSE(articles.findArticle(longID(gone), false, *ctx)) << gone;
            EXPECT_FALSE(articles.getContent(longID(gone), false, *ctx)) << gone;
        }
        EXPECT_FALSE(articles.getContent(longID(4), true, *ctx));
        for (int kept : {2, 3, 7}) {  // bookmarked, recent, unread
            EXPECT_TRUE(articles.findArticle(longID(kept), false, *ctx)) << kept;
            EXPECT_TRUE(articles.getContent(longID(kept), false, *ctx)) << kept;
        }
        // Comparing the whole set finds enclosures left behind as well as ones wrongly removed.
        // One that had lost its URL would appear as an empty string and also break the equality.
        std::set<std::string> enclosures;
        for (const auto& e : Plinth::Managed::fetch<Plinth::EnclosureMO>(*ctx)) enclosures.insert(e->url().value_or(""));
        EXPECT_EQ(enclosures, (std::set<std::string>{"https://media.example/2.mp3", "https://media.example/3.mp3",
                                                     "https://media.example/7.mp3"}));
    });
}

// Woken, it works a slice at a time (here one step of two articles) and rests between slices by
// the manager's clock; tasks suspended during a rest (sleep) hold the next slice until they resume.
TEST_F(CleanupTaskTest, WorksInSlicesWithRestsBetween) {
    serveCleanupArticles();
    runSync();
    auto cleanup = std::make_shared<CleanupTask>();
    // A slice time of zero ends each slice after a single step, 0.5 is the rest in seconds, 2 the
    // articles per step, and 1.0 the least number of seconds between notices to the window's
    // context.
    cleanup->setPace({std::chrono::milliseconds(0), 0.5, 2, 1.0});
    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.add(cleanup);
    auto ctx = store->processingContext();
    auto left = [&] {
        return ctx->performAndWait([&] {
            int n = 0;
            for (int id : {1, 4, 5, 6, 7}) n += Plinth::ArticlesStore::shared().findArticle(longID(id), false, *ctx) != nullptr;
            return n;
        });
    };
    // A slice has ended once its articles are gone and its rest (or none, when done) is set.
    auto slice = [&](int expectedLeft, bool more) {
        // Three conditions are needed because the articles disappear before the task has finished
        // its turn and set its next wakeup. With more true, a wakeup must be scheduled; with more
        // false, it must be the distant future.
        return test::waitUntil([&] {
            return left() == expectedLeft && !cleanup->isTaskRunning() &&
                   VIZidivuviv::isDistantFuture(cleanup->nextWakeup()) != more;
        });
    };
    // The window's context learns of the deletions at most once a second and when the pass
    // ends: here once, after the third slice, a second after the first.
    std::atomic<int> notices{0}, articlesGone{0};
    auto observation = onMain([&] {
        return store->viewContext()->addChangeObserver([&](const Plinth::ChangeNotification& note) {
            int n = 0;
            // Counts article deletions and passes over other entities, since content and
            // enclosures are deleted in the same pass and would inflate the numbers.
            for (const auto& id : note.deleted) n += id.entityName() == "Article";
            if (n == 0) return;
            ++notices;
            articlesGone += n;
        });
    });
    advance(600);
    EXPECT_EQ(left(), 5);  // asleep until woken (7 was marked read by the end of the sync)
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(cleanup->nextWakeup()));

    // From here five articles go in steps of two: 5, 3, 1, 0. The advance(0) lets the manager
    // start the woken task without moving the clock.
    cleanup->tickle(0);
    advance(0);
    ASSERT_TRUE(slice(3, true));
    EXPECT_EQ(cleanup->nextWakeup(), cleanup->now() + VIZidivuviv::seconds(0.5));
    advance(0.4);
    EXPECT_EQ(left(), 3);
    // The remaining 0.1 completes the rest of 0.5 seconds, so the slice is due but held back by
    // the suspension. After resumeTasks() it starts with no further time passing.
    manager.suspendTasks();
    advance(0.1);
    EXPECT_EQ(left(), 3);
    manager.resumeTasks();
    advance(0);
    ASSERT_TRUE(slice(1, true));
    // The clock now stands 0.4 + 0.1 + 0.5 = 1.0 seconds after the first slice, which is when the
    // third one runs and the notice interval is up. The single notice therefore covers 2 + 2 + 1 =
    // 5 articles.
    advance(0.5);
    ASSERT_TRUE(slice(0, false));  // less than a step's worth was left: done, asleep again
    test::drainMainQueue();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(articlesGone, 5);
    // The observer holds references to the local counters, so it is removed, on the main thread
    // where it was added, before they go out of scope.
    onMain([&] { observation.reset(); });
}

TEST_F(SyncTest, WidgetsReloadOnlyWhileVisibleAndOwedReloadsWait) {
    onMain([&] {
        auto& widgetsManager = WidgetManager::shared();
        bool visible = true;
        widgetsManager.setVisibilityProvider([&] { return visible; });
        // The manager is shared: a reload an earlier test's sync still owed is paid first.
        widgetsManager.reloadWidgetsIfNeeded();
        const auto before = widgets->calls().size();
        widgetsManager.markWidgetsNeedUpdate();
        widgetsManager.markWidgetsNeedUpdate();
        EXPECT_EQ(widgets->calls().size() - before, 4u);  // two reloads, each with its invalidation
        visible = false;
        // Two marks while hidden leave one reload owed, not two: paying it adds two calls, from 4
        // to 6. The provider still answers false at that point, so reloadWidgetsIfNeeded() looks
        // at what is owed and not at visibility.
        widgetsManager.markWidgetsNeedUpdate();
        widgetsManager.markWidgetsNeedUpdate();
        EXPECT_EQ(widgets->calls().size() - before, 4u);
        EXPECT_TRUE(widgetsManager.needsUpdateWidgets());
        widgetsManager.reloadWidgetsIfNeeded();
        EXPECT_EQ(widgets->calls().size() - before, 6u);
        EXPECT_FALSE(widgetsManager.needsUpdateWidgets());
        // The provider refers to the local variable visible and the manager outlives this test, so
        // it must be taken out before the block ends.
        widgetsManager.setVisibilityProvider(nullptr);
    });
}

TEST_F(SyncTest, StoredDataCleanupRepairsArticlesAndEnclosures) {
    // Clears the mark that the first filtering pass is done. With it set, the pass would not count
    // as the first one, and reaching back to the three-day-old article depends on that.
    Keys::hasPerformedInitialArticleFiltering20240427().reset();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    inBackground([&](Plinth::ManagedObjectContext& c) {
        Plinth::UserStore::shared().getUser(c)->setFilters({"news", "sport"});
        // Adds an article of the given age in seconds, counted back from the system clock.
        // Metadata is created here because the checks below read the filter mark through it
        // without testing for null.
        auto add = [&](std::optional<std::string> id, std::string title, double age) {
            auto a = c.insertNew<Plinth::Article>();
            a->setIdentifier(id);
            a->setFeedID(11);
            a->setTitle(title);
            a->setTimestamp(Plinth::Date{now - age});
            a->setupMetadataIfNil(c);
        };
        add(std::nullopt, "No identifier", 0);
        add(std::string("1"), "Sports Today", 3600);
        add(std::string("2"), "Sport, three days on", 3 * 86400);
        add(std::string("3"), "Weather", 3600);
        c.insertNew<Plinth::EnclosureMO>();
    });
    onMain([&] { coordinator->performDataCleanup(); });
    auto ctx = store->processingContext();
    // The empty block is there to wait its turn behind the cleanup's work in the processing
    // context; the drain then runs what was posted back to the main queue. Checking earlier could
    // see the data half repaired.
    ctx->performAndWait([] {});
    test::drainMainQueue();
    ctx->performAndWait([&] {
        auto& articles = Plinth::ArticlesStore::shared();
        // Four articles went in and the one without an identifier is removed, leaving three. The
        // bare enclosure, which has neither URL nor article, goes as well.
        EXPECT_EQ(Plinth::Managed::fetch<Plinth::Article>(*ctx).size(), 3u);
        EXPECT_TRUE(articles.findArticle("1", false, *ctx)->metadata()->isFiltered());
        EXPECT_TRUE(articles.findArticle("2", false, *ctx)->metadata()->isFiltered());  // the first pass reaches back
        EXPECT_FALSE(articles.findArticle("3", false, *ctx)->metadata()->isFiltered());
        EXPECT_TRUE(Plinth::Managed::fetch<Plinth::EnclosureMO>(*ctx).empty());
    });
    EXPECT_TRUE(Keys::hasPerformedInitialArticleFiltering20240427().value());
    EXPECT_TRUE(Keys::resetEnclosures20240410().value());
}

TEST(TrimAttributedString, TrimsOnlyTheEndsAndKeepsFormats) {
    // The predicate receives whole code points, while QString stores UTF-16. U+1F600 and U+1F601
    // share the first unit, D83D, and differ in the second, DE00 against DE01, so trimming unit by
    // unit could cut a pair in half.
    auto blank = [](char32_t c) { return c == ' ' || c == '\n' || c == 0x1F600; };
    struct Case {
        QString text, expected;
    };
    const Case cases[] = {
        {"  word  ", "word"},
        {" \n two words\n", "two words"},
        {" \n  ", ""},
        {"", ""},
        {"kept", "kept"},
        {QString::fromUcs4(U"\U0001F600 a \U0001F600"), "a"},
        {QString::fromUcs4(U"\U0001F601"), QString::fromUcs4(U"\U0001F601")},  // a pair, not in the set
    };
    for (const auto& c : cases) {
        QTextDocument doc(c.text);
        EXPECT_EQ(BaseCoordinator::trimAttributedString(doc, blank)->toPlainText(), c.expected) << c.text.toStdString();
        EXPECT_EQ(doc.toPlainText(), c.text);  // the original stays
    }

    // "  bold plain  ": the word keeps its weight, the rest its own.
    QTextDocument doc;
    QTextCursor cursor(&doc);
    cursor.insertText("  ");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText("bold", bold);
    // The format is passed explicitly because insertText without one would go on with the cursor's
    // current format, here bold.
    cursor.insertText(" plain  ", QTextCharFormat());
    auto trimmed = BaseCoordinator::trimAttributedString(doc, blank);
    ASSERT_EQ(trimmed->toPlainText(), "bold plain");
    QTextCursor at(trimmed.get());
    // charFormat() describes the character before the cursor: position 1 looks at the "b" of
    // "bold", position 7 at the "l" of "plain". Both positions count in the trimmed text, after
    // the two leading spaces are gone.
    at.setPosition(1);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    at.setPosition(7);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);
}

} // namespace
} // namespace sync_test
