// The application's routes against a real coordinator, store and local sync service.

#include "app/articles/search/SearchResultsView.h"
#include "app/sheets/search/SearchController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/HVURLHandler.h"
#include "app/coordinator/ui/PaneCommands.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <fstream>
#include <sstream>

using namespace coordinator_test;

namespace {

// An onboarding sheet whose sign-in answers as told and records what it was asked.
class RecordingOnboarding : public OnboardingController, public OnboardingCommands {
public:
    // Records the call before it answers, and answers before it returns. Whatever the route does
    // with the result therefore lands in events after the "login" entry, and the tests can compare
    // the whole sequence.
    void processLogin(const std::string& identifier, std::function<void(std::exception_ptr)> completion) override {
        events.push_back("login " + identifier);
        completion(loginError);
    }
    // The exchange succeeds whatever it is given and hands back the identifier "from-web". A later
    // "login from-web" entry thus proves that the route passed this result on to processLogin.
    void handleAppleIDRedirect(const std::string& state, const std::string& code,
                               std::function<void(std::optional<std::string>, std::exception_ptr)> completion) override {
        events.push_back("redirect " + state + " " + code);
        completion(std::string("from-web"), nullptr);
    }
    void setConfiguringAccount(bool v) override { events.push_back(std::string("configuring ") + (v ? "yes" : "no")); }
    void setShowPushNotificationsSheet(bool v) override { events.push_back(std::string("push sheet ") + (v ? "yes" : "no")); }
    void loginCompleted(bool success) override { events.push_back(std::string("completed ") + (success ? "yes" : "no")); }
    // Notes only that an error was shown. Its text is not kept, so a test that cares about the
    // wording has to look at the split view's presentedErrors instead.
    void presentError(const std::exception_ptr&) override { events.push_back("error shown"); }

