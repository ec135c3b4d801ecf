/*
 * Drives the article reader's controller through real Qt widgets, from a seeded store to what is
 * drawn, clicked and opened. The ReaderTest fixture builds the chain the tests share: image
 * source, fake service, store, coordinator, then the controller, whose beeps, errors and opened
 * links are recorded in fixture fields. A test shows an article, acts on the controller or its
 * table, and then checks the state, the drawn rows or the recorders. Work finishes asynchronously
 * on the main thread, so results are awaited with test::waitUntil, and the full-text operations
 * can be swapped for callbacks that the test holds back and completes when it chooses. Settings,
 * feeds and global hooks outlive a controller, so tests that change them put them back or rely on
 * SetUp to clear them.
 */
#include "app/coordinator/ui/ExternalOpen.h"
#include "app/reader/ArticleController.h"
#include "app/reader/ImagePreview.h"
#include "app/reader/Popovers.h"
#include "app/reader/ReaderPrefs.h"
#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/TUArticleContent.h"
#include "platform/system/SettingsKeys.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/reader/ReaderTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

using namespace coordinator_test;
using namespace MornexArticleReader;
using reader_test::json;

namespace {

// Holds one coordinator and one reader over a store with feed 10 and three articles. Article 1 is
// unread with an address, article 2 is already read with an address, and article 3 is unread
// without one. Tests pick the article whose mix of these they need, so changing a seeded flag
// changes what many of them prove.
class ReaderTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // The counting source goes in before the reader exists, so images the reader asks for are
        // counted from the start. TearDown takes it out again, because the shared source is
        // global.
        images = std::make_shared<reader_test::CountingImageSource>();
        ImageSource::setShared(images);
        imagePath = reader_test::writeImage(dir, "photo.png", {400, 300});
        // A footnote test leaves this setting on when it ends. Clearing it here gives the next
        // test the default again, whatever order the tests run in.
        SettingsStore::shared().removeValue(Keys::inlineFootnotes().key());
        readTask = addReadTask();
        nodes = reader_test::everyKindOfNode(imagePath);
        // The service's copy of article 1 holds a single paragraph, while the stored copy holds
        // the full set of nodes. A test can therefore tell extracted text from regular content by
        // the first block's text or by the number of blocks.
        service->withState([&](test::ServiceState& s) {
            s.articles.push_back({{"id", 1}, {"feedID", 10}, {"title", "One"},
                                  {"content", json::array({{{"node", "paragraph"}, {"content", "Extracted full text."}}})}});
        });
        FeedsManager::shared().setUserID(7);
        FeedsManager::shared().setUserUUID("known-uuid");
        // Seeding comes before startCoordinator, so that the coordinator finds the feed in the
        // store when it starts. The wait below for one published feed depends on it.
        seed([&](Plinth::ManagedObjectContext& ctx) {
            auto feed = Plinth::FeedMO::from({{"id", 10}, {"title", "Quiet Compiler"}}, ctx);
            // The feed needs its metadata record from the beginning, since setAutoFullText writes
            // the flag through feed->metadata() without creating one.
            auto meta = ctx.insertNew<Plinth::FeedLocalMeta>();
            feed->setMetadata(meta);
            auto article = [&](int id, bool read, std::optional<std::string> url) {
                json a = {{"id", id}, {"feedID", 10}, {"title", "Story " + std::to_string(id)}, {"read", read},
                          {"created", "2026-06-01T10:00:00Z"}, {"content", nodes}};
                // The address key is left out altogether for article 3 instead of being set to an
                // empty value. That makes it the article with no page to open and no full text to
                // fetch.
                if (url) a["url"] = *url;
                Plinth::Article::from(a, ctx);
            };
            article(1, false, "https://example.org/a");
            article(2, true, "https://example.org/b");
            article(3, false, std::nullopt);
        });
        startCoordinator();
        ASSERT_TRUE(test::waitUntil([&] { return coordinator->feeds().size() == 1; }));
        reader = std::make_shared<mornex::ArticleController>(coordinator);
        // These hooks replace what the controller would do to the desktop. A beep becomes a count,
        // an error a string and an opened link a list entry, so a test can also assert that
        // nothing happened.
        reader->beep = [this] { ++beeps; };
        reader->errorPresenter = [this](const std::exception_ptr& e) { errors.push_back(errorDescription(e)); };
        reader->openURL = [this](const std::string& url) { opened.push_back(url); };
        // With no delay, the later scroll corrections run on the next turns of the event loop, and
        // tests need not wait for them in real time.
        reader->headingRescrollMs = reader->footnoteRescrollMs = 0;
        reader->view()->resize(900, 700);
        reader->view()->show();
    }

    void TearDown() override {
        // Jobs still under way hold the reader; they end before the store goes.
        reader->errorPresenter = [](const std::exception_ptr&) {};
        // The weak pointer outlives the reset, so it shows when the last job lets go of the
        // controller. Dropping the fixture's reference is not enough: tearing the store down while
        // a job still holds the reader would pull the records from under it.
        std::weak_ptr<mornex::ArticleController> gone = reader;
        reader.reset();
        EXPECT_TRUE(test::waitUntil([&] { return gone.expired(); }));
        ImageSource::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    // Widget tests run on the main thread, which never waits for a private context: the
    // data goes in through the view context's asynchronous save.
    template <class F>
    void seed(F&& fn) {
        auto ctx = store->viewContext();
        fn(*ctx);
        bool done = false;
        std::exception_ptr error;
        // The callback writes to locals of this function, which is why seed does not return before
        // the callback has run in the normal course. A caller can read the new data on the next
        // line. The ASSERT macros return from seed alone, so after a failure here the calling test
        // still goes on.
        ctx->saveAsync([&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        ASSERT_FALSE(error);
    }

    // Looks the article up in the view context, the one that belongs to the main thread, so the
    // record can be handed straight to a controller.
    std::shared_ptr<Plinth::Article> stored(const std::string& id) {
        return Plinth::ArticlesStore::shared().findArticle(id, false, *store->viewContext());
    }
    // Shows the article and waits until it is on screen.
    // Shows article `id` in `shower` (the fixture's reader when null) once it is drawn.
    void show(const std::string& id, mornex::ArticleController* shower = nullptr) {
        auto& r = shower ? *shower : *reader;
        r.setRepresentedObject(stored(id));
        // The state alone is not enough, because it can still be the one from the article shown
        // before. Comparing the data source's article with the controller's own makes sure the
        // rows belong to the article just set.
        ASSERT_TRUE(test::waitUntil([&] {
            return r.state() == mornex::ArticleController::ViewState::showing && r.articleView()->articleDataSource() &&
                   r.articleView()->articleDataSource()->article() == r.article();
        }));
    }
    // Returns a reference into the current article view, so call it after the reader exists and do
    // not keep the result past TearDown.
    ArticleTableView& table() { return *reader->articleView()->tableView(); }
    // The identifier of the article the reader has drawn.
    std::string renderedNow() {
        auto source = reader->articleView()->articleDataSource();
        // An empty string means that nothing has been drawn yet, or that the drawn article has no
        // identifier.
        return source ? source->article()->identifier().value_or("") : std::string();
    }
    void setAutoFullText(bool on) {
        seed([&](Plinth::ManagedObjectContext& ctx) {
            auto feed = Plinth::FeedsStore::shared().feed(10, ctx);
            feed->metadata()->setAutoFullText(on);
        });
        // The save has ended by now, but the coordinator's own feed may take the change a little
        // later. Waiting on the coordinator's copy keeps an article shown right after this call
        // from being handled under the old flag.
        ASSERT_TRUE(test::waitUntil([&] { return coordinator->feed(10)->metadata()->autoFullText() == on; }));
    }

    QTemporaryDir dir;
    std::string imagePath;
    json nodes;
    std::shared_ptr<reader_test::CountingImageSource> images;
    std::shared_ptr<FakeReadTask> readTask;
    std::shared_ptr<mornex::ArticleController> reader;
    // Counts add up over a whole test and are not reset between steps, so expectations are running
    // totals: in the full-text test the first refusal gives 1 and the second 2. GoogleTest builds
    // a new fixture for each test, which starts them at zero.
    int beeps = 0;
    std::vector<std::string> errors, opened;
};

TEST_F(ReaderTest, ShowsEmptyThenTheArticleAndMarksItReadOnce) {
    EXPECT_EQ(reader->state(), mornex::ArticleController::ViewState::empty);
    EXPECT_EQ(reader->emptyLabel()->text(), "Select an article");
    show("1");
    // The seeded nodes expand to 14 blocks, 3 of them headings. Other tests lean on the same
    // numbers, so a change to the shared node list has to be carried over to them.
    EXPECT_EQ(reader->articleView()->articleDataSource()->expandedContent.size(), 14u);
    EXPECT_EQ(reader->headings().size(), 3u);
    ASSERT_TRUE(test::waitUntil([&] { return readTask->read.size() == 1; }));
    EXPECT_EQ(readTask->read, std::vector<std::string>{"1"});
    ASSERT_TRUE(test::waitUntil([&] { return stored("1")->metadata()->isRead(); }));
    // The number of clears serves as a sign of rendering: if it has not moved after the same
    // article is set again, the reader did not start over.
    int clears = images->clears;
    // The same article again: nothing renders, nothing is marked.
    reader->setRepresentedObject(stored("1"));
    // Draining the queue gives work that was wrongly scheduled a chance to run. Without it the
    // check below would pass merely because it came too early.
    test::drainMainQueue();
    EXPECT_EQ(images->clears, clears);
    // An article already read is not marked again.
    show("2");
    test::drainMainQueue();
    EXPECT_EQ(readTask->read.size(), 1u);
    // None: the empty state; the last headings stay.
    reader->setRepresentedObject(nullptr);
    EXPECT_EQ(reader->state(), mornex::ArticleController::ViewState::empty);
    EXPECT_EQ(reader->headings().size(), 3u);
}

namespace {
// The reader's pages shown and hidden: each is told to a listening screen reader.
class PageEvents : public QObject {
public:
    void watch(QWidget* page, const std::string& name) {
        pages[page] = name;
        page->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            heard.push_back(pages[watched] + (event->type() == QEvent::Show ? " shown" : " hidden"));
        // Returning false passes the event on, so the watched page still shows and hides as usual.
        return false;
    }
    std::map<QObject*, std::string> pages;
    std::vector<std::string> heard;
};
} // namespace

// An article laid out within a moment follows the one before at once: the processing view
// never comes up and no page is hidden or shown. One that takes longer (its full text
// fetched) shows the processing view once the moment has passed.
TEST_F(ReaderTest, TheProcessingViewComesUpOnlyWhenAnArticleTakesLonger) {
    // An article is on screen before the watching starts, so the log holds the change from one
    // article to the next and not the first appearance of the article view.
    show("2");
    PageEvents events;
    events.watch(reader->processingView(), "processing view");
    events.watch(reader->articleView(), "article view");
    events.watch(reader->emptyLabel()->parentWidget(), "empty view");
    const double moment = mornex::ArticleController::kProcessingViewDelay;

    reader->setRepresentedObject(stored("1"));
    EXPECT_TRUE(reader->isProcessing());
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isProcessing() && renderedNow() == "1"; }));
    // Moves well past the delay after the article is drawn. A timer that had not been cancelled
    // would fire here and bring the processing view up over a finished article.
    advance(moment * 2);
    EXPECT_EQ(events.heard, std::vector<std::string>{});
    EXPECT_FALSE(reader->processingView()->isVisible());
    EXPECT_TRUE(reader->articleView()->isVisible());
    events.heard.clear();

    setAutoFullText(true);
    // The completion callback is kept here instead of being called, so the fetch lasts exactly as
    // long as the test wants.
    std::function<void(bool, std::exception_ptr)> fetch;
    reader->operations.getFullTextAndExtrapolate = [&](const std::string&, std::function<void(bool, std::exception_ptr)> done) {
        fetch = std::move(done);
    };
    reader->setRepresentedObject(stored("2"));
    // The operation is expected to be called within setRepresentedObject itself, so there is no
    // wait before this check.
    ASSERT_TRUE(fetch);
    // The two steps bracket the delay: after 0.8 of it nothing may have changed, and after 0.8 +
    // 0.4 = 1.2 of it the processing view must be up.
    advance(moment * 0.8);
    EXPECT_EQ(events.heard, std::vector<std::string>{}) << "up before the moment passed";
    advance(moment * 0.4);
    EXPECT_TRUE(reader->processingView()->isVisible());
    EXPECT_EQ(events.heard, (std::vector<std::string>{"article view hidden", "processing view shown"}));
    // False with no error means that the fetch ended without finding text. The reader then falls
    // back to the regular content and the article view returns.
    fetch(false, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isProcessing() && renderedNow() == "2"; }));
    EXPECT_FALSE(reader->processingView()->isVisible());
    EXPECT_TRUE(reader->articleView()->isVisible());
}

