// Preferences › Reset App in the assembled application, every background task registered: an
// account signs in, syncs its feed from the local sync service, is searched and sends a
// support mail; after the reset no file the application wrote holds anything of it.

#include "app/account/PreferencesController.h"
#include "app/articles/ArticleListTableView.h"
#include "app/articles/search/SearchResultsView.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/tasks/SpotlightTask.h"
#include "app/tasks/SyncTask.h"
#include "app/tasks/TaskRegistration.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/system/MailComposer.h"
#include "platform/system/SearchIndex.h"
#include "platform/system/WidgetCenter.h"
#include "tests/account/AccountWindowsTestSupport.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <future>
#include <iterator>

using namespace coordinator_test;

// Named: the test sources are built together.
namespace reset_app {
namespace {

constexpr std::int64_t kFeedID = 9007199254741777;  // past 2^53
constexpr std::int64_t kFirstArticle = 9223372036854771101;
constexpr int kArticles = 6;
// Words found nowhere but in this account's articles and feed.
const std::string kArticleMarker = "Quellnymphenhain";
const std::string kFeedMarker = "Seidenschwanzrevier";

class ResetAppTest : public account_test::AccountWindowsTest {
protected:
    void SetUp() override {
        // Temporary files of this test's own, where nothing else of the process goes.
        if (const char* old = std::getenv("TMPDIR")) oldTemp = old;
        static int made = 0;
        temp = std::filesystem::path(test::testHome()) / ("tmp-" + std::to_string(made++));
        std::filesystem::create_directories(temp);
        setenv("TMPDIR", temp.c_str(), 1);
        removePrivateTemporaryDirectory();  // made again in there when an earlier test made it

        AccountWindowsTest::SetUp();
        Plinth::feedIconProxyBaseKey().setValue(service->baseURL() + "/favicon?host=");
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        service->withState([&](test::ServiceState& s) {
            s.feeds.push_back({{"id", kFeedID},
                               {"title", "Ødegaards Wandertagebuch — " + kFeedMarker},
                               {"url", "https://wandertagebuch.example.org/feed.xml"},
                               {"status", true}});
            for (int i = 0; i < kArticles; ++i) {
                auto a = article(kFirstArticle + i, kFeedID, std::nullopt);
                a["created"] = "2026-06-15T1" + std::to_string(i) + ":00:00Z";
                a["title"] = "Über den Fjäll zum " + kArticleMarker + " — Etappe " + std::to_string(i + 1);
                a["author"] = "Åsa Lindqvist";
                a["summary"] = "Nebel über dem " + kArticleMarker + ", später Sonne.";
                std::string text;
                for (int k = 0; k < 40; ++k)
                    text += "Am Morgen lag Nebel über dem " + kArticleMarker + "; die Spur führte am Bach entlang. ";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", text}}});
                s.articles.push_back(a);
                s.touchArticle(kFirstArticle + i);
            }
            s.touchFeed(kFeedID);
        });
        installBackgroundTasks();
        coordinator = MacCoordinator::sharedPointer();
        app = onMain([&] { return shell::assembleApp(coordinator, {}); });
        onMain([&] {
            coordinator->processUUID("known-uuid", false, [c = coordinator](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
                if (error) return;
                c->setupUser(user, false);
                c->showMainScene();
            });
        });
        auto sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.2);
            return onMain([&] { return coordinator->lastUpdated().has_value() && !coordinator->feeds().empty(); }) &&
                   !sync->isTaskRunning();
        }));
    }

    void TearDown() override {
        onMain([&] { app.reset(); });
        test::waitForTasksToRest();
        BaseCoordinator::setOperationsSetup(nullptr);
        Plinth::feedIconProxyBaseKey().reset();
        WidgetCenter::setShared(nullptr);
        MailComposer::setShared(nullptr);
        AccountWindowsTest::TearDown();
        if (oldTemp.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTemp.c_str(), 1);
    }

    // Types `text` into the toolbar's search field and waits for the popover to list articles.
    bool search(const QString& text) {
        onMain([&] {
            auto* field = app->controller->toolbarDelegate()->searchField();
            field->setFocus();
            QTest::keyClicks(field, text);
        });
        return test::waitUntil([&] {
            advance(0.1);
            return onMain([&] {
                auto* view = app->controller->windowView()->findChild<SearchResultsView*>();
                if (!view || !view->isVisible()) return false;
                for (int r = 0; r < view->resultsModel()->rowCount(); ++r)
                    if (view->resultsModel()->kind(r) == SearchResultsModel::Kind::article) return true;
                return false;
            });
        });
    }

    // Opens Preferences › General, clicks Reset App… and answers Yes.
    void answerResetAppWithYes() {
        auto wc = onMain([&] {
            coordinator->showPreferences();
            return std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        });
        ASSERT_TRUE(wc);
        onMain([&] {
            wc->selectPane("general");
            auto* button = wc->pane("general")->view()->findChild<QPushButton*>("resetApp");
            ASSERT_TRUE(button);
            button->click();
        });
        ASSERT_TRUE(answerAlert("Yes"));
    }

    // What the main window shows of the account, as the user sees it (main thread).
    struct WindowShows {
        std::vector<std::string> sidebar;  // every row, with its count when it has one
        int counted = 0;                   // rows with a count
        int listRows = 0;
        bool reading = false;
        std::string title;
        bool busy = false;  // a reset is shown to be under way
    };
    WindowShows windowShows() {
        WindowShows shows;
        auto* window = app->controller->windowView();
        if (auto* outline = window->findChild<SidebarOutlineView*>()) {
            auto* model = outline->model();
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    const auto index = model->index(r, 0, parent);
                    std::string row = index.data().toString().toStdString();
                    if (const auto count = index.data(SidebarModel::CounterRole).toULongLong()) {
                        row += " " + std::to_string(count);
                        ++shows.counted;
                    }
                    shows.sidebar.push_back(row);
                    walk(index);
                }
            };
            walk({});
        }
        if (auto* table = window->findChild<ArticleListTableView*>()) shows.listRows = table->model()->rowCount();
        shows.reading = coordinator->shownArticle() != nullptr;
        shows.title = window->windowTitle().toStdString();
        auto* busy = window->findChild<QProgressBar*>("resetBusy");
        shows.busy = busy && busy->isVisible();
        return shows;
    }
    static std::string describe(const WindowShows& shows) {
        std::string text = "sidebar:";
        for (const auto& row : shows.sidebar) text += " [" + row + "]";
        return text + "; list rows: " + std::to_string(shows.listRows) + "; reading: " + (shows.reading ? "yes" : "no") +
               "; title: " + shows.title + "; busy shown: " + (shows.busy ? "yes" : "no");
    }

    void resetAppFromPreferences() {
        auto wc = onMain([&] {
            coordinator->showPreferences();
            return std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        });
        ASSERT_TRUE(wc);
        onMain([&] {
            wc->selectPane("general");
            auto* button = wc->pane("general")->view()->findChild<QPushButton*>("resetApp");
            ASSERT_TRUE(button);
            button->click();
        });
        ASSERT_TRUE(answerAlert("Yes"));
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->isPresentingOnboarding(); }); }));
        // What the reset left to the background is done.
        test::waitForTasksToRest();
        test::drainMainQueue();
    }

    // Every file under the test's home (data, settings, cache, the store) and its temporary
    // folder that holds `needle`, byte for byte.
    std::vector<std::string> filesHolding(const std::string& needle) const {
        std::vector<std::string> found;
        for (const auto& root : {std::filesystem::path(test::testHome()), temp}) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (!it->is_regular_file() || (root != temp && it->path().string().rfind(temp.string(), 0) == 0)) continue;
                std::ifstream in(it->path(), std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                if (bytes.find(needle) != std::string::npos)
                    found.push_back(std::filesystem::relative(it->path(), root).string());
            }
        }
        return found;
    }
    // The folders made in the temporary folder.
    std::vector<std::filesystem::path> temporaryFolders() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(temp))
            if (entry.is_directory()) out.push_back(entry.path());
        return out;
    }

    std::filesystem::path temp;
    std::string oldTemp;
    std::unique_ptr<shell::AssembledApp> app;
};

