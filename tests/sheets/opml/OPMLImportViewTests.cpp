// The import sheet against a delegate the test answers by hand, on a manual clock: the order
// of the steps, the pauses, the progress line and each row's state.

#include "app/sheets/opml/OPMLImportView.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace {

using namespace coordinator_test;

// Records every call and keeps the callbacks for the test to answer.
class ScriptedDelegate : public OPMLImportViewDelegate {
public:
    // There is one slot per kind of callback, so the sheet has to wait for each answer before it
    // asks again. A second request would overwrite the callback still pending.
    void addOPMLFolder(const std::string& title, std::function<void()> done) override {
        calls.push_back("folder " + title);
        pendingFolder = std::move(done);
    }
    void addOPMLFeed(const std::string& url, const std::optional<std::string>& folder,
                     std::function<void(bool, std::exception_ptr)> done) override {
        // The " in " part appears only when the entry names a folder, so a call without it shows
        // that no folder was passed.
        calls.push_back("feed " + url + (folder ? " in " + *folder : ""));
        pendingFeed = std::move(done);
    }
    void dismissOPMLImport() override { ++dismissals; }

    std::vector<std::string> calls;
    std::function<void()> pendingFolder;
    std::function<void(bool, std::exception_ptr)> pendingFeed;
    int dismissals = 0;
};

class OPMLImportViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<VIZidivuviv::ManualClock>();
        // The shared clock is replaced before the manager is built on the same clock, so the
        // import's pauses and the sync's delay both move only with advance().
        VIZidivuviv::Clock::setShared(clock);
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
        VIZidivuviv::OperationsManager::shared().add(sync);
        // A task never woken runs once when added.
        EXPECT_TRUE(test::waitUntil([&] { return sync->runs.load() == 1; }));
    }
    void TearDown() override {
        // Deleting null does nothing, so a test that deletes its own view must also set the
        // pointer to null, as the std::exchange calls below do. Otherwise the view would be
        // deleted twice.
        onMain([&] { delete view; });
        test::drainMainQueue();
        VIZidivuviv::Clock::setShared(nullptr);
    }

    void open(OPMLImport plan) {
        onMain([&] {
            view = new OPMLImportView(std::move(plan), delegate);
            // Connected before show(), so that progress holds the texts from the first
            // "Importing..." on.
            QObject::connect(view, &OPMLImportView::progressTextChanged,
                             [this](const QString& text) { progress.push_back(text.toStdString()); });
            view->show();
        });
        test::drainMainQueue();
    }
    void advance(double seconds) {
        // Draining first lets queued work set its timers before the clock moves. Draining again
        // afterwards lets whatever came due run before the test looks at the result.
        test::drainMainQueue();
        clock->advanceSeconds(seconds);
        test::drainMainQueue();
    }
    void answerFolder() {
        // The slot is emptied before the callback runs, because the callback may ask for the next
        // folder at once and store a new one there; clearing it afterwards would lose that one.
        // Answering when nothing is pending throws std::bad_function_call.
        onMain([&] { std::exchange(delegate->pendingFolder, nullptr)(); });
        test::drainMainQueue();
    }
    // True gives the row the state ok, false without an error gives existing, and false with an
    // error gives failed.
    void answerFeed(bool subscribed, std::exception_ptr error = nullptr) {
        onMain([&] { std::exchange(delegate->pendingFeed, nullptr)(subscribed, error); });
        test::drainMainQueue();
    }
    // The index only picks the entry. The state is looked up by the entry itself, so equal entries
    // report the same state.
    FeedState::Kind stateOf(std::size_t entry) {
        return onMain([&] { return view->state(view->importData().feeds[entry]).kind(); });
    }
    bool doneEnabled() { return onMain([&] { return view->doneButton()->isEnabled(); }); }

    std::shared_ptr<VIZidivuviv::ManualClock> clock;
    std::shared_ptr<NamedTask> sync = std::make_shared<NamedTask>("Sync");
    std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
    OPMLImportView* view = nullptr;
    std::vector<std::string> progress;
};

// A feed is written as URL, title, folder. The folder named there need not be among the plan's
// folders.
OPMLImport plan(std::vector<OPMLImport::Feed> feeds, std::vector<std::string> folders = {}) {
    OPMLImport p;
    p.feeds = std::move(feeds);
    for (auto& f : folders) p.folders.push_back({f});
    return p;
}