TEST_F(ReaderTest, AutomaticFullTextThatYieldsNothingShowsTheRegularContent) {
    setAutoFullText(true);
    int asked = 0;
    std::exception_ptr failure;
    reader->operations.getFullTextAndExtrapolate = [&](const std::string&, std::function<void(bool, std::exception_ptr)> done) {
        ++asked;
        // The answer comes from the event loop after the operation has returned, as a real
        // request's would. The failure is copied at the moment of asking, so the first article
        // gets a null error and the second gets the one assigned below.
        QTimer::singleShot(0, [done, failure] { done(false, failure); });
    };
    show("2");
    EXPECT_EQ(asked, 1);
    // A failed fetch for the next article leaves no trace of the previous one.
    failure = std::make_exception_ptr(makeError("offline", 500));
    show("1");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(reader->articleView()->articleDataSource()->article()->identifier(), "1");
    // A fetch the user did not ask for fails silently: the regular content is shown and no error
    // is presented.
    EXPECT_TRUE(errors.empty());
    // Falling back to the regular content still counts as reading. Article 1 is the one unread
    // article shown so far, so exactly one mark is expected, and article 2 adds none.
    ASSERT_TRUE(test::waitUntil([&] { return readTask->read.size() == 1; }));
    // Refused (no address): shown at once, no fetch.
    show("3");
    // The count stays at 2 because an article without an address is turned away before the
    // operation is called. The automatic path does not beep for it either, unlike a command the
    // user picks.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(beeps, 0);
}