    // Null means the sign-in succeeds, which is the default. A test sets it before opening the
    // link to take the failing path.
    std::exception_ptr loginError;
    // What the route asked of the sheet, in call order. Tests compare it whole, so an extra,
    // missing or reordered call fails them.
    std::vector<std::string> events;
};

// The main window's split view; it keeps the errors presented to it.
class RecordingSplitVC : public SplitVC {
public:
    // Keeps the description rather than the exception, so tests can compare the text the user
    // would have read.
    void presentError(const std::exception_ptr& error) override { presentedErrors.push_back(errorDescription(error)); }
    std::vector<std::string> presentedErrors;
};

// The fixture's records decide which path a link takes. Feed 12, smart folder 3 and article 34 are
// stored here. Article 77 is put only at the service, so showing it needs a fetch. Feed 99 and
// article 78 are set up nowhere and stand for what cannot be found. Links go in through open(),
// and their effects are read from the split view's panes, the sheets presented, replies and
// questions.
class RoutesTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // Stored before the coordinator starts, so that its first lists already hold the feed and
        // the smart folder the wait below looks for.
        inBackground([](Plinth::ManagedObjectContext& ctx) {
            Plinth::FeedMO::from({{"id", 12}, {"title", "Twelve"}}, ctx);
            Plinth::SmartFolderMO::from({{"id", 3}, {"title", "Three"}, {"predicate", "title CONTAINS 'x'"}}, ctx);
            Plinth::Article::from(article(34, 12, testNow().secondsSince1970), ctx);
        });
        // The service knows feed 12 as well, which is what makes a later subscription to it a
        // duplicate.
        service->withState([](test::ServiceState& s) {
            s.feeds.push_back({{"id", 12}, {"title", "Twelve"}, {"url", "https://example.com/12"}});
            auto fetched = article(77, 12, testNow().secondsSince1970);
            fetched["content"] = json::array({{{"node", "paragraph"}, {"content", "Body"}}});
            s.articles.push_back(fetched);
        });
        split = std::make_shared<RecordingSplitVC>();
        // The order matters: shownList() casts item 1 to the article list and shownArticle() casts
        // item 2 to the reader.
        split->splitViewItems = {std::make_shared<SidebarVC>(), std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
        onMain([&] { coordinator->start(split); });
        advance(0.1);
        // The lists reach the coordinator some time after start(). Links are opened only once both
        // are there, or a test could fail just because it was too early.
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->feeds().size() == 1 && coordinator->smartFolders().size() == 1; }); }));
        onMain([&] {
            app = std::make_unique<shell::AppDelegate>(coordinator);
            // Stands in for the question box. It answers within the call, so a route that asks has
            // its answer before handle() returns, and the recorded texts show whether and about
            // what the user was asked.
            app->confirm = [this](const std::string& question, const std::string& detail, std::function<void(bool)> answer) {
                questions.push_back(question);
                details.push_back(detail);
                answer(confirmAnswer);
            };
            app->configureRoutes();
            // The router is shared by the whole process, so every test points these hooks at its
            // own fixture again.
            auto& router = HVURLHandler::shared();
            // Callback replies are collected here instead of being opened by the system.
            router.openURL = [this](const std::string& url) { replies.push_back(url); };
            // Only "caller" counts as a scheme some application answers to, which is why the
            // x-success and x-error addresses in these tests all use it.
            router.isRegisteredScheme = [](const std::string& scheme) { return scheme == "caller"; };
        });
    }
    void TearDown() override {
        onMain([&] {
            // The shared router outlives this test, so its actions and scheme handlers are emptied
            // before the delegate that configured the routes is destroyed.
            HVURLHandler::shared().registeredActions = {};
            HVURLHandler::shared().specialSchemeHandlers.clear();
            app.reset();
        });
        CoordinatorTest::TearDown();
    }

    // Returns what the router said at once, then lets the work queued on the main thread run, so a
    // check right after it sees the panes and sheets up to date. A fetch from the service can take
    // longer, and tests of one wait for its outcome separately.
    bool open(const std::string& url) {
        bool handled = onMain([&] { return HVURLHandler::shared().handle(url); });
        test::drainMainQueue();
        return handled;
    }
    // Null while the reader shows no article.
    std::shared_ptr<Plinth::Article> shownArticle() {
        return onMain([&] { return std::dynamic_pointer_cast<ArticleVC>(split->splitViewItems[2])->representedObject(); });
    }
    // Returns a copy of the variant. Callers keep it in a local variable because std::get_if hands
    // back a pointer into it.
    ListObject shownList() {
        return onMain([&] { return std::dynamic_pointer_cast<FeedVC>(split->splitViewItems[1])->representedObject(); });
    }
    // The add-feed sheets still presented, in the split view's order. Opening another link does
    // not remove earlier ones, so a test with several links either counts the difference or
    // matches sheets to links by position.
    std::vector<std::shared_ptr<NewFeedVC>> newFeedSheets() {
        std::vector<std::shared_ptr<NewFeedVC>> sheets;
        onMain([&] {
            for (const auto& presented : split->presentedViewControllers())
                if (auto sheet = std::dynamic_pointer_cast<NewFeedVC>(presented)) sheets.push_back(sheet);
        });
        return sheets;
    }
    // Puts a recording sheet up as the only one and marks the onboarding as presented. A second
    // call replaces the first sheet, so a test must go on with the returned one, whose events
    // start empty.
    std::shared_ptr<RecordingOnboarding> presentOnboarding() {
        auto onboarding = std::make_shared<RecordingOnboarding>();
        onMain([&] {
            // In place of the launch screen's own sheet.
            auto presented = split->presentedViewControllers();
            // The loop walks a copy of the list, so dismiss is free to change the split view's
            // own.
            for (const auto& sheet : presented) split->dismiss(sheet);
            split->presentAsSheet(onboarding);
            coordinator->setIsPresentingOnboarding(true);
        });
        return onboarding;
    }
    static std::string logText() {
        // Lines still waiting to be written would be missing from the file, and a test that
        // expects some text to be absent would then pass without proving anything.
        VIZidivuviv::HVLogger::flush();
        std::ifstream in(VIZidivuviv::HVLogger::logFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::shared_ptr<RecordingSplitVC> split;
    std::unique_ptr<shell::AppDelegate> app;
    // Each list grows until a test clears it, so a count covers everything since the last clear.
    // The questions and their details are added in pairs by the confirm hook set in SetUp.
    std::vector<std::string> replies, questions, details;
    // Yes by default; tests of a refusal set it to false before they open the link.
    bool confirmAnswer = true;
};

} // namespace