TEST_F(OPMLImportViewTest, FoldersThenPacedFeedsEachWithItsOutcome) {
    open(plan({{"https://a.example/feed", "A", "Tech"},
               {"https://b.example/feed", std::nullopt, std::nullopt},
               {"not a url", std::nullopt, std::nullopt},
               {"https://d.example/feed", std::nullopt, "News"},
               {"https://e.example/feed", std::nullopt, std::nullopt}},
              {"Tech", "News"}));
    // Only the first folder has been asked for; "News" waits until "Tech" is answered.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"folder Tech"});
    answerFolder();
    answerFolder();
    EXPECT_EQ(delegate->calls.size(), 2u);
    // Two seconds between the folders and the feeds.
    advance(1.9);
    EXPECT_EQ(delegate->calls.size(), 2u);
    advance(0.1);
    // Stops the test if no feed was requested, since answerFeed below needs a pending callback.
    ASSERT_EQ(delegate->calls.size(), 3u);
    EXPECT_EQ(delegate->calls.back(), "feed https://a.example/feed in Tech");
    EXPECT_EQ(stateOf(0), FeedState::processing);
    // The line counts the rows done, while one is under way and in the pause after it.
    auto lineCountsTheRowsDone = [&] {
        // The expected number is taken from the row states, so the line and the rows are checked
        // against each other. A row still processing adds nothing: with one row ok and the second
        // under way, the line reads "Importing 1 of 5...".
        int done = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const auto kind = stateOf(i);
            done += kind == FeedState::ok || kind == FeedState::existing || kind == FeedState::failed;
        }
        EXPECT_EQ(onMain([&] { return view->progressText(); }),
                  done ? "Importing " + std::to_string(done) + " of 5..." : std::string("Importing Feeds..."));
    };
    lineCountsTheRowsDone();
    answerFeed(true);
    EXPECT_EQ(stateOf(0), FeedState::ok);
    lineCountsTheRowsDone();
    // The second feed starts here, but the text stays at 1 of 5 until that feed is answered.
    advance(1);
    lineCountsTheRowsDone();
    answerFeed(false);
    EXPECT_EQ(stateOf(1), FeedState::existing);
    lineCountsTheRowsDone();
    advance(1);

    // The third of five: its row spins, and the line says two are done.
    EXPECT_EQ(onMain([&] { return view->progressText(); }), "Importing 2 of 5...");
    EXPECT_EQ(stateOf(2), FeedState::processing);
    // An entry without a folder has its bare URL as its id.
    EXPECT_EQ(onMain([&] { return *view->processingFeedId(); }), "not a url");
    EXPECT_FALSE(doneEnabled());
    // Return before the end does nothing.
    onMain([&] { QTest::keyClick(view, Qt::Key_Return); });
    EXPECT_EQ(delegate->dismissals, 0);

    answerFeed(false, std::make_exception_ptr(MornexError("Coding", 4866, "invalid URL: not a url")));
    const auto failed = onMain([&] { return view->state(view->importData().feeds[2]); });
    EXPECT_EQ(failed.kind(), FeedState::failed);
    // The raw value is the error's code plus 10000: 4866 becomes 14866, well clear of the values 0
    // to 3 that the other states use.
    EXPECT_EQ(failed.rawValue(), 14866);
    EXPECT_EQ(onMain([&] { return view->listView()->model()->index(2, 0).data(Qt::ToolTipRole).toString(); }),
              "invalid URL: not a url");
    lineCountsTheRowsDone();
    // A failure goes on to the next entry after the same pause.
    advance(1);
    lineCountsTheRowsDone();
    answerFeed(true);
    lineCountsTheRowsDone();
    advance(1);
    answerFeed(true);
    lineCountsTheRowsDone();
    // All five rows are answered, yet Done stays off and the sync stays asleep until the pause
    // after the last feed has passed as well.
    EXPECT_FALSE(doneEnabled());
    EXPECT_EQ(sync->runs.load(), 1);
    advance(1);

    // Each text is reported once, although the line was read several times in between. "Completed"
    // comes only after the last pause.
    EXPECT_EQ(progress, (std::vector<std::string>{"Importing...", "Importing Folders...", "Importing Feeds...",
                                                  "Importing 1 of 5...", "Importing 2 of 5...", "Importing 3 of 5...",
                                                  "Importing 4 of 5...", "Importing 5 of 5...", "Completed"}));
    EXPECT_TRUE(doneEnabled());
    // The id of the last entry remains after the import has ended.
    EXPECT_EQ(onMain([&] { return *view->processingFeedId(); }), "https://e.example/feed");
    // The sync is woken two seconds later.
    advance(2);
    // The second run is the import's; the first was the one at set-up.
    EXPECT_TRUE(test::waitUntil([&] { return sync->runs.load() == 2; }));
    onMain([&] { QTest::keyClick(view, Qt::Key_Return); });
    EXPECT_EQ(delegate->dismissals, 1);
}