TEST_F(ReaderTest, ALateFullTextResultAppliesOnlyToTheArticleItWasFetchedFor) {
    setAutoFullText(true);
    // Callbacks are kept by article identifier, which lets the test finish the fetches in an order
    // of its own and leave one open while another ends.
    std::map<std::string, std::function<void(bool, std::exception_ptr)>> pending;
    reader->operations.getFullTextAndExtrapolate = [&](const std::string& id, std::function<void(bool, std::exception_ptr)> done) {
        pending[id] = std::move(done);
    };
    reader->setRepresentedObject(stored("1"));
    ASSERT_EQ(pending.count("1"), 1u);
    // The user moves on before the first fetch ends; the second article waits for its own.
    reader->setRepresentedObject(stored("2"));
    ASSERT_EQ(pending.count("2"), 1u);
    // The first article's fetch ends while the second is waiting. It must neither end the second
    // one's processing nor draw anything in its place, which the next checks confirm after the
    // queue has drained.
    pending["1"](false, nullptr);
    test::drainMainQueue();
    EXPECT_TRUE(reader->isProcessing());
    EXPECT_NE(renderedNow(), "2");
    pending["2"](false, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isProcessing() && renderedNow() == "2"; }));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ReaderTest, AFullTextFetchRunsOncePerArticleAndKeepsItsCommandsOff) {
    setAutoFullText(true);
    std::map<std::string, int> asked;
    std::map<std::string, std::function<void(bool, std::exception_ptr)>> pending;
    reader->operations.getFullTextAndExtrapolate = [&](const std::string& id, std::function<void(bool, std::exception_ptr)> done) {
        ++asked[id];
        pending[id] = std::move(done);
    };
    // A, B, then A again while A's fetch still runs.
    reader->setRepresentedObject(stored("1"));
    EXPECT_TRUE(reader->isChangingContent());
    reader->setRepresentedObject(stored("2"));
    // Going back to article 1 must join the fetch already running for it. The controller therefore
    // has to remember running fetches by article and not just for the one on screen; otherwise the
    // count for "1" would be 2.
    reader->setRepresentedObject(stored("1"));
    EXPECT_EQ(asked["1"], 1);
    EXPECT_TRUE(reader->isProcessing());
    EXPECT_TRUE(reader->isChangingContent());
    // The command chosen meanwhile only beeps.
    reader->getFullText(nullptr);
    EXPECT_EQ(asked["1"], 1);
    EXPECT_EQ(beeps, 1);
    // The running fetch ends (with nothing): the article shown again is drawn.
    pending["1"](false, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isProcessing() && renderedNow() == "1"; }));
    EXPECT_FALSE(reader->isChangingContent());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ReaderTest, ALateRemovalLeavesTheArticleShownSinceToItsOwnWork) {
    seed([&](Plinth::ManagedObjectContext& ctx) {
        // Two things make up stored full text that is in use: a content tree whose article
        // identifier is "fulltext-" followed by the article's own, and the flag on the article's
        // metadata. Both are set before the article is shown, so removeFullText has something to
        // remove.
        auto root = Plinth::ArticleContent::fromArray(json::array({{{"node", "paragraph"}, {"content", "Stored full text."}}}), ctx);
        root->setArticleID("fulltext-1");
        Plinth::ArticlesStore::shared().findArticle("1", true, ctx)->metadata()->setFulltext(true);
    });
    show("1");
    std::function<void(std::exception_ptr)> removal;
    reader->operations.clearFullText = [&](const std::string&, std::function<void(std::exception_ptr)> done) {
        removal = std::move(done);
    };
    reader->removeFullText(nullptr);
    ASSERT_TRUE(removal);
    // The user moves on to an article whose full text is fetched automatically.
    setAutoFullText(true);
    std::function<void(bool, std::exception_ptr)> fetch;
    reader->operations.getFullTextAndExtrapolate = [&](const std::string&, std::function<void(bool, std::exception_ptr)> done) {
        fetch = std::move(done);
    };
    reader->setRepresentedObject(stored("2"));
    ASSERT_TRUE(fetch);
    // The removal for article 1 reports success while article 2 is still being fetched. The usual
    // next step, drawing the article with its regular content, must be skipped since the reader
    // has moved on.
    removal(nullptr);
    test::drainMainQueue();
    EXPECT_TRUE(reader->isProcessing()) << "the first article must not show under the second";
    EXPECT_EQ(reader->state(), mornex::ArticleController::ViewState::processing);
    fetch(false, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isProcessing() && renderedNow() == "2"; }));
}