TEST_F(RoutesTest, FeedAndArticleLinksShowWhatTheyName) {
    EXPECT_TRUE(open("mornex://feed/12/article/34"));
    auto list = shownList();
    auto feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list);
    ASSERT_TRUE(feed && *feed);
    EXPECT_EQ((*feed)->feedID(), 12);
    ASSERT_TRUE(shownArticle());
    EXPECT_EQ(shownArticle()->identifier(), "34");

    // The reader is emptied so that article 34 from the first link cannot be mistaken for the work
    // of the second. The plural "articles" still opens the feed, hence true, but names no article
    // to show.
    onMain([&] { std::dynamic_pointer_cast<ArticleVC>(split->splitViewItems[2])->setRepresentedObject(nullptr); });
    EXPECT_TRUE(open("mornex://feed/12/articles/34"));
    EXPECT_FALSE(shownArticle());
    EXPECT_FALSE(open("mornex://feed/99"));

    // Article identifiers are digits before anything looks them up or fetches them.
    EXPECT_FALSE(open("mornex://article/34%20OR%201"));
    // Decoded, the two refused identifiers read "34 OR 1" and "../../user". The plain 34 after
    // them shows that it is the extra characters that are refused and not the route.
    EXPECT_FALSE(open("mornex://article/..%2F..%2Fuser"));
    EXPECT_TRUE(open("mornex://article/34"));
}

TEST_F(RoutesTest, AClickedSearchResultShowsItsFeedOrItsArticle) {
    auto results = std::make_shared<SearchResultsViewModel>();
    std::shared_ptr<shell::MainWindowController> window;
    std::unique_ptr<SearchResultsView> view;
    onMain([&] {
        window = std::make_shared<shell::MainWindowController>(coordinator, Pane{split->splitViewItems[0], new QWidget},
                                                               Pane{split->splitViewItems[1], new QWidget},
                                                               Pane{split->splitViewItems[2], new QWidget});
        results->setFeeds({Plinth::HVManagedObject::object(coordinator->feed(12), &Plinth::TUFeed::cache())});
        auto stored = Plinth::ArticlesStore::shared().findArticle("34", false, *store->viewContext());
        results->setArticles({Plinth::HVManagedObject::object(stored, &Plinth::TUArticle::cache())});
        view = std::make_unique<SearchResultsView>(results, coordinator, window);
        // Rows are not results counted from zero: the single feed sits at row 1 and the single
        // article at row 3. Both activateRow calls depend on these positions, so they are checked
        // first.
        ASSERT_EQ(view->resultsModel()->kind(1), SearchResultsModel::Kind::feed);
        ASSERT_EQ(view->resultsModel()->kind(3), SearchResultsModel::Kind::article);
        view->activateRow(1);
    });
    test::drainMainQueue();
    auto list = shownList();
    auto feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list);
    ASSERT_TRUE(feed && *feed);
    EXPECT_EQ((*feed)->feedID(), 12);
    // Choosing a feed selects its list and leaves the reader empty, so the article found below can
    // only come from the second activation.
    EXPECT_FALSE(shownArticle());

    onMain([&] { view->activateRow(3); });
    test::drainMainQueue();
    ASSERT_TRUE(shownArticle());
    EXPECT_EQ(shownArticle()->identifier(), "34");
    // Widgets have to be destroyed on the main thread, and the view goes before the window it was
    // built with.
    onMain([&] {
        view.reset();
        window.reset();
    });
}