TEST_F(OPMLImportViewTest, EmptyPartsOfThePlanStillPauseAndFinish) {
    // No folders: straight to the pause, never "Importing Folders...".
    open(plan({{"https://a.example/feed", std::nullopt, std::nullopt}}));
    // With no folders there is no folder step to answer, but the two seconds before the first feed
    // still apply.
    EXPECT_TRUE(delegate->calls.empty());
    advance(2);
    answerFeed(true);
    advance(1);
    EXPECT_EQ(progress, (std::vector<std::string>{"Importing...", "Importing Feeds...", "Importing 1 of 1...", "Completed"}));
    // The view goes before its sync is due: it completed at second 3 on the clock, so the wake-up
    // falls at second 5.
    onMain([&] { delete std::exchange(view, nullptr); });

    // No feeds: the folders, the pause, then done.
    progress.clear();
    // Delegate and progress belong to the fixture and outlive the view, so the second import needs
    // them emptied.
    delegate->calls.clear();
    open(plan({}, {"Tech"}));
    answerFolder();
    advance(2);
    // "Importing Feeds..." is shown during the pause even though there is no feed to import.
    EXPECT_EQ(progress, (std::vector<std::string>{"Importing...", "Importing Folders...", "Importing Feeds...", "Completed"}));
    EXPECT_TRUE(doneEnabled());
    advance(2);
    // Three runs: one at set-up, one at second 5 for the first import, whose view is already
    // deleted, and one at second 7 for this import, which completed at second 5.
    EXPECT_TRUE(test::waitUntil([&] { return sync->runs.load() == 3; }));
}

TEST_F(OPMLImportViewTest, EqualEntriesShareOneStateAndTheLaterResultHolds) {
    // The entries differ only in title, which is not part of the id, so both have the id "uTech".
    open(plan({{"u", std::nullopt, "Tech"}, {"u", "other title", "Tech"}}));
    advance(2);
    answerFeed(true);
    // The second row already shows the first one's result before the delegate has been asked about
    // it.
    EXPECT_EQ(stateOf(1), FeedState::ok);
    advance(1);
    answerFeed(false);
    // The second answer replaces the shared state, so the first row changes from ok to existing.
    EXPECT_EQ(stateOf(0), FeedState::existing);
    EXPECT_EQ(onMain([&] { return *view->processingFeedId(); }), "uTech");
}

