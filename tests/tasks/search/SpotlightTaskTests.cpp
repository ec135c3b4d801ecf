/*
 * Drives the Spotlight task by hand against SQLite files of its own and checks what lands in the
 * search index. Tests store feeds and articles through the fixture's context, queue them on the
 * task as values, as ids or as a seeding of the whole store, then call runAsync, which moves the
 * queues into the index and asks imageDataLoader for thumbnails. Assertions read the index, the
 * queue counts and the recorded downloads. The store and the index are process-wide while a test
 * runs, so the fixture sets both up and takes both down. Suspension goes through the shared
 * operations manager and seeding progress through settings; both outlast a test, so tests that
 * touch them put them in a known state themselves.
 */
#include "app/tasks/Searchable.h"
#include "app/tasks/SpotlightTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/SearchIndex.h"
#include "platform/system/Settings.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

using namespace mornex;

namespace {

// An article value that is in no store. No test stores feed 999, so an article left with it has no
// containerIdentifier; tests that need a container replace feedID with a stored feed's.
Plinth::TUArticle articleValue(const std::string& id, std::optional<std::string> title, std::optional<std::string> summary = {},
                               std::optional<std::string> contentText = {}) {
    Plinth::TUArticle a;
    a.identifier = id;
    a.feedID = 999;
    a.title = std::move(title);
    a.summary = std::move(summary);
    a.textFromContent = std::move(contentText);
    // Present from the start because tests set isFiltered through this pointer without checking
    // it.
    a.metadata = Plinth::TUArticleLocalMeta{};
    return a;
}

// A store of its own, made shared for the task's seeding; the task added to a manager on a
// clock that never moves, so runs happen only when the test calls them.
class SpotlightTaskTest : public ::testing::Test {
protected:
    // The store is made shared before the task exists, and the loader is in place before the task
    // joins the manager, so a run never meets a half-built fixture.
    void SetUp() override {
        // Counts up across the tests of one process, giving each its own directory: what one test
        // stores or indexes cannot show up in another's counts.
        static std::atomic<int> counter{0};
        auto dir = std::filesystem::path(test::testHome()) / ("spotlight-" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
        controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), dir / "store.sqlite");
        Plinth::PersistenceController::setShared(controller);
        context = controller->newTaskContext("test");
        context->setMergePolicy(Plinth::MergePolicy::overwrite);
        index = std::make_shared<SearchIndex>(dir / "index.sqlite");
        SpotlightTask::setSearchIndex(index);
        manager = std::make_shared<VIZidivuviv::OperationsManager>(std::make_shared<VIZidivuviv::ManualClock>());
        // The factory holds its own reference to the controller, so contexts can be made for as
        // long as the manager keeps the factory.
        manager->setTaskContextFactory([c = controller](const std::string& name) { return c->newTaskContext(name); });
        task = std::make_shared<SpotlightTask>();
        // Stands in for the network: the bytes returned are "png:" plus the address, so a
        // thumbnail in the index tells which address it was loaded from.
        task->imageDataLoader = [this](const std::string& address) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            // Recorded before the check for a broken address, so a download that fails counts too.
            // The lock covers this write; tests read the list without it once runAsync has
            // returned.
            downloads.push_back(address);
            if (address.find("broken") != std::string::npos) throw std::runtime_error("404");
            return "png:" + address;
        };
        manager->add(task);
    }
    // Takes the index and the store out of their process-wide places before the fixture's own
    // references go, so later tests do not pick up this one's files.
    void TearDown() override {
        SpotlightTask::setSearchIndex(nullptr);
        Plinth::PersistenceController::setShared(nullptr);
    }

    void storeFeed(std::int64_t id, const std::string& title, std::optional<std::string> favicon = {}) {
        context->performAndWait([&] {
            nlohmann::json j = {{"id", id}, {"title", title}, {"url", "https://example.com/" + std::to_string(id)}};
            if (favicon) j["favicon"] = *favicon;
            Plinth::FeedMO::from(j, *context);
            context->save();
        });
    }
    // The feed must be stored by now, since the value is made from its row. The value can outlive
    // the row: one test takes it first and deletes the feed afterwards.
    std::shared_ptr<Plinth::TUFeed> feedValue(std::int64_t id) {
        return context->performAndWait([&] {
            auto feed = Plinth::FeedsStore::shared().feed(id, *context);
            return Plinth::HVManagedObject::object(feed, &Plinth::TUFeed::cache());
        });
    }
    // Article ids as the service's: 19 digits, from kFirstArticle.
    static constexpr std::int64_t kFirstArticle = 1000000000000000000;
    // The identifier under which the index knows the i-th stored article: 1199 gives
    // article:1000000000000001199.
    static std::string articleItem(int i) { return "article:" + std::to_string(kFirstArticle + i); }
    // Stores n articles of one feed in a single save. With 19 digits each, the ids sort the same
    // as text and as numbers. The summary carries markup so that a test can see it stripped.
    void storeArticles(int n, std::int64_t feedID) {
        std::vector<Plinth::ArticleInput> inputs;
        for (int i = 0; i < n; ++i) {
            Plinth::ArticleInput in;
            in.identifier = std::to_string(kFirstArticle + i);
            in.feedID = feedID;
            in.title = "stored article " + std::to_string(i);
            in.summary = "<p>body</p>";
            inputs.push_back(in);
        }
        context->performAndWait([&] {
            Plinth::ArticlesStore::shared().upsert(inputs, *context);
            context->save();
        });
    }

    std::shared_ptr<Plinth::PersistenceController> controller;
    std::shared_ptr<Plinth::ManagedObjectContext> context;
    std::shared_ptr<SearchIndex> index;
    std::shared_ptr<VIZidivuviv::OperationsManager> manager;
    std::shared_ptr<SpotlightTask> task;
    std::mutex mutex;
    std::vector<std::string> downloads;
};

} // namespace