// Article 34 belongs to feed 12, so showing it could have moved the list to that feed. The list is
// read after the link has run and must still hold smart folder 3.
TEST_F(RoutesTest, ASmartFolderLinkShowsTheArticleWithoutSelectingItsFeed) {
    EXPECT_TRUE(open("mornex://smartFolder/3/article/34"));
    auto list = shownList();
    auto folder = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list);
    ASSERT_TRUE(folder && *folder);
    EXPECT_EQ((*folder)->id(), 3u);
    ASSERT_TRUE(shownArticle());
    EXPECT_FALSE(open("mornex://smartFolder/-3"));
}

TEST_F(RoutesTest, AnArticleNotStoredIsFetchedOnceAndThenShown) {
    // False because the article was not there when the link was handled. The fetch it started goes
    // on and shows the article later, hence the wait.
    EXPECT_FALSE(open("mornex://article/77"));
    ASSERT_TRUE(test::waitUntil([&] { return shownArticle() != nullptr; }));
    EXPECT_EQ(shownArticle()->identifier(), "77");

    // One the service does not have either: one fetch, one error line, nothing shown.
    EXPECT_FALSE(open("mornex://article/78"));
    // Nothing on screen changes when this fetch fails, so the log line is the sign that it has
    // ended. Only then does it mean something that 77 is still in the reader.
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("Error fetching article 78") != std::string::npos; }));
    EXPECT_EQ(shownArticle()->identifier(), "77");
}

TEST_F(RoutesTest, AnArticleRequestedByXCallbackAnswersOnceItsFetchHasEnded) {
    // Here the same missing article counts as handled, unlike with the plain link, because the
    // caller still gets its reply when the fetch ends.
    EXPECT_TRUE(open("mornex://x-callback-url/article?articleID=77&x-success=caller://ok&x-error=caller://no"));
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !replies.empty(); }); }));
    EXPECT_EQ(onMain([&] { return replies; }), std::vector<std::string>{"caller://ok?result=true"});
    EXPECT_EQ(shownArticle()->identifier(), "77");

    // One the service does not have: the error goes back, and nothing is shown.
    EXPECT_TRUE(open("mornex://x-callback-url/article?articleID=78&x-success=caller://ok&x-error=caller://no"));
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return replies.size() == 2; }); }));
    // rfind with position 0 finds the text only at the very start, so this checks the beginning of
    // the reply and leaves the rest of the message open.
    EXPECT_EQ(onMain([&] { return replies[1].rfind("caller://no?errorMessage=", 0); }), 0u);
    EXPECT_EQ(shownArticle()->identifier(), "77");
}