TEST_F(OPMLImportViewTest, CancelStopsAfterTheStepInProgressAndSaysWhatWasDone) {
    // Takes a pointer to the button's getter, so one helper can check whichever button is named.
    auto button = [&](auto which) { return onMain([&] { return (view->*which)()->isEnabled(); }); };
    auto line = [&] { return onMain([&] { return view->progressText(); }); };
    open(plan({{"https://a.example/feed", std::nullopt, std::nullopt},
               {"https://b.example/feed", std::nullopt, std::nullopt},
               {"https://c.example/feed", std::nullopt, std::nullopt},
               {"https://d.example/feed", std::nullopt, std::nullopt}},
              {"Tech"}));
    EXPECT_TRUE(button(&OPMLImportView::cancelButton));
    answerFolder();
    advance(2);
    answerFeed(true);
    advance(1);
    answerFeed(false);
    advance(1);
    // The third is with the delegate: the sheet waits for its answer, then stops.
    onMain([&] { view->cancelButton()->click(); });
    EXPECT_EQ(line(), "Stopping after the current feed...");
    // Cancel goes off once the stop is asked for, while Done has to wait for the pending answer.
    EXPECT_FALSE(button(&OPMLImportView::cancelButton));
    EXPECT_FALSE(doneEnabled());
    answerFeed(false, std::make_exception_ptr(makeError("The Mornex service is having trouble right now.", 503)));
    // The answer that arrived after Cancel is still counted: true, false and an error make 1
    // subscribed, 1 already subscribed and 1 failed, 3 of 4 in all.
    EXPECT_EQ(line(), "Stopped after 3 of 4 feeds: 1 subscribed, 1 already subscribed, 1 failed.");
    // Five seconds is longer than the pause between feeds, so a fourth request would have shown up
    // by now.
    advance(5);
    EXPECT_EQ(delegate->calls.size(), 4u);  // the folder and three feeds
    EXPECT_EQ(stateOf(2), FeedState::failed);
    EXPECT_EQ(stateOf(3), FeedState::initial);
    EXPECT_TRUE(doneEnabled());
    // A stopped import wakes the sync too, since some feeds may have been added.
    EXPECT_TRUE(test::waitUntil([&] { return sync->runs.load() == 2; }));
    onMain([&] { QTest::keyClick(view, Qt::Key_Return); });
    EXPECT_EQ(delegate->dismissals, 1);
    onMain([&] { delete std::exchange(view, nullptr); });

    // Escape in the pause after a feed stops at once; the sheet stays to say so, and a second
    // Escape closes it.
    delegate->calls.clear();
    open(plan({{"https://a.example/feed", std::nullopt, std::nullopt}, {"https://b.example/feed", std::nullopt, std::nullopt}}));
    advance(2);
    answerFeed(true);
    onMain([&] { QTest::keyClick(view, Qt::Key_Escape); });
    // No request is pending during the pause, so there is no answer to wait for and the summary
    // appears at once.
    EXPECT_EQ(line(), "Stopped after 1 of 2 feeds: 1 subscribed, 0 already subscribed, 0 failed.");
    advance(5);
    EXPECT_EQ(delegate->calls.size(), 1u);
    // The one dismissal is from the first sheet's Return; the first Escape here added none.
    EXPECT_EQ(delegate->dismissals, 1);
    onMain([&] { QTest::keyClick(view, Qt::Key_Escape); });
    EXPECT_EQ(delegate->dismissals, 2);
    onMain([&] { delete std::exchange(view, nullptr); });

    // During the folders: the folder in progress ends, no feed is asked for.
    delegate->calls.clear();
    open(plan({{"https://a.example/feed", std::nullopt, std::nullopt}}, {"Tech", "News"}));
    onMain([&] { view->cancelButton()->click(); });
    answerFolder();
    advance(5);
    // "News" is not asked for either: Cancel ends the folder step as well as the feeds.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"folder Tech"});
    // The summary counts feeds only, so the finished folder does not appear in it.
    EXPECT_EQ(line(), "Stopped after 0 of 1 feeds: 0 subscribed, 0 already subscribed, 0 failed.");
}

TEST(FeedStateTest, RawValuesAndEquality) {
    EXPECT_EQ(feedEntryID({"https://x.example/feed", std::nullopt, std::nullopt}), "https://x.example/feed");
    // The id is the URL followed directly by the folder; the title is left out.
    EXPECT_EQ(feedEntryID({"u", "Title", "Tech"}), "uTech");

    for (long long raw : {0, 1, 2, 3}) EXPECT_EQ(FeedState::fromRawValue(raw)->rawValue(), raw);
    // Failures cannot be restored from their raw value: 14866 is what failedWith gives below, yet
    // fromRawValue refuses it.
    for (long long raw : {-1, 4, 10000, 14866}) EXPECT_FALSE(FeedState::fromRawValue(raw)) << raw;

    auto a = FeedState::failedWith(std::make_exception_ptr(MornexError("Coding", 4866, "a")));
    auto b = FeedState::failedWith(std::make_exception_ptr(makeError("b", 4866)));
    auto c = FeedState::failedWith(std::make_exception_ptr(makeError("c", 204)));
    EXPECT_EQ(a.rawValue(), 14866);
    EXPECT_EQ(a, b);  // the code decides, not the domain
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(FeedState(FeedState::ok) == FeedState(FeedState::existing));
}

} // namespace