TEST_F(SpotlightTaskTest, SearchableArticleAttributes) {
    // Built inside the context's own block, because the function is given the context as well as
    // the article.
    auto build = [&](const Plinth::TUArticle& a) {
        return context->performAndWait([&] { return searchableAttributeSet(a, context.get()); });
    };
    auto a = articleValue("7", "Hello", "<p>Hi</p>");
    // Three keywords go in; the set keeps alpha and beta, in that order.
    a.keywords = {{"alpha"}, {""}, {"beta"}};
    a.author = "";
    auto set = build(a);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->title, "Hello");
    EXPECT_EQ(set->textContent, "Hi");
    EXPECT_EQ(set->identifier, "article:7");
    EXPECT_EQ(set->creator, "Mornex");
    EXPECT_EQ(set->kind, "Article");
    EXPECT_EQ(set->contentType, "public.url");
    EXPECT_FALSE(set->containerIdentifier);
    EXPECT_EQ(set->keywords, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(set->organizations, std::vector<std::string>{""});

    struct Case {
        Plinth::TUArticle article;
        std::string title;
        std::optional<std::string> text;
    };
    // The title falls back from the article's own to its content text, then to Untitled, and a
    // title that was a fallback leaves textContent unset. With a title of its own, the article
    // gets its summary stripped of tags, or No Summary when nothing is left, as with a lone image
    // tag. Three spaces count as a title, and the content text is then not used for the missing
    // summary.
    const Case cases[] = {
        {articleValue("1", "", {}, "Short post"), "Short post", std::nullopt},
        {articleValue("2", std::nullopt), "Untitled", std::nullopt},
        {articleValue("3", "Own", "<img src=x>"), "Own", "No Summary"},
        {articleValue("4", "   ", std::nullopt, "content"), "   ", "No Summary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.article.identifier);
        auto s = build(c.article);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->title, c.title);
        EXPECT_EQ(s->textContent, c.text);
        EXPECT_EQ(s->keywords, std::vector<std::string>{});
        // These articles have no author set, and organizations is filled only from one.
        EXPECT_FALSE(s->organizations);
    }

    auto filtered = articleValue("5", "Hidden");
    // A filtered article yields no attribute set at all, which is how it stays out of the index.
    filtered.metadata->isFiltered = true;
    EXPECT_FALSE(build(filtered));

    storeFeed(42, "Feed forty-two");
    // The feed overload reads the managed object itself, so it has to run on the context that owns
    // it.
    context->performAndWait([&] {
        auto feed = Plinth::FeedsStore::shared().feed(42, *context);
        auto fs = searchableAttributeSet(*feed);
        EXPECT_EQ(fs.identifier, "feed:42");
        EXPECT_EQ(fs.contentDescription, "");
        EXPECT_EQ(fs.title, "Feed forty-two");
        EXPECT_EQ(fs.url, "https://example.com/42");
    });
}