TEST_F(ReaderTest, FullTextComesFromTheStoreOrTheServiceAndGoesAgain) {
    show("1");
    QAction item("Get Full Text");
    // From the service through the extraction request.
    reader->getFullText(&item);
    // The item is switched off as soon as the work starts and comes back on when it ends, so the
    // same command cannot be picked twice from it in between.
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return item.isEnabled() && !reader->isProcessing(); }));
    ASSERT_TRUE(errors.empty()) << errors.front();
    // The end of processing and the drawing of the new rows are awaited separately, and the data
    // source is fetched anew in each try because it may be replaced on the way.
    ASSERT_TRUE(test::waitUntil([&] {
        auto source = reader->articleView()->articleDataSource();
        return source && !source->expandedContent.empty() &&
               source->expandedContent.front()->content() == "Extracted full text.";
    }));
    EXPECT_TRUE(reader->article()->metadata()->fulltext());
    // Asking again beeps.
    reader->getFullText(&item);
    EXPECT_EQ(beeps, 1);
    // Removing it brings the regular content back.
    reader->removeFullText(&item);
    ASSERT_TRUE(test::waitUntil([&] { return item.isEnabled() && !reader->isProcessing(); }));
    ASSERT_TRUE(test::waitUntil([&] { return reader->articleView()->articleDataSource()->expandedContent.size() == 14u; }));
    EXPECT_FALSE(reader->article()->metadata()->fulltext());
    reader->removeFullText(&item);
    EXPECT_EQ(beeps, 2);

    // Stored full text is used without asking anyone.
    seed([&](Plinth::ManagedObjectContext& ctx) {
        auto root = Plinth::ArticleContent::fromArray(json::array({{{"node", "paragraph"}, {"content", "Stored full text."}}}), ctx);
        root->setArticleID("fulltext-2");
    });
    show("2");
    reader->operations.getFullTextAndExtrapolate = [](const std::string&, auto) { FAIL() << "no fetch expected"; };
    reader->getFullText(&item);
    ASSERT_TRUE(test::waitUntil([&] { return reader->article()->metadata()->fulltext() && !reader->isProcessing(); }));
    EXPECT_EQ(reader->articleView()->articleDataSource()->expandedContent.front()->content(), "Stored full text.");
    EXPECT_TRUE(item.isEnabled());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ReaderTest, ToolbarItemsFollowTheArticle) {
    struct Case {
        std::string identifier;
        bool enabled;
        std::string symbol;
    };
    // The item goes in with an empty symbol, and validation may fill it in. Returning both values
    // shows whether the item is enabled and which picture it was given, if it was given one.
    auto validate = [&](const std::string& identifier) {
        mornex::UserInterfaceItem item{identifier, "", ""};
        bool enabled = reader->validateReaderToolbarItem(item);
        return Case{identifier, enabled, item.symbol};
    };
    // No article is set yet, so the commands that act on one must be off.
    for (const auto& id : {"main.read", "main.bookmark", "main.appearance", "main.share", "main.browser"})
        EXPECT_FALSE(validate(id).enabled) << id;
    show("2");
    // Article 2 was seeded as read and carries no bookmark, which gives the two symbols expected
    // here. The other items keep the empty symbol they came in with, so validation must leave it
    // alone.
    for (const auto& c : std::vector<Case>{{"main.read", true, "smallcircle.filled.circle"},
                                           {"main.bookmark", true, "bookmark"},
                                           {"main.browser", true, ""},
                                           {"main.headings", true, ""},
                                           {"main.share", true, ""}}) {
        auto got = validate(c.identifier);
        EXPECT_EQ(got.enabled, c.enabled) << c.identifier;
        EXPECT_EQ(got.symbol, c.symbol) << c.identifier;
    }
    show("3");
    EXPECT_FALSE(validate("main.browser").enabled);
    // Without an anchor the appearance command beeps; with one it toggles its popover.
    reader->showAppearancePopover(nullptr);
    EXPECT_EQ(beeps, 1);
    QWidget anchor;
    reader->showAppearancePopover(&anchor);
    EXPECT_TRUE(reader->appearancePopover()->isShown());
    reader->showAppearancePopover(&anchor);
    EXPECT_FALSE(reader->appearancePopover()->isShown());
}

// The window's toolbar is validated once the shown article's headings are known, so the
// headings item is enabled with the article, not at some later validation.
TEST_F(ReaderTest, TheHeadingsItemFollowsAsSoonAsTheHeadingsAreKnown) {
    // Stands in for the main window and notes, at each request to validate the toolbar, whether
    // the headings item would be enabled at that moment. Asking the reader later would miss the
    // point, since the headings would be known by then.
    struct Window : mornex::MainWindowCommands {
        mornex::ArticleController* reader = nullptr;
        std::vector<bool> headings;
        void updateSortingAndMarkReadItems() override {}
        void validateToolbar() override {
            mornex::UserInterfaceItem item{"main.headings", "", ""};
            headings.push_back(reader->validateReaderToolbarItem(item));
        }
    } window;
    window.reader = reader.get();
    // The shared pointer is global and now points to a local object. It is put back right after
    // show and before the first ASSERT, so that an early return cannot leave it pointing to a
    // window that is gone.
    auto* before = std::exchange(mornex::MainWindowCommands::shared(), &window);
    show("1");
    mornex::MainWindowCommands::shared() = before;
    ASSERT_FALSE(window.headings.empty());
    // Earlier validations may have come before the headings were known. The last one is what the
    // user is left with, so that is the one that must be enabled.
    EXPECT_TRUE(window.headings.back());
}