TEST_F(ResetAppTest, NothingOfTheAccountIsLeftInAnyFileAfterResetApp) {
    ASSERT_TRUE(search(QString::fromStdString(kArticleMarker))) << "the search never listed the articles";
    // The background indexing has put the articles into the search index.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.5);
        return SpotlightTask::searchIndex()->search(kArticleMarker, 10).size() == std::size_t(kArticles);
    }));

    auto composer = std::make_shared<InMemoryMailComposer>();
    MailComposer::setShared(composer);
    onMain([&] { app->delegate->contactSupport(); });
    ASSERT_EQ(composer->composed.size(), 1u);
    ASSERT_EQ(composer->composed[0].attachments.size(), 2u);
    // The archive was made in a folder of its own, gone once its bytes went to the mail's folder.
    EXPECT_EQ(temporaryFolders(), std::vector<std::filesystem::path>{composer->composed[0].attachments[1].parent_path()});

    const std::vector<std::string> needles = {kArticleMarker, kFeedMarker, std::to_string(kFeedID),
                                              std::to_string(kFirstArticle), std::to_string(kFirstArticle + kArticles - 1)};
    // A line naming the feed, as a rename in the sidebar writes one.
    BaseCoordinator::logger().info("Updated feed title for " + std::to_string(kFeedID) + " to: " + kFeedMarker);
    // The search below finds what is there: the account is on disk now.
    EXPECT_FALSE(filesHolding(kArticleMarker).empty());
    EXPECT_FALSE(filesHolding(kFeedMarker).empty());

    resetAppFromPreferences();
    for (const auto& needle : needles)
        EXPECT_EQ(filesHolding(needle), std::vector<std::string>{}) << needle;
    EXPECT_TRUE(temporaryFolders().empty()) << "the support mail's files outlive the account";
    EXPECT_TRUE(SpotlightTask::searchIndex()->search(kArticleMarker, 10).empty());
    EXPECT_TRUE(SpotlightTask::searchIndex()->search(kFeedMarker, 10).empty());
}