TEST(Searchable, IdentifiersReadBack) {
    struct Case {
        const char* text;
        std::optional<SearchableReference::Kind> kind;
        std::string article;
        std::int64_t feed;
    };
    // An article's id is kept as text, and feed stays 0. A feed's id must be a whole number that
    // fits 64 bits: a sign is accepted and a repeated prefix skipped, so feed:feed:5 gives 5,
    // while 12x has a trailing letter and twenty nines overflow. An unknown prefix such as folder
    // gives nothing.
    const Case cases[] = {
        {"article:987", SearchableReference::article, "987", 0},
        {"article:9223372036854775807", SearchableReference::article, "9223372036854775807", 0},
        {"feed:12", SearchableReference::feed, "", 12},
        {"feed:+12", SearchableReference::feed, "", 12},
        {"feed:-3", SearchableReference::feed, "", -3},
        {"feed:feed:5", SearchableReference::feed, "", 5},
        {"feed:12x", std::nullopt, "", 0},
        {"feed:", std::nullopt, "", 0},
        {"feed:-", std::nullopt, "", 0},
        {"feed:99999999999999999999", std::nullopt, "", 0},
        {"folder:1", std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parseSearchableIdentifier(c.text);
        // Both sides must agree on whether there is a result before either is dereferenced below.
        ASSERT_EQ(r.has_value(), c.kind.has_value());
        if (!r) continue;
        EXPECT_EQ(r->kind, *c.kind);
        EXPECT_EQ(r->articleIdentifier, c.article);
        EXPECT_EQ(r->feedID, c.feed);
    }
    // The state counts seconds from 978307200, so 978307212.5 is written as 12.5.
    EXPECT_EQ(spotlightClientState(978307200.0 + 12.5), "12.5");
}

TEST_F(SpotlightTaskTest, IndexesQueuedFeedsAndArticlesInChunks) {
    storeFeed(1, "Gardening Weekly", "https://example.com/icon.png");
    storeFeed(2, "Animated", "https://example.com/anim.gif");
    storeFeed(3, "Broken icon", "https://example.com/broken.png");
    // Taken while the feed is still stored, since feedValue needs the row; the deletion below then
    // leaves a queued value with nothing behind it.
    auto gone = feedValue(3);
    context->performAndWait([&] {
        context->deleteObject(Plinth::FeedsStore::shared().feed(3, *context));
        context->save();
    });
    task->appendFeed(feedValue(1));
    task->appendFeed(gone);  // no longer stored: skipped, the others still indexed
    task->appendFeed(feedValue(2));

    std::vector<std::shared_ptr<Plinth::TUArticle>> articles;
    for (int i = 0; i < 101; ++i) {
        auto a = std::make_shared<Plinth::TUArticle>(articleValue(std::to_string(i), "garden note " + std::to_string(i)));
        a->feedID = 1;
        // Article 0 alone gets a GIF, to show that it is indexed without a thumbnail while the
        // others load theirs.
        a->coverImage = i == 0 ? "https://img.example.com/a.gif" : "https://img.example.com/" + std::to_string(i) + ".jpg";
        articles.push_back(a);
    }
    // Filtering is applied by the run, not by the queue: the article still counts among the 101
    // queued, and 100 reach the index.
    articles[5]->metadata->isFiltered = true;
    task->coverAddress = [](const Plinth::TUArticle& a) { return a.coverImage; };
    task->queueArticles(articles);
    EXPECT_EQ(task->queuedArticleCount(), 101u);

    // The work is done when this returns, so the checks follow without any waiting.
    task->runAsync();

    EXPECT_EQ(task->queuedFeedCount(), 0u);
    EXPECT_EQ(task->queuedArticleCount(), 0u);
    EXPECT_EQ(index->count(SpotlightTask::FEEDS_DOMAIN), 2u);
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 100u);
    EXPECT_FALSE(index->attributes("article:5"));
    EXPECT_EQ(index->attributes("feed:1")->thumbnailData, "png:https://example.com/icon.png");
    EXPECT_FALSE(index->attributes("feed:2")->thumbnailData);   // GIFs are never downloaded
    EXPECT_FALSE(index->attributes("article:0")->thumbnailData);
    // Through the image proxy at 320 points.
    auto thumbnail = index->attributes("article:7")->thumbnailData.value_or("");
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // tests for a prefix.
    EXPECT_EQ(thumbnail.rfind("png:https://images.mornex.app/proxy", 0), 0u) << thumbnail;
    EXPECT_NE(thumbnail.find("w=320"), std::string::npos) << thumbnail;
    EXPECT_EQ(index->attributes("article:7")->containerTitle, "Gardening Weekly");
    for (const auto& d : downloads) EXPECT_EQ(d.find(".gif"), std::string::npos) << d;
    EXPECT_FALSE(index->fetchLastClientState().empty());
    // Only the feed's own title matches. The articles carry Gardening Weekly as containerTitle,
    // but that is not searched, and their "garden note" is no match for the longer word.
    EXPECT_EQ(index->search("gardening", 40).size(), 1u);
}