// An article downloaded again from the list while another one is shown draws its new tree
// when it is shown again, not the one it had when it was last drawn.
TEST_F(ReaderTest, AnArticleDownloadedAgainWhileNotShownDrawsItsNewContent) {
    // The service normally returns a single paragraph for article 1. Giving it the full node list
    // makes the downloaded tree one with headings and many rows, which the checks at the end need.
    service->withState([&](test::ServiceState& s) { s.articles.at(0)["content"] = nodes; });
    show("1");
    auto listed = reader->article();  // the list keeps its rows' records
    show("2");
    bool done = false;
    // The reload goes through the coordinator while article 2 is on screen, so the reader is not
    // the one asking and has to notice the new tree when article 1 is set again.
    coordinator->reloadArticleContent("1", [&](std::exception_ptr error, std::shared_ptr<Plinth::Article> article) {
        EXPECT_FALSE(error);
        EXPECT_TRUE(article);
        done = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    show("1");
    mornex::UserInterfaceItem headings{"main.headings", "", ""};
    EXPECT_TRUE(reader->validateReaderToolbarItem(headings));
    // A full tree gives 14 blocks and a header row. Any small number here would mean that the rows
    // came from a tree that was let go or was not complete.
    EXPECT_GT(table().numberOfRows(), 10);
}

TEST_F(ReaderTest, FootnotesScrollOrShowInline) {
    show("1");
    // Row 0 is the header, so row 1 holds the first block, the paragraph with the footnote
    // references.
    auto* paragraph = dynamic_cast<ParagraphCell*>(table().rowViewAtRow(1, true));
    ASSERT_TRUE(paragraph);
    struct Case {
        std::string link;
        bool handled;
    };
    // A link is handled when it leads to a footnote of the article shown, either by its full
    // address or by the fragment alone. A fragment that names no footnote, the bare address and
    // another site's page return false, which leaves them to the caller.
    for (const auto& c : std::vector<Case>{{"https://example.org/a#fn1", true},
                                           {"https://example.org/a#a", false},
                                           {"https://example.org/a", false},
                                           {"https://other.example/preferences", false},
                                           {"#fn2", true}})
        EXPECT_EQ(reader->textViewClickedOnLink(*paragraph, QString::fromStdString(c.link), 27), c.handled) << c.link;
    // The footnote's list is the last block; its row came into view.
    const auto& blocks = reader->articleView()->articleDataSource()->expandedContent;
    // Block i sits in row i + 1 because of the header, so the last of n blocks is in row n: with
    // 14 blocks the list has index 13 and row 14.
    int listRow = static_cast<int>(blocks.size());
    QRect r = table().rectOfRow(listRow);
    EXPECT_GE(r.top() - table().contentOffset(), 0);
    EXPECT_LE(r.top() - table().contentOffset(), table().viewport()->height());

    // From here on the same links open a popover instead of scrolling, and clicking the reference
    // that is already open closes it.
    Keys::inlineFootnotes().setValue(true);
    ASSERT_TRUE(reader->textViewClickedOnLink(*paragraph, "https://example.org/a#fn1", 27));
    auto* popover = reader->footnotePopover();
    ASSERT_TRUE(popover->isShown());
    auto* footnote = dynamic_cast<mornex::FootnoteVC*>(popover->content());
    ASSERT_TRUE(footnote);
    EXPECT_EQ(footnote->label()->text(), "The first footnote.");
    EXPECT_DOUBLE_EQ(footnote->label()->font().pointSizeF(), TypeFactory::shared().paragraphFont().pointSizeF());
    // A label narrower than its text would wrap or cut it, so the width is measured against the
    // text in the label's own font.
    EXPECT_GE(footnote->label()->width(), footnote->label()->fontMetrics().horizontalAdvance("The first footnote."));
    // The same reference again closes it.
    ASSERT_TRUE(reader->textViewClickedOnLink(*paragraph, "https://example.org/a#fn1", 27));
    EXPECT_FALSE(popover->isShown());
    // A footnote of only the return mark is not shown; the row is scrolled to instead.
    EXPECT_TRUE(reader->textViewClickedOnLink(*paragraph, "https://example.org/a#fn2", 27));
    EXPECT_FALSE(popover->isShown());
    // None of the clicks above may reach the browser hook. The unhandled ones were only reported
    // back as false.
    EXPECT_TRUE(opened.empty());
}

// At the reader's large size, a footnote whose mark sits at the right end of a line, in a
// window at the right edge of the screen, opens whole on the screen; every footnote reads at
// the same size.
TEST_F(ReaderTest, FootnotePopoversStayOnTheScreenAtOneSize) {
    Keys::inlineFootnotes().setValue(true);
    Keys::useSystemFontSize().setValue(false);
    // The chosen size counts once the system's size is switched off, so both settings are needed.
    // They are reset at the end of the test, as the settings outlive the fixture's reader.
    Keys::fontSize().setValue(20);
    const std::string words = "Ein Satz, der lang genug ist, um über die ganze Breite der Spalte zu reichen, ";
    seed([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::Article::from(
            {{"id", 5}, {"feedID", 10}, {"title", "Fußnoten — 脚注"}, {"url", "https://example.org/n"},
             {"created", "2026-06-01T10:00:00Z"},
             {"content", json::array({{{"node", "paragraph"}, {"content", words + words + words + "[1] [2]"}},
                                      {{"node", "ol"},
                                       {"items", json::array({{{"node", "li"}, {"identifier", "fn1"},
                                                               {"content", "Die erste Fußnote nennt ihre Quelle, die Seite und "
                                                                           "das Jahr, und sagt, wie die Zahl gezählt wurde. \u21a9"}},
                                                              {{"node", "li"}, {"identifier", "fn2"},
                                                               {"content", "Die zweite, kürzere Fußnote. \u21a9"}}})}}})}},
            ctx);
    });
    const QRect screen = reader->view()->screen()->availableGeometry();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. With a screen from 0
    // to 1919 and a frame 900 wide, x becomes 1920 - 900 = 1020 and the window ends exactly at the
    // screen's edge.
    reader->view()->move(screen.right() + 1 - reader->view()->frameGeometry().width(), screen.top());
    show("5");
    QCoreApplication::processEvents();
    ASSERT_DOUBLE_EQ(TypeFactory::shared().bodyPointSize(), 20) << "the reader's size is not the one chosen";
    auto* paragraph = dynamic_cast<ParagraphCell*>(table().rowViewAtRow(1, true));
    ASSERT_TRUE(paragraph);
    // The character drawn furthest right: the popover opens above it.
    int rightmost = 0;
    // Scans the glyphs for the one that reaches furthest right and keeps the first in a tie. Using
    // it for both links puts the popover where it has the least room on that side.
    for (int i = 0; i < paragraph->string().size(); ++i)
        if (paragraph->glyphRect(i).right() > paragraph->glyphRect(rightmost).right()) rightmost = i;
    auto* popover = reader->footnotePopover();
    std::vector<double> sizes;
    for (const char* link : {"#fn1", "#fn2"}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(reader->textViewClickedOnLink(*paragraph, link, rightmost));
        ASSERT_TRUE(popover->isShown());
        QCoreApplication::processEvents();
        // The frame is compared and not the content, so the popover's border and arrow area have
        // to fit on the screen too.
        const QRect shown = popover->window()->frameGeometry();
        EXPECT_TRUE(screen.contains(shown)) << "the popover at (" << shown.x() << ", " << shown.y() << ") "
                                            << shown.width() << " x " << shown.height() << " leaves the screen "
                                            << screen.width() << " x " << screen.height();
        auto* footnote = dynamic_cast<mornex::FootnoteVC*>(popover->content());
        ASSERT_TRUE(footnote);
        sizes.push_back(footnote->label()->font().pointSizeF());
        // Every line of the note is shown.
        EXPECT_GE(footnote->label()->height(), footnote->label()->heightForWidth(footnote->label()->width()));
        // Closing it here makes the second footnote open afresh, with its own text and size,
        // instead of in a popover that is already up.
        popover->performClose();
    }
    EXPECT_EQ(sizes, std::vector<double>(2, TypeFactory::shared().paragraphFont().pointSizeF()));
    Keys::useSystemFontSize().reset();
    Keys::fontSize().reset();
}

// Open in Browser, or a link clicked in the article, with no browser set: the window says so
// instead of doing nothing.
TEST_F(ReaderTest, BrowserLinksSayWhenNoBrowserIsSet) {
    struct Case {
        const char* name;
        std::function<void(mornex::ArticleController&)> open;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"Open in Browser", [](auto& c) { c.openArticleInBrowser(); }, "https://example.org/a"},
        {"a link in the article",
         [](auto& c) {
             auto& links = *c.articleView()->tableView();
             auto* paragraph = dynamic_cast<ParagraphCell*>(links.rowViewAtRow(1, true));
             ASSERT_TRUE(paragraph);
             links.linkClicked(*paragraph, "https://other.example/page", 0);
         },
         "https://other.example/page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller is made because the fixture's reader has its openURL hook replaced.
        // This one keeps its own, which leads to the shared external opener.
        auto fresh = std::make_shared<mornex::ArticleController>(coordinator);  // the desktop's opener
        fresh->view()->show();
        show("1", fresh.get());
        std::vector<std::string> asked;
        const auto desktop = mornex::externalOpener();
        // Returning false tells the caller that nothing opened the address, the condition for the
        // message. The address is noted first, so the test also proves that the right link was
        // tried.
        mornex::externalOpener() = [&asked](const QUrl& url) {
            asked.push_back(url.toString().toStdString());
            return false;
        };
        c.open(*fresh);
        QCoreApplication::processEvents();
        // The opener goes back before the checks, since it is global and the replacement refers to
        // a vector that ends with this round of the loop.
        mornex::externalOpener() = desktop;
        EXPECT_EQ(asked, std::vector<std::string>{c.url});
        std::string told;
        // The message is looked for among the window's children. Boxes are closed as they are
        // found, so the second case cannot pick up the message of the first.
        for (auto* box : fresh->view()->window()->findChildren<QMessageBox*>()) {
            if (box->isVisible()) told = box->text().toStdString();
            box->close();
        }
        EXPECT_EQ(told, "No application is set to open web links.");
    }
}

TEST_F(ReaderTest, OnlyWebAndOwnLinksOpen) {
    // The scheme decides: the two web schemes and the program's own pass, while local files,
    // scripts and network shares are refused even though Qt could hand some of them to the
    // desktop.
    for (const auto& [link, openable] : std::vector<std::pair<QString, bool>>{{"https://example.org", true},
                                                                              {"http://example.org/x", true},
                                                                              {"mornex://feed/10", true},
                                                                              {"file:///etc/passwd", false},
                                                                              {"javascript:alert(1)", false},
                                                                              {"smb://host/share", false},
                                                                              {"", false}})
        EXPECT_EQ(isOpenableLink(link), openable) << link.toStdString();
}

TEST_F(ReaderTest, AnImageRowOffersToSaveItAsJPEG) {
    show("1");
    table().scrollRowToVisible(4);
    // Grabbing the view forces a paint, so the row exists as a cell and its image gets requested.
    // The image itself arrives later, hence the wait below.
    reader->view()->grab();
    auto* cell = dynamic_cast<ImageCell*>(table().rowViewAtRow(4, false));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(test::waitUntil([&] { return !cell->imageView().isNull(); }));
    // Gives a point in the viewport from a row's place in the whole document. With a row top of
    // 500, a scroll offset of 300 and a height of 300, y is 500 - 300 + 100 = 300. The x of 450 is
    // the middle of the 900 pixel wide view.
    auto pointIn = [&](int row) {
        QRect r = table().rectOfRow(row);
        return QPoint(450, r.top() - table().contentOffset() + r.height() / 3);
    };
    QMenu* menu = table().contextMenu();
    table().showContextMenu(pointIn(4), false);
    ASSERT_EQ(menu->actions().size(), 3);
    QAction* download = menu->actions().front();
    EXPECT_EQ(download->text(), "&Download");

    std::string proposed;
    std::string target = dir.filePath("chosen.png").toStdString();
    // Replaces the file dialog: it notes the suggested name and answers with a path in the
    // temporary directory, so no window blocks the test.
    reader->savePanel = [&](const std::string& name) {
        proposed = name;
        return target;
    };
    download->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(QString::fromStdString(target)); }));
    EXPECT_EQ(proposed, "photo.png");
    QFile file(QString::fromStdString(target));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // These three bytes open a JPEG file. The source picture and the chosen name both end in .png,
    // so this shows that the data was converted and that the name has no say in the format.
    EXPECT_TRUE(file.read(3).startsWith("\xFF\xD8\xFF"));

    // No menu over a paragraph or the header.
    table().scrollToTop();
    table().showContextMenu(pointIn(1), false);
    EXPECT_TRUE(menu->isEmpty());
    table().showContextMenu(pointIn(0), false);
    EXPECT_TRUE(menu->isEmpty());
}