// Yes takes the account out of the window at once, however long the wipe of its store takes
// (seconds on a large one; here the user's own store work still running holds it back): its
// rows, counts and the article read leave, and the window says a reset is under way until the
// launch screen takes its place.
TEST_F(ResetAppTest, YesTakesTheAccountOutOfTheWindowAtOnceWhileTheWipeRuns) {
    onMain([&] { coordinator->showUnread(); });
    auto* window = app->controller->windowView();
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] {
            auto* table = window->findChild<ArticleListTableView*>();
            if (!table || table->model()->rowCount() != kArticles) return false;
            if (!coordinator->shownArticle()) table->setCurrentIndex(table->model()->index(0, 0));
            // The counts come a moment after the rows on a slow machine.
            return coordinator->shownArticle() != nullptr && windowShows().counted > 0;
        });
    }));
    const auto before = onMain([&] { return windowShows(); });
    ASSERT_NE(describe(before).find(kFeedMarker), std::string::npos) << describe(before);
    ASSERT_GT(before.counted, 0) << describe(before);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    store->backgroundContext()->perform([&holding, released] {
        holding = true;
        released.wait();
    });
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    answerResetAppWithYes();

    const auto atYes = onMain([&] { return windowShows(); });
    EXPECT_TRUE(atYes.busy) << "right after Yes: " << describe(atYes);
    EXPECT_EQ(atYes.title.find("unread article"), std::string::npos) << "right after Yes: " << describe(atYes);
    EXPECT_EQ(atYes.listRows, 0) << "right after Yes: " << describe(atYes);
    EXPECT_FALSE(atYes.reading) << "right after Yes: " << describe(atYes);
    // The sidebar's tree follows within its own pace; the wipe is still held meanwhile.
    auto accountLeft = [&](const WindowShows& shows) {
        return shows.counted == 0 && describe(shows).find(kFeedMarker) == std::string::npos;
    };
    const bool left = test::waitUntil([&] {
        advance(0.25);
        return onMain([&] { return accountLeft(windowShows()); });
    });
    const auto held = onMain([&] { return windowShows(); });
    EXPECT_TRUE(left) << "while the wipe runs: " << describe(held);
    EXPECT_TRUE(held.busy) << "while the wipe runs: " << describe(held);
    EXPECT_EQ(held.listRows, 0) << "while the wipe runs: " << describe(held);
    EXPECT_TRUE(onMain([&] { return window->isVisible() && !coordinator->isPresentingOnboarding(); }));
    EXPECT_EQ(onMain([&] { return coordinator->totalUnread(); }), 0u);

    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->isPresentingOnboarding(); }); }));
    test::waitForTasksToRest();
    EXPECT_FALSE(onMain([&] { return windowShows().busy; })) << "the busy bar outlives the reset";
}

} // namespace
} // namespace reset_app