TEST_F(RoutesTest, XCallbackRequestsGetExactlyOneReply) {
    struct Case {
        const char* url;
        bool handled;
        // Every reply expected, in full and in order; an empty list means the caller must hear
        // nothing while the link is being handled.
        std::vector<std::string> replies;
    } cases[] = {
        {"mornex://x-callback-url/feed?feedID=12&x-success=caller://ok&x-error=caller://no", true, {"caller://ok?result=true"}},
        {"mornex://x-callback-url/feed?feedid=99&x-success=caller://ok&x-error=caller://no", false,
         {"caller://no?errorMessage=Please%20include%20the%20feedID%20to%20open%20in%20the%20url%20as%20a%20parameter&errorCode=404"}},
        {"mornex://x-callback-url/feed?feedid=abc&x-error=caller://no", false,
         {"caller://no?errorMessage=Please%20include%20the%20feedID%20to%20open%20in%20the%20url%20as%20a%20parameter&errorCode=404"}},
        {"mornex://x-callback-url/smartFolder?smartFolder=3&x-success=caller://ok", true, {"caller://ok?result=true"}},
        {"mornex://x-callback-url/article?articleID=34&x-success=caller://ok", true, {"caller://ok?result=true"}},
        {"mornex://x-callback-url/article?articleID=1%3B2&x-success=caller://ok&x-error=caller://no", false,
         {"caller://no?errorMessage=Please%20include%20the%20articleID%20to%20open%20in%20the%20url%20as%20a%20parameter&errorCode=404"}},
        // Unknown actions answer nothing at all.
        {"mornex://x-callback-url/deleteEverything?x-success=caller://ok&x-error=caller://no", false, {}},
        // Nothing until the user has answered the add-feed sheet.
        {"mornex://x-callback-url/addFeed?url=https%3A%2F%2Fexample.com%2Frss&feedid=5&x-success=caller://ok", true, {}},
        {"mornex://x-callback-url/addFeed?url=https%3A%2F%2Fexample.com%2Fother&x-success=caller://ok", true, {}},
    };
    // The cases share one coordinator and run in order. The last two leave their add-feed sheets
    // open, and the code after the loop answers them.
    for (const auto& c : cases) {
        replies.clear();
        EXPECT_EQ(open(c.url), c.handled) << c.url;
        EXPECT_EQ(replies, c.replies) << c.url;
    }
    auto sheets = newFeedSheets();
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0]->url, "https://example.com/rss");
    EXPECT_TRUE(questions.empty());  // the url won over the feed id
    // The reply tells what the user did: subscribed in the first sheet, cancelled the second.
    onMain([&] {
        sheets[0]->onFinished(true);
        sheets[1]->onFinished(false);
    });
    // replies was cleared for the last case and stayed empty, so the two entries checked next come
    // from the sheets alone. Cancelling is an answer and not an error: it goes to x-success with
    // result=false.
    test::drainMainQueue();
    EXPECT_EQ(replies, (std::vector<std::string>{"caller://ok?result=true", "caller://ok?result=false"}));
}

TEST_F(RoutesTest, SubscribingByIdAsksFirstAndRefusesIdsOutOfRange) {
    confirmAnswer = false;
    // 9223372036854775807 is the largest signed 64-bit number and is refused although it fits; the
    // last id no longer fits at all.
    for (const char* id : {"0", "-3", "abc", "9223372036854775807", "99999999999999999999"}) {
        replies.clear();
        EXPECT_FALSE(open(std::string("mornex://x-callback-url/addFeed?feedid=") + id + "&x-error=caller://no")) << id;
        ASSERT_EQ(replies.size(), 1u) << id;
        EXPECT_NE(replies[0].find("errorCode=403"), std::string::npos);
    }
    replies.clear();
    // The parameter's name matches in any case and the leading digits of its value count, so 12abc
    // asks about 12.
    EXPECT_TRUE(open("mornex://x-callback-url/addFeed?FEEDID=12abc&x-success=caller://ok"));
    EXPECT_EQ(replies, std::vector<std::string>{"caller://ok?result=false"});  // declined
    EXPECT_TRUE(open("mornex://addFeed/-5"));
    // questions is not cleared in this test, so a total of one also proves that none of the five
    // refused ids above was asked about.
    EXPECT_EQ(questions.size(), 1u);  // 12 asked; -5 never reaches the question
}