// A double click on a picture opens the preview on that picture: the body's, or the one a
// gallery shows (first, or second once paged to); elsewhere, on the first picture.
TEST_F(ReaderTest, ThePreviewOpensOnThePictureDoubleClicked) {
    // The three pictures have different names, and each case compares the preview's address with
    // one of them, so opening on the wrong picture cannot pass unnoticed.
    const auto body = reader_test::writeImage(dir, "body.png", {400, 300});
    const auto first = reader_test::writeImage(dir, "first.png", {300, 300});
    const auto second = reader_test::writeImage(dir, "second.png", {450, 300});
    seed([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::Article::from({{"id", 4}, {"feedID", 10}, {"title", "A tour — Rundgang"}, {"url", "https://example.org/t"},
                               {"created", "2026-06-01T10:00:00Z"},
                               {"content", json::array({{{"node", "paragraph"}, {"content", "Die Bilder unten."}},
                                                        {{"node", "image"}, {"url", "file://" + body}, {"size", "400x300"}},
                                                        {{"node", "gallery"},
                                                         {"images", json::array({{{"node", "image"}, {"url", "file://" + first}, {"size", "300x300"}},
                                                                                 {{"node", "image"}, {"url", "file://" + second}, {"size", "450x300"}}})}}})}},
                              ctx);
    });
    // Every node lives as long as the article's content, as a stored tree's nodes do.
    const auto nodes = Plinth::Managed::fetch<Plinth::ArticleContent>(*store->viewContext());
    show("4");
    constexpr int paragraphRow = 1, imageRow = 2, galleryRow = 3;
    table().scrollRowToVisible(galleryRow);
    reader->view()->grab();
    auto* gallery = dynamic_cast<GalleryCell*>(table().rowViewAtRow(galleryRow, false));
    ASSERT_TRUE(gallery);
    ASSERT_EQ(gallery->count(), 2u);
    struct Case {
        const char* what;
        int row;
        int galleryPage;
        std::string opens;
    };
    for (const auto& c : std::vector<Case>{{"the gallery's first picture", galleryRow, 0, first},
                                           {"the gallery's second picture", galleryRow, 1, second},
                                           {"the body's picture", imageRow, 0, body},
                                           {"a paragraph", paragraphRow, 0, body}}) {
        SCOPED_TRACE(c.what);
        // The gallery's page is set before each case, as the pages are shared by the whole loop.
        // The cases outside the gallery put it back on its first picture.
        gallery->showImage(c.galleryPage);
        table().scrollRowToVisible(c.row);
        reader->view()->grab();
        const QRect r = table().rectOfRow(c.row);
        // Mid-column, a third down the row: on the picture, clear of the gallery's arrows.
        const QPoint at(table().viewport()->width() / 2, r.top() - table().contentOffset() + r.height() / 3);
        QTest::mouseDClick(table().viewport(), Qt::LeftButton, Qt::NoModifier, at);
        auto* preview = reader->view()->findChild<mornex::ImagePreview*>();
        ASSERT_TRUE(preview) << "no preview opened";
        EXPECT_EQ(preview->shownURL(), "file://" + c.opens);
        // A double click begins with a single press, which must not be taken for a click on the
        // gallery's arrows.
        EXPECT_EQ(gallery->visibleIndex(), c.galleryPage) << "the double click paged the gallery";
        // Deleting the preview removes it from the view's children, so findChild in the next round
        // cannot return the old one.
        delete preview;
    }
}