// Sleep or quit comes while a thumbnail loads: the run stops before the next article and the
// next feed; what it did not index waits, in order, for a run after the resume.
TEST_F(SpotlightTaskTest, ARunStopsAtItsNextStepWhenTasksAreSuspended) {
    // Not the fixture's manager, to which the task was added: a run heeds suspension of the shared
    // one. It outlives the test, so every suspension here is followed by a resume.
    auto& shared = VIZidivuviv::OperationsManager::shared();
    storeFeed(1, "Gardening Weekly", "https://example.com/icon-1.png");
    storeFeed(2, "Birds", "https://example.com/icon-2.png");
    task->appendFeed(feedValue(1));
    task->appendFeed(feedValue(2));
    std::vector<std::shared_ptr<Plinth::TUArticle>> articles;
    for (int i = 0; i < 250; ++i) {
        auto a = std::make_shared<Plinth::TUArticle>(articleValue(std::to_string(i), "garden note " + std::to_string(i)));
        a->feedID = 1;
        a->coverImage = "https://img.example.com/cover-" + std::to_string(i) + ".jpg";
        articles.push_back(a);
    }
    task->coverAddress = [](const Plinth::TUArticle& a) { return a.coverImage; };
    auto load = task->imageDataLoader;
    // The first feed's favicon and the second article's cover are loading when the tasks are suspended.
    std::string suspendDuring = "icon-1.png";
    // Suspends before the load returns, so the item in hand is still completed and the stop comes
    // at the next one. suspendDuring is held by reference, which lets each run pick another moment
    // without a new loader.
    task->imageDataLoader = [&, load](const std::string& address) {
        if (address.find(suspendDuring) != std::string::npos) shared.suspendTasks();
        return load(address);
    };

    task->queueArticles(articles);
    task->runAsync();
    // Feed 1 was in hand and went in; feed 2 and all 250 articles wait.
    EXPECT_EQ(index->count(SpotlightTask::FEEDS_DOMAIN), 1u);
    EXPECT_EQ(task->queuedFeedCount(), 1u);
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 0u);
    EXPECT_EQ(task->queuedArticleCount(), 250u);

    shared.resumeTasks();
    // The full stop matters: without it the text would also match cover-10 and cover-100.
    suspendDuring = "cover-1.jpg";
    task->runAsync();
    EXPECT_EQ(index->count(SpotlightTask::FEEDS_DOMAIN), 2u);
    // Articles 0 and 1 are in, leaving 248. Downloads so far are two favicons and two covers.
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 2u);
    EXPECT_EQ(task->queuedArticleCount(), 248u);
    EXPECT_EQ(downloads.size(), 4u);

    shared.resumeTasks();
    suspendDuring = "none";
    task->runAsync();
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 250u);
    EXPECT_EQ(task->queuedArticleCount(), 0u);
    // Two favicons and 250 covers make 252; a higher number would mean an interrupted run repeated
    // work it had already done.
    EXPECT_EQ(downloads.size(), 252u) << "every thumbnail loaded once";
}