// The route's first segment is an address only when it has a scheme; anything else is read
// as a feed's id.
TEST_F(RoutesTest, TheAddFeedRouteOpensTheSheetOnlyForAnAbsoluteAddress) {
    // Declining keeps these links from subscribing to anything, while the hook still records what
    // was asked.
    confirmAnswer = false;
    struct Case {
        const char* url;
        bool handled;
        std::optional<std::string> sheet;  // the add-feed sheet's address
        std::optional<std::string> askedID;  // the subscription by id asked about
    } cases[] = {
        {"mornex://addFeed/4242", true, std::nullopt, "4242"},
        {"mornex://addFeed/1152921504606846977", true, std::nullopt, "1152921504606846977"},
        {"mornex://addFeed/12abc", true, std::nullopt, "12"},
        {"mornex://addFeed/https:", true, "https:", std::nullopt},
        // One percent-encoded segment arrives cut at its slashes.
        {"mornex://addFeed/https%3A%2F%2Fexample.com%2Ffeed.xml", true, "https:", std::nullopt},
        {"mornex://addFeed/feed:4242", true, "feed:4242", std::nullopt},
        // Relative addresses are no addresses here, and no ids either.
        {"mornex://addFeed/feed.xml", true, std::nullopt, std::nullopt},
        {"mornex://addFeed/0", true, std::nullopt, std::nullopt},
        {"mornex://addFeed/-5", true, std::nullopt, std::nullopt},
        {"mornex://addFeed/9223372036854775807", true, std::nullopt, std::nullopt},
        {"mornex://addFeed", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Sheets from earlier cases stay open, so each case looks at how many its own link added,
        // and the newest is the last.
        const auto sheetsBefore = newFeedSheets().size();
        details.clear();
        EXPECT_EQ(open(c.url), c.handled) << c.url;
        const auto sheets = newFeedSheets();
        if (c.sheet) {
            ASSERT_EQ(sheets.size(), sheetsBefore + 1) << c.url;
            EXPECT_EQ(sheets.back()->url, *c.sheet) << c.url;
        } else {
            EXPECT_EQ(sheets.size(), sheetsBefore) << c.url;
        }
        if (c.askedID) {
            ASSERT_EQ(details.size(), 1u) << c.url;
            // The words before the id and the full stop after it pin the whole number: "the id
            // 12." would not be found in a question about 12abc. It also catches lost digits,
            // since 1152921504606846977 would come out ending in 976 after a trip through a
            // double.
            EXPECT_NE(details[0].find("the id " + *c.askedID + "."), std::string::npos) << details[0];
        } else {
            EXPECT_TRUE(details.empty()) << c.url;
        }
    }
}

TEST_F(RoutesTest, AConfirmedSubscriptionByIdReachesTheServiceAndAFailureIsShown) {
    // This test runs no sign-in, so the manager is told directly which user it works for.
    FeedsManager::shared().setUserID(7);
    FeedsManager::shared().setUserUUID(std::string("known-uuid"));
    // Feed 42 is offered in the catalogue only and is not among the user's feeds. Finding it with
    // s.feed(42) afterwards shows that the subscription reached the service.
    service->withState([](test::ServiceState& s) {
        s.extra["catalog"] = json::array({{{"id", 42}, {"title", "Forty-two"}, {"url", "https://example.com/42"}}});
    });
    // The reply waits for the subscription and tells how it went.
    EXPECT_TRUE(open("mornex://x-callback-url/addFeed?feedID=42&x-success=caller://ok&x-error=caller://no"));
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] { return !replies.empty(); });
    }));
    EXPECT_EQ(onMain([&] { return replies; }), std::vector<std::string>{"caller://ok?result=true"});
    EXPECT_EQ(onMain([&] { return split->presentedErrors; }), std::vector<std::string>{});
    EXPECT_TRUE(service->withState([](test::ServiceState& s) { return s.feed(42) != nullptr; }));

    // Already subscribed: the service's refusal reaches the window and the caller's error address.
    EXPECT_TRUE(open("mornex://x-callback-url/addFeed?feedID=12&x-success=caller://ok&x-error=caller://no"));
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return replies.size() == 2; }); }));
    // The successful subscription added nothing here, so the one entry belongs to the duplicate,
    // feed 12 from SetUp.
    EXPECT_EQ(onMain([&] { return split->presentedErrors; }), std::vector<std::string>{"Feed already exists in your list"});
    EXPECT_EQ(onMain([&] { return replies[1].rfind("caller://no?errorMessage=Feed%20already%20exists%20in%20your%20list", 0); }), 0u);
}