TEST_F(ReaderTest, HeadingsAndPreferencesMoveTheView) {
    show("1");
    auto heading = Plinth::TUArticleContent::with(*reader->headings().back());
    // The identifier carries the heading's position counted from zero. With three headings the
    // last is "heading-2" and the first, used further down, is "heading-0".
    heading->id = "heading-2";
    reader->scrollToHeading(heading);
    const auto& blocks = reader->articleView()->articleDataSource()->expandedContent;
    // Finds the heading's block by identity, then adds 1 for the header row.
    int row = static_cast<int>(std::find(blocks.begin(), blocks.end(), reader->headings().back()) - blocks.begin()) + 1;
    QRect r = table().rectOfRow(row);
    // At the top of the view, unless the article ends before the heading could get there: then
    // at the end (rows laid out a moment later may still add a few pixels to the end).
    const int maximum = table().verticalScrollBar()->maximum();
    // There are two good outcomes: the heading's top equals the scroll offset, or the heading lies
    // beyond the furthest offset and the view stands at the end. With a maximum of 2100 and a
    // heading at 2500, an offset of 2092 or more is accepted.
    EXPECT_TRUE(r.top() == table().contentOffset() || (r.top() > maximum && table().contentOffset() >= maximum - 8))
        << r.top() << " shown from " << table().contentOffset() << " of " << maximum;
    // The first heading, well above the end, lands exactly at the top.
    auto first = Plinth::TUArticleContent::with(*reader->headings().front());
    first->id = "heading-0";
    reader->scrollToHeading(first);
    const int firstRow =
        static_cast<int>(std::find(blocks.begin(), blocks.end(), reader->headings().front()) - blocks.begin()) + 1;
    if (table().rectOfRow(firstRow).top() <= maximum) {
        EXPECT_EQ(table().rectOfRow(firstRow).top(), table().contentOffset());
    }

    auto& prefs = *mornex::ReaderState::shared().prefs();
    double before = prefs.lineSpacing();
    // Picks a value that differs from the current one, because setting the same spacing again
    // would change nothing and the wait would prove nothing.
    prefs.setLineSpacing(before == 1.8 ? 1.7 : 1.8);
    ASSERT_TRUE(test::waitUntil([&] {
        return TypeFactory::shared().fontPrefs() && TypeFactory::shared().fontPrefs()->lineSpacing == prefs.lineSpacing();
    }));
    prefs.setLineSpacing(before);
}

// Once drawn, an article keeps its text and its links while it is read, whatever happens to
// the stored rows it was read from: a sync storing it again replaces them, a resync's purge lets
// go of every record. Rows drawn afresh after that (a new text size) show the same.
TEST_F(ReaderTest, TheShownArticleKeepsItsTextAndLinksWhenItsStoredRowsAreReplacedOrLetGo) {
    // Store work runs on a worker; the main thread keeps turning for the merges it waits for.
    auto onWorker = [](const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        worker.join();
    };
    auto storedAgainBySync = [&](const std::string& id) {
        onWorker([&] {
            Plinth::ArticleInput input;
            input.identifier = id;
            input.feedID = 10;
            input.title = "Story " + id;
            input.timestamp = Plinth::Date{1780308000};
            input.read = true;
            // The stored content is replaced by the same nodes, so the rows are new records but
            // the text and the links must come out equal.
            input.encodedContent = nodes.dump();
            auto context = store->newTaskContext("sync");
            context->performAndWait([&] { Plinth::ArticlesStore::shared().upsert({input}, *context); });
        });
    };
    auto hrefs = [&] {
        std::vector<std::string> out;
        for (const auto& link : table().links()) out.push_back(link.href.toStdString());
        return out;
    };
    // The purge comes last because show() looks its article up in the store, and no record would
    // be left for a case after it.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"3", [&] { storedAgainBySync("3"); }},
        {"2", [&] { onWorker([&] { coordinator->purgeForFeedResync(); }); }},
    };
    auto& prefs = *mornex::ReaderState::shared().prefs();
    const double size = prefs.fontSize();
    for (const auto& [id, happen] : cases) {
        SCOPED_TRACE("article " + id);
        show(id);
        table().layoutAllRows();
        const std::string text = table().accessibleText().toStdString();
        const auto links = hrefs();
        // Checks the links before anything happens to the store. Without this, two empty lists
        // would compare equal at the end and the test would pass for nothing.
        ASSERT_EQ(links, (std::vector<std::string>{"https://example.org/x", "https://example.org/a#fn1"}));
        happen();
        const int drawn = table().textGeneration();
        // The size is raised from its present value, so it changes in both rounds: starting at 15
        // it would be 16 and then 17. The text generation shows when the rows have been made anew,
        // and until then the old text would still be read.
        prefs.setFontSize(prefs.fontSize() + 1);
        ASSERT_TRUE(test::waitUntil([&] { return table().textGeneration() != drawn; }));
        table().layoutAllRows();
        EXPECT_EQ(table().accessibleText().toStdString(), text);
        EXPECT_EQ(hrefs(), links);
    }
    prefs.setFontSize(size);
    // Waits until the original size has reached the shared type factory, so that later tests do
    // not start with this one's font.
    EXPECT_TRUE(test::waitUntil([&] { return TypeFactory::shared().fontPrefs()->fontSize == size; }));
}