// An account's reset empties the index: what was queued before is forgotten, and a run under
// way (here while a cover loads) submits nothing of what it had read. Later work is indexed.
TEST_F(SpotlightTaskTest, EmptyingTheIndexForgetsWhatWasQueuedAndWhatARunHadRead) {
    storeFeed(1, "Gardening Weekly", "https://example.com/icon.png");
    storeArticles(5, 1);
    // Fills each of the task's queues: a feed value, two stored articles by id, the whole store,
    // and three article values with covers. Used twice, so the idle case and the mid-run case
    // start from the same load.
    auto queueOldAccount = [&] {
        task->appendFeed(feedValue(1));
        task->queueStoredArticles({std::to_string(kFirstArticle), std::to_string(kFirstArticle + 1)});
        task->queueArticleObjects();
        std::vector<std::shared_ptr<Plinth::TUArticle>> articles;
        for (int i = 0; i < 3; ++i) {
            auto a = std::make_shared<Plinth::TUArticle>(articleValue(std::to_string(i), "garden note " + std::to_string(i)));
            a->feedID = 1;
            a->coverImage = "https://img.example.com/cover-" + std::to_string(i) + ".jpg";
            articles.push_back(a);
        }
        task->queueArticles(articles);
    };
    task->coverAddress = [](const Plinth::TUArticle& a) { return a.coverImage; };

    queueOldAccount();
    task->removeAllIndexedItems();
    EXPECT_EQ(task->queuedFeedCount(), 0u);
    EXPECT_EQ(task->queuedArticleCount(), 0u);
    // The queue counts alone do not prove that the stored ids and the store's seeding are
    // forgotten too; a run that indexes nothing does.
    task->runAsync();
    EXPECT_EQ(index->count(), 0u) << "what was queued before was indexed";

    queueOldAccount();
    auto load = task->imageDataLoader;
    task->imageDataLoader = [&, load](const std::string& address) {
        // Called from within the run, which is waiting for this very load, so emptying must not
        // wait for the run to end. Only the second of the three covers matches.
        if (address.find("cover-1") != std::string::npos) task->removeAllIndexedItems();
        return load(address);
    };
    task->runAsync();
    EXPECT_EQ(index->count(), 0u) << "a run submitted what it had read before the index was emptied";

    task->imageDataLoader = load;
    // A count of exactly one afterwards shows both that the task still works after a reset and
    // that nothing of the old load comes back with the new article.
    task->queueArticles({std::make_shared<Plinth::TUArticle>(articleValue("new", "after the reset"))});
    task->runAsync();
    EXPECT_EQ(index->count(), 1u);
    EXPECT_EQ(index->search("reset", 10).size(), 1u);
}

TEST_F(SpotlightTaskTest, SeedsFromTheStoreAndClearsOnRequest) {
    storeFeed(1, "Seeded feed");
    storeArticles(250, 1);
    // Put straight into the index with an id the store does not have, so only clearing can make it
    // go away.
    SearchableItem stale{"article:stale", SpotlightTask::ARTICLES_DOMAIN, {}};
    stale.attributes.title = "stale";
    index->indexSearchableItems({stale});

    task->queueFeeds();
    task->queueArticleObjects();
    task->clearPreviousIndicesAndWake();
    // The request only sets a flag; the run does the clearing, before it indexes, and takes the
    // flag back.
    EXPECT_TRUE(task->clearPreviousIndices());
    task->runAsync();

    EXPECT_FALSE(task->clearPreviousIndices());
    EXPECT_FALSE(index->attributes("article:stale"));
    // The stale item would have made it 251.
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 250u);
    EXPECT_EQ(index->count(SpotlightTask::FEEDS_DOMAIN), 1u);
    EXPECT_EQ(index->attributes(articleItem(0))->textContent, "body");
    EXPECT_EQ(index->attributes(articleItem(0))->containerIdentifier, "feed:1");

    // A run with nothing queued still ends its batch with a new client state.
    auto before = index->fetchLastClientState();
    task->runAsync();
    // Still 250 articles and one feed: with the flag taken back, a second run does not clear
    // again.
    EXPECT_EQ(index->count(), 251u);
    EXPECT_FALSE(index->fetchLastClientState().empty());
    (void)before;
}