TEST_F(RoutesTest, FeedSchemeLinksOpenTheAddFeedSheetWithTheWholeAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"feed:https://example.com/a", "https://example.com/a"},
        {"feeds:https://example.com/b", "https://example.com/b"},
        {"rss:https://example.com/c", "https://example.com/c"},
        {"feed:https://example.com/rss?format=atom&x=1", "https://example.com/rss?format=atom&x=1"},
        {"feed:http://example.com/plain", "http://example.com/plain"},
        {"feed://example.com/path/feed.xml", "https://example.com/path/feed.xml"},
        {"feeds://example.com:8443/rss?q=a%20b", "https://example.com:8443/rss?q=a%20b"},
        {"feed://example.com", "https://example.com"},
    };
    for (const auto& [url, address] : cases) EXPECT_TRUE(open(url)) << url;
    auto sheets = newFeedSheets();
    // The sheets are matched to the cases by position below, so their numbers have to agree before
    // any index is used.
    ASSERT_EQ(sheets.size(), std::size(cases));
    for (std::size_t i = 0; i < sheets.size(); ++i) EXPECT_EQ(sheets[i]->url, cases[i].second) << cases[i].first;
}

TEST_F(RoutesTest, SignInByLinkNeedsTheOnboardingSheetAndTheUsersConsent) {
    const std::string identifier = "secret-account-identifier";
    const std::string link = "mornex://auth/" + QByteArray::fromStdString(identifier).toBase64().toStdString();

    EXPECT_TRUE(open(link));  // no onboarding: nothing happens
    EXPECT_TRUE(questions.empty());

    auto onboarding = presentOnboarding();
    confirmAnswer = false;
    EXPECT_TRUE(open(link));
    // The user was asked and said no, and the sheet heard nothing at all, not even that an account
    // was being configured.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(onboarding->events.empty());

    confirmAnswer = true;
    EXPECT_TRUE(open(link));
    // After a successful sign-in the configuring state ends first and the notifications step
    // follows.
    EXPECT_EQ(onboarding->events, (std::vector<std::string>{"login " + identifier, "configuring no", "push sheet yes"}));

    onboarding->events.clear();
    onboarding->loginError = std::make_exception_ptr(makeError("Login failed", 401));
    EXPECT_TRUE(open(link));
    // After a failure the error is shown, the configuring state still ends, and the notifications
    // step is left out.
    EXPECT_EQ(onboarding->events, (std::vector<std::string>{"login " + identifier, "error shown", "configuring no"}));

    EXPECT_FALSE(open("mornex://auth"));
    EXPECT_TRUE(open("mornex://auth/c2VjcmV0"));  // "secret" without padding trouble decodes...
    EXPECT_TRUE(open("mornex://auth/c2VjcmV"));   // ...a cut one does not, and is dropped
    EXPECT_FALSE(open("mornex://x-callback-url/auth?x-error=caller://no"));

    // The identifier and the link's text never reach the log.
    const auto log = logText();
    EXPECT_EQ(log.find(identifier), std::string::npos);
    EXPECT_EQ(log.find(link.substr(14)), std::string::npos);
}

// Return on the question never signs in, and once an account is signed in (the onboarding's
// notifications step still on screen) a link is not even asked about.
TEST_F(RoutesTest, TheSignInQuestionDefaultsToNoAndIsNotAskedOnceSignedIn) {
    const std::string link = "mornex://auth/" + QByteArray("another-account").toBase64().toStdString();
    auto onboarding = presentOnboarding();
    onMain([&] {
        // Without the hook the delegate puts up its real message box, which is what this part is
        // about.
        app->confirm = nullptr;
        QApplication::setQuitOnLastWindowClosed(false);  // the box is the only window here
    });
    EXPECT_TRUE(open(link));
    // open() has returned with the box still on screen, so it is looked up among the top-level
    // windows. QPointer turns null if the box is deleted, which keeps a later check from using a
    // dead pointer.
    QPointer<QMessageBox> box = onMain([&]() -> QMessageBox* {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) return found;
        return nullptr;
    });
    ASSERT_TRUE(box);
    onMain([&] {
        // Return presses the default button, so it has to be No; clicking it then has to leave the
        // sheet without a sign-in.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        (box->defaultButton() ? box->defaultButton() : box->button(QMessageBox::No))->click();
    });
    test::drainMainQueue();
    EXPECT_TRUE(onboarding->events.empty());

    onMain([&] {
        // The recording hook comes back so that a question would be seen. The one before went
        // through the real box and left questions empty.
        app->confirm = [this](const std::string& question, const std::string&, std::function<void(bool)> answer) {
            questions.push_back(question);
            answer(confirmAnswer);
        };
        auto user = Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, *store->viewContext());
        coordinator->setupUser(user, false);
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->user() != nullptr; }); }));
    // A fresh sheet restores the state in which the same link did ask before. The signed-in user
    // is what differs, so the empty lists below are due to it.
    onboarding = presentOnboarding();
    EXPECT_TRUE(open(link));
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(onboarding->events.empty());
}