// Opened again and again, a popover keeps the size of what it shows, and its content fills it.
TEST_F(ReaderTest, PopoversKeepTheirSizeWhenOpenedAgain) {
    show("1");
    QWidget* anchor = reader->view();
    struct Case {
        const char* name;
        std::function<void()> toggle;
        std::function<mornex::Popover*()> popover;
    };
    // The popover is read through a function after the toggle, so each round looks at the one the
    // controller uses at that moment.
    for (const auto& c : std::vector<Case>{
             {"appearance", [&] { reader->showAppearancePopover(anchor); }, [&] { return reader->appearancePopover(); }},
             {"headings", [&] { reader->showHeadingsPopover(anchor); }, [&] { return reader->headingsPopover(); }}}) {
        std::vector<QSize> sizes;
        // Three openings show a drift that two might hide: margins added once more at each opening
        // would make the second and third windows differ from the first.
        for (int opening = 0; opening < 3; ++opening) {
            c.toggle();
            auto* popover = c.popover();
            ASSERT_TRUE(popover->isShown()) << c.name << opening;
            QCoreApplication::processEvents();
            sizes.push_back(popover->window()->size());
            // Rows are where they are drawn: the content starts at the window's top margin.
            EXPECT_LE(popover->content()->geometry().top(), 8) << c.name << opening;
            c.toggle();
            EXPECT_FALSE(popover->isShown()) << c.name << opening;
        }
        EXPECT_EQ(sizes[1], sizes[0]) << c.name;
        EXPECT_EQ(sizes[2], sizes[0]) << c.name;
    }
}

TEST_F(ReaderTest, ArrowKeysInTheHeadingsPopoverMoveItsSelectionOnly) {
    show("1");
    reader->showHeadingsPopover(reader->view());
    auto* popover = reader->headingsPopover();
    ASSERT_TRUE(popover->isShown());
    auto* list = static_cast<mornex::HeadingsListView*>(popover->content())->list();
    EXPECT_EQ(popover->window()->focusWidget(), list) << "the keys go to the list";
    // The selection starts on the first row, so two Down keys must end on row 2, the last of the
    // three headings.
    list->setCurrentIndex(list->model()->index(0, 0));
    const int offset = table().contentOffset();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(popover->isShown());
    // Moving the selection must leave the article where it is. The Return key is what settles the
    // choice and closes the popover.
    EXPECT_EQ(table().contentOffset(), offset);
    EXPECT_EQ(list->currentIndex().row(), 2);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(popover->isShown());
}

// The published feed list can arrive after the article is drawn (right after the first sync):
// the header then shows the feed's name in the link colour, in either palette.
TEST_F(ReaderTest, TheHeaderShowsTheFeedOnceTheFeedListArrives) {
    struct Case {
        const char* name;
        QColor base, text, link;
    };
    // Keeps the published list so that it can be taken away and given back in both rounds, which
    // leaves it in place at the end.
    const auto feeds = coordinator->feeds();
    for (const auto& c : {Case{"light", Qt::white, Qt::black, QColor(0, 0, 255)},
                          Case{"dark", QColor(30, 30, 32), QColor(230, 230, 230), QColor(100, 160, 255)}}) {
        SCOPED_TRACE(c.name);
        QPalette palette = reader->view()->palette();
        palette.setColor(QPalette::Base, c.base);
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::Link, c.link);
        reader->view()->setPalette(palette);
        // Pixels of the header drawn in the link colour: only the feed's name uses it there.
        auto linkPixels = [&] {
            // The row's place is in document coordinates, so the scroll offset is taken off to get
            // the part of the viewport to photograph.
            const QRect header = table().rectOfRow(0).translated(0, -table().contentOffset());
            const QImage shot = table().viewport()->grab(header).toImage();
            int n = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor p = shot.pixelColor(x, y);
                    const int off = std::abs(p.red() - c.link.red()) + std::abs(p.green() - c.link.green()) +
                                    std::abs(p.blue() - c.link.blue());
                    // Sums the differences of the three channels, which lets softened glyph edges
                    // count as well. Against the light link colour, a pixel of (20, 10, 240) is 20
                    // + 10 + 15 = 45 off and counts, while black text is 255 off. In the dark
                    // palette the text is 130 + 70 + 25 = 225 off.
                    n += off < 60;
                }
            return n;
        };
        coordinator->setFeeds({});
        // Setting the article that is already shown would not render it again, so the reader is
        // emptied first. In the second round article 1 is still up from the first.
        reader->setRepresentedObject(nullptr);
        show("1");
        EXPECT_EQ(linkPixels(), 0);
        coordinator->setFeeds(feeds);
        // Asks for more than 20 pixels, so that a few stray ones cannot pass for the feed's name.
        // The article is not set again here: the header has to redraw by itself when the list
        // arrives.
        EXPECT_TRUE(test::waitUntil([&] { return linkPixels() > 20; }));
        EXPECT_EQ(reader->articleView()->articleDataSource()->feed(), coordinator->feed(10));
    }
}

} // namespace