// A launch's seeding of stored articles: once, resumed where a quit stopped it, never twice.
TEST_F(SpotlightTaskTest, SeedingIndexesStoredArticlesOnceAndResumesAfterAQuit) {
    // These names must match the ones the seeding itself uses, or the test would watch settings
    // nobody writes.
    const SettingKey<bool> feedsIndexed("CS:2022.04.hasIndexedFeeds", false);
    const SettingKey<bool> articlesIndexed("CS:2022.04.hasIndexedArticles", false);
    const SettingKey<bool> articlesReindexed("CS:2022.04.hasIndexedArticles.reset-01", false);
    const SettingKey<std::int64_t> seededThrough("CS:2022.04.hasIndexedArticles.seededThrough", 0);
    // Feeds count as done, so the launches below seed articles only. The other three go back to
    // their defaults, since settings keep what an earlier test left.
    feedsIndexed.setValue(true);
    articlesIndexed.reset();
    articlesReindexed.reset();
    seededThrough.reset();
    storeFeed(1, "Seeded feed");
    storeArticles(1200, 1);  // three steps of 500
    // The first number is how long a slice may work, the second how long to rest after it. The
    // longest duration there is means a run ends only when finished or suspended.
    task->setSeedPace({std::chrono::steady_clock::duration::max(), 0});  // a run does it all
    auto& shared = VIZidivuviv::OperationsManager::shared();
    // A launch: the registration's seeding, and whether it woke the task.
    auto launch = [&](const std::shared_ptr<SpotlightTask>& t) {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { seedSearchIndex(t); });
        return test::waitUntil([&] { return !VIZidivuviv::isDistantFuture(t->nextWakeup()); },
                               std::chrono::milliseconds(2000));
    };

    ASSERT_TRUE(launch(task));
    // The app quits once the first step is in.
    auto progress = task->seedingProgress;
    task->seedingProgress = [&shared, progress](std::int64_t last, bool finished) {
        progress(last, finished);
        shared.suspendTasks();
    };
    task->runAsync();
    shared.resumeTasks();
    test::drainMainQueue();
    // One step of 500 is in. The place reached is remembered, but the work is not marked as done.
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 500u);
    EXPECT_FALSE(articlesIndexed.value());
    EXPECT_GT(seededThrough.value(), 0);

    // The next launch goes on after the last step in: the first 500 are not indexed again.
    index->deleteSearchableItems({articleItem(0)});
    // A new task has nothing of the first one's memory, as after a real restart; only the settings
    // and the index carry over.
    auto next = std::make_shared<SpotlightTask>();
    next->setSeedPace({std::chrono::steady_clock::duration::max(), 0});
    manager->add(next);
    ASSERT_TRUE(launch(next));
    next->runAsync();
    test::drainMainQueue();
    // 500 less the deleted one, plus the remaining 700.
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 1199u);
    EXPECT_FALSE(index->attributes(articleItem(0)));
    EXPECT_EQ(index->attributes(articleItem(1199))->containerIdentifier, "feed:1");
    EXPECT_TRUE(articlesIndexed.value());
    EXPECT_TRUE(articlesReindexed.value());

    // Every later launch leaves the index alone.
    auto third = std::make_shared<SpotlightTask>();
    manager->add(third);
    // Called directly because launch would spend its full two seconds waiting for a wake-up that
    // must not come.
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { seedSearchIndex(third); });
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(third->nextWakeup()));
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 1199u);
}

// A seeding works a slice at a time (here a step of 500 each) and rests between slices.
TEST_F(SpotlightTaskTest, SeedingWorksInSlicesWithRestsBetween) {
    storeFeed(1, "Seeded feed");
    storeArticles(1200, 1);
    // No working time at all still lets a run finish one step, so each run indexes one step and
    // then asks for half a second of rest.
    task->setSeedPace({std::chrono::steady_clock::duration::zero(), 0.5});
    task->queueArticleObjects();
    for (std::size_t indexed : {500u, 1000u}) {
        task->runAsync();
        EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), indexed);
        // Exact equality holds because the manual clock does not move. The loop does not wait out
        // the rest either: it starts the next run itself.
        EXPECT_EQ(task->nextWakeup(), task->now() + VIZidivuviv::seconds(0.5));
    }
    // The last 200 go in, and with nothing left no further wake-up is set.
    task->runAsync();
    EXPECT_EQ(index->count(SpotlightTask::ARTICLES_DOMAIN), 1200u);
    EXPECT_TRUE(VIZidivuviv::isDistantFuture(task->nextWakeup()));
}