// However a sign-in link is spelt (case, percent-encoding, path or query, x-callback or plain),
// its secret never reaches the log file.
TEST_F(RoutesTest, NoSpellingOfASignInLinkPutsItsSecretInTheLog) {
    // The bytes are picked for their encoding: "nt?" gives a group ending in "/", ">>~" one ending
    // in "+", and 20 bytes in all leave one "=" of padding. These are the characters that path,
    // query and percent-encoding treat differently.
    const auto bytes = QByteArray("secret-account?>>~\xc3\xbc");
    const std::string b64 = bytes.toBase64().toStdString();  // holds "/", "+" and "="
    const std::string encoded = QByteArray::fromStdString(b64).toPercentEncoding().toStdString();
    // %61 is an "a" encoded once and %2561 the same letter encoded twice, so a check of the raw
    // text for "auth" would miss both.
    const std::vector<std::string> links = {
        "mornex://auth/" + b64,
        "mornex://AUTH/" + b64,
        "MORNEX://Auth/" + encoded,
        "mornex://%61uth/" + b64,
        "mornex:auth/" + b64,
        "mornex:///auth/" + b64,
        "mornex://x-callback-url/auth?uuid=" + b64,
        "mornex://x-callback-url/AUTH?uuid=" + encoded,
        "mornex://x-callback-url/%2561uth?uuid=" + b64,
        "mornex://x-callback-url/Auth/?uuid=" + b64,
        "mornex://appleIDAuth?code=" + encoded + "&state=s",
        "mornex://APPLEIDAUTH?state=s&code=" + b64,
    };
    presentOnboarding();
    confirmAnswer = false;
    // Whether a spelling is accepted does not matter here, so the results are ignored; only the
    // log counts.
    for (const auto& link : links) open(link);
    const auto log = logText();
    // Percent-encoding changes "/", "+" and "=", so the full text would not be found in an encoded
    // link. The 19 characters before the first "/" are letters and digits and look the same in
    // both forms.
    const std::string firstPiece = b64.substr(0, b64.find('/'));  // every spelling starts with it
    EXPECT_EQ(log.find(firstPiece), std::string::npos);
    EXPECT_EQ(log.find(bytes.toStdString()), std::string::npos);
    // An empty log would satisfy the two checks above, so this one makes sure that something was
    // written.
    EXPECT_NE(log.find("route: mornex:\u2026"), std::string::npos);  // the links were logged, without the secret
}

TEST_F(RoutesTest, TheWebSignInRedirectCompletesOnlyWithStateAndCode) {
    EXPECT_FALSE(open("mornex://appleIDAuth?code=c&state=s"));  // no onboarding sheet
    auto onboarding = presentOnboarding();
    EXPECT_FALSE(open("mornex://appleIDAuth?code=c"));
    // The name "state" has to be spelt exactly, unlike the feed id's parameter, so "State" counts
    // as missing.
    EXPECT_FALSE(open("mornex://appleIDAuth?State=s&code=c"));
    EXPECT_TRUE(open("mornex://appleIDAuth?code=c&state=s"));
    // The state is passed before the code although the link has them the other way round. The
    // identifier from the exchange then goes through the ordinary login, and its success completes
    // the sign-in.
    EXPECT_EQ(onboarding->events, (std::vector<std::string>{"redirect s c", "login from-web", "completed yes"}));
    EXPECT_EQ(logText().find("code=c"), std::string::npos);
}
