// Launch order, menu validation and the menu commands, with panes that record what they
// are asked, over a real coordinator.

#include "app/coordinator/ui/ExternalOpen.h"
#include "app/coordinator/ui/PaneCommands.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "platform/system/AppServices.h"
#include "platform/system/MailComposer.h"
#include "platform/system/SettingsKeys.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <fstream>

using namespace coordinator_test;

namespace {

// Stands in for the sidebar under both interfaces it has to satisfy, the pane itself and the
// commands sent to it. Nothing is drawn: a call leaves a count or an index that a test compares
// afterwards.
class FakeSidebar : public SidebarVC, public SidebarCommands {
public:
    void reloadOutline() override { ++reloads; }
    void selectFixedNode(std::size_t index) override { selected.push_back(index); }
    // The count follows the bookmarks setting, 2 when they are hidden and 3 otherwise, so a test
    // can take a fixed node away by writing the key alone.
    std::size_t fixedNodeCount() const override { return Keys::hideBookmarks().value() ? 2 : 3; }
    int reloads = 0;
    std::vector<std::size_t> selected;
};

// The list pane as the menu and toolbar see it. The two flags are inputs a test sets before asking
// for validation; the counters are outputs, raised once per call received.
class FakeList : public FeedVC, public ArticleListCommands {
public:
    bool isUnreadFeed() const override { return unread; }
    void confirmMarkAllRead() override { ++markAllRead; }
    void selectNextArticle() override { ++next; }
    void selectPreviousArticle() override { ++previous; }
    bool validateArticleNavigationItem(const UserInterfaceItem&) override { return canNavigate; }
    bool validateToolbarItem(const UserInterfaceItem&) override { return true; }
    void deselectAll() override { ++deselected; }
    bool unread = false, canNavigate = true;
    int markAllRead = 0, next = 0, previous = 0, deselected = 0;
};

class FakeReader : public ArticleVC, public ReaderCommands {
public:
    // Items are valid only while an article is shown, and the headings item is refused even then.
    // That gives the toolbar test one item that must stay disabled with an article in the reader.
    bool validateToolbarItem(UserInterfaceItem& item) override { return representedObject() && item.identifier != "main.headings"; }
    void redownloadArticle() override { ++redownloads; }
    void markUnreadToolbarAction() override { ++toggledRead; }
    bool isChangingContent() const override { return changingContent; }
    int redownloads = 0, toggledRead = 0;
    // Set by a test to imitate a reader in the middle of fetching or removing the full text, which
    // has to switch both of those commands off.
    bool changingContent = false;
};

// A task that stays running once started, until told.
class LongTask : public VIZidivuviv::OperationTask {
public:
    std::string name() const override { return "Sync"; }
    void run() override {
        // Counted before blocking, so a test that sees runs reach 1 knows the run has begun and is
        // held until unblock(). The counter is atomic because the test polls it while the task
        // runs elsewhere.
        ++runs;
        block();
    }
    std::atomic<int> runs{0};
};

// Builds the shell around three fake panes and takes it through launch before each test, so a test
// body starts with a launched application. The panes stay reachable through the fixture, which is
// how tests set what the shell asks for and read what it did.
class ShellAppTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // Feed 12 with article 34, already read, is the whole store. showArticle() looks the
        // article up by that id, and the resync test counts on there being exactly one.
        inBackground([](Plinth::ManagedObjectContext& ctx) {
            Plinth::FeedMO::from({{"id", 12}, {"title", "Twelve"}}, ctx);
            Plinth::Article::from(article(34, 12, testNow().secondsSince1970, true), ctx);
        });
        // Set ahead of launch, because the launch test waits for the coordinator to become
        // registered for notifications.
        notifications->setStatus(NotificationAuthorizationStatus::authorized);
        onMain([&] {
            sidebar = std::make_shared<FakeSidebar>();
            list = std::make_shared<FakeList>();
            reader = std::make_shared<FakeReader>();
            // The order matters here: the delegate is made and shared first, then the window and
            // its menu are built, and only then does launching run, with everything it wires up in
            // place.
            app = std::make_unique<shell::AppDelegate>(coordinator);
            AppDelegate::setShared(app.get());
            controller = std::make_shared<shell::MainWindowController>(coordinator, Pane{sidebar, new QWidget}, Pane{list, new QWidget},
                                                                      Pane{reader, new QWidget});
            controller->windowDidLoad();
            app->buildMainMenu(controller->windowView());
            // Read just before launching, so the launch test can ask for exactly one more start
            // whatever count earlier tests left in the shared reporter.
            crashStarts = CrashReporter::shared().startCalls;
            app->applicationWillFinishLaunching();
            // Nobody is signed in, so the launch screen came up; the tests act as after sign-in.
            coordinator->setIsPresentingOnboarding(false);
            // Background runs wait for the first counters, which the main thread hears of
            // only after this block.
            EXPECT_TRUE(VIZidivuviv::OperationsManager::shared().isSuspended());
        });
        advance(0.3);
        // Tests that add a task rely on the manager running by now; while it is suspended, a sync
        // they wake would not start. The wait is outside the block above so that the main thread
        // is free to lift the suspension.
        ASSERT_TRUE(test::waitUntil([&] { return !VIZidivuviv::OperationsManager::shared().isSuspended(); }));
    }
    void TearDown() override {
        onMain([&] {
            // The URL handler is shared and outlives this fixture, so what launch registered in it
            // is dropped while the delegate and the controller still exist.
            HVURLHandler::shared().registeredActions = {};
            HVURLHandler::shared().specialSchemeHandlers.clear();
            // The shared pointer goes back to the base fixture's delegate before app is destroyed;
            // otherwise it would point at a deleted object during the rest of the teardown.
            AppDelegate::setShared(&delegate);
            app.reset();
            controller.reset();
        });
        CoordinatorTest::TearDown();
    }

    // Runs the delegate's own validation for the command at the moment of the call, so a change to
    // a pane, a key or the window shows up without opening a menu first.
    bool enabled(const std::string& identifier) {
        return onMain([&] { return app->validateMenuItem(app->command(identifier)); });
    }
    // Puts article 34 in the reader with its full-text mark set as asked. The metadata is created
    // first if there is none, since the mark is stored on it, and the mark is written before the
    // reader gets the article.
    void showArticle(bool withFulltext) {
        onMain([&] {
            auto view = store->viewContext();
            auto article = Plinth::ArticlesStore::shared().findArticle("34", false, *view);
            ASSERT_TRUE(article);
            article->setupMetadataIfNil(*view);
            article->metadata()->setFulltext(withFulltext);
            reader->setRepresentedObject(article);
        });
    }

    std::shared_ptr<FakeSidebar> sidebar;
    std::shared_ptr<FakeList> list;
    std::shared_ptr<FakeReader> reader;
    std::unique_ptr<shell::AppDelegate> app;
    std::shared_ptr<shell::MainWindowController> controller;
    int crashStarts = 0;
};

} // namespace

TEST_F(ShellAppTest, LaunchWiresTheApplicationInOrder) {
    onMain([&] {
        EXPECT_EQ(CrashReporter::shared().startCalls, crashStarts + 1);
        EXPECT_FALSE(app->DEBUG_MENU->isVisible());
        EXPECT_FALSE(app->DEBUG_MENU->isEnabled());
        EXPECT_FALSE(app->checkForUpdatesMenuItem->isVisible());  // no update service here
        EXPECT_TRUE(Keys::plainBool(Keys::applicationShowExceptions));
        EXPECT_TRUE(Keys::plainBool(Keys::applicationCrashOnExceptions));
        std::vector<std::string> names;
        // The names are compared as a vector, so an action added, dropped or registered in another
        // order fails the test.
        for (const auto& action : HVURLHandler::shared().registeredActions.actions()) names.push_back(action.name);
        EXPECT_EQ(names, (std::vector<std::string>{"addFeed", "auth", "feed", "smartFolder", "article", "appleIDAuth"}));
        EXPECT_EQ(HVURLHandler::shared().specialSchemeHandlers.size(), 3u);
        // The cast brings both pointers to the same base type; the comparison is then of identity,
        // that the coordinator holds this controller's split view and not merely one like it.
        EXPECT_EQ(coordinator->splitVC(), std::static_pointer_cast<ViewController>(controller->splitViewController()));
        EXPECT_EQ(app->mainWindow(), controller);
        EXPECT_EQ(controller->windowView()->minimumSize(), QSize(817, 640));
    });
    // Registration finishes after launch returns, so it is polled from outside the main-thread
    // block, which would otherwise keep the main thread from getting to it.
    EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->isRegisteredForNotifications; }); }));

    // A second window controller does not replace the first.
    onMain([&] {
        auto second = std::make_shared<shell::MainWindowController>(coordinator);
        second->windowDidLoad();
        EXPECT_EQ(app->mainWindow(), controller);
    });
}

TEST_F(ShellAppTest, WhileOnboardingOnlyHelpLogsAndSupportAreEnabled) {
    // Onboarding is what the test turns on by itself: the fake list still allows navigation, so
    // goToNextArticle: can only be refused because of the onboarding state.
    onMain([&] { coordinator->setIsPresentingOnboarding(true); });
    for (const char* id : {"didClickNewWindow:", "redownloadArticle:", "goToNextArticle:", "refresh:", "setUnreadDescSorting:"})
        EXPECT_FALSE(enabled(id)) << id;
    for (const char* id : {"showLogs:", "contactSupport:", "showHelp:"}) EXPECT_TRUE(enabled(id)) << id;
    onMain([&] {
        // The sorting items take their states when the menu is about to be shown, so the update
        // has to be called before they are read.
        app->menuNeedsUpdate(app->sortingMenu);
        for (auto* action : app->sortingMenu->actions()) EXPECT_FALSE(action->isEnabled());
        coordinator->setIsPresentingOnboarding(false);
    });
}

TEST_F(ShellAppTest, ItemsFollowTheWindowTheListAndTheShownArticle) {
    // New Window is offered only while the main window is hidden, so the same command is checked
    // on both sides of a show and a hide.
    onMain([&] { controller->windowView()->show(); });
    EXPECT_FALSE(enabled("didClickNewWindow:"));
    onMain([&] { controller->windowView()->hide(); });
    EXPECT_TRUE(enabled("didClickNewWindow:"));

    EXPECT_TRUE(enabled("goToBookmarks:"));
    Keys::hideBookmarks().setValue(true);
    EXPECT_FALSE(enabled("goToBookmarks:"));
    // The commands are called directly, past validation. With bookmarks hidden there are two fixed
    // nodes, and three calls leave two selections, 0 and 1: the bookmarks command selects nothing
    // instead of an index out of range.
    onMain([&] {
        app->goToBookmarks();
        app->goToUnread();
        app->goToToday();
    });
    EXPECT_EQ(sidebar->selected, (std::vector<std::size_t>{0, 1}));
    Keys::hideBookmarks().reset();

    list->canNavigate = false;
    EXPECT_FALSE(enabled("goToNextArticle:"));
    list->canNavigate = true;
    EXPECT_TRUE(enabled("goToPrevArticle:"));

    // With no article shown, all four article commands are off. After that the full-text mark
    // decides between two of them: unmarked allows getting and refuses removing, marked the
    // reverse, and downloading again does not depend on it.
    for (const char* id : {"redownloadArticle:", "getFullTextArticle:", "removeFullTextArticle:", "closeArticle:"})
        EXPECT_FALSE(enabled(id)) << id;
    showArticle(false);
    EXPECT_TRUE(enabled("redownloadArticle:"));
    EXPECT_TRUE(enabled("getFullTextArticle:"));
    EXPECT_FALSE(enabled("removeFullTextArticle:"));
    showArticle(true);
    EXPECT_FALSE(enabled("getFullTextArticle:"));
    EXPECT_TRUE(enabled("removeFullTextArticle:"));
    // While the reader fetches or removes the full text, neither command can start again.
    reader->changingContent = true;
    EXPECT_FALSE(enabled("removeFullTextArticle:"));
    showArticle(false);
    EXPECT_FALSE(enabled("getFullTextArticle:"));
    EXPECT_TRUE(enabled("redownloadArticle:"));
    reader->changingContent = false;

    // Closing has to act on two panes: the reader loses its article, and the list is told once to
    // drop its selection.
    onMain([&] {
        app->closeArticle();
        EXPECT_FALSE(reader->representedObject());
    });
    EXPECT_EQ(list->deselected, 1);
}

TEST_F(ShellAppTest, TheArticleMenuKeepsOneShareItem) {
    showArticle(false);
    onMain([&] {
        auto* menu = app->articlesMenu.data();
        // The size before any update is the baseline. Each update replaces the share item of the
        // one before, so two updates add one item, not two.
        const int before = menu->actions().size();
        app->menuNeedsUpdate(menu);
        app->menuNeedsUpdate(menu);
        EXPECT_EQ(menu->actions().size(), before + 1);
        EXPECT_TRUE(menu->actions().last()->menu());
        // The submenus replaced go too, not only their items.
        for (int i = 0; i < 5; ++i) app->menuNeedsUpdate(menu);
        // Objects given to deleteLater() go only when their deferred-delete events are handled,
        // and this block does not return to the event loop. Sending the events here lets the count
        // show that seven updates leave one submenu.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
        // Without an article the item stays in the menu, so the size is still the baseline plus
        // one.
        reader->setRepresentedObject(nullptr);
        app->menuNeedsUpdate(menu);
        EXPECT_EQ(menu->actions().size(), before + 1);
    });
}

// The unread flag of the list picks which of two keys a sort command writes, and the menu and the
// toolbar both have to follow it.
TEST_F(ShellAppTest, SortCommandsWriteTheKeyOfTheShownListAndDisableByTag) {
    list->unread = true;
    // Called directly, so it writes an order whose menu item the Unread list disables. Only the
    // Unread key changes; the other still reads allLatestFirst.
    onMain([&] { app->setAllAscSorting(); });
    EXPECT_EQ(Keys::unreadFeedSorting().value(), FeedSorting::allOldestFirst);
    EXPECT_EQ(Keys::feedSorting().value(), FeedSorting::allLatestFirst);
    onMain([&] {
        app->menuNeedsUpdate(app->sortingMenu);
        std::vector<bool> states;
        for (auto* action : app->sortingMenu->actions()) states.push_back(action->isEnabled());
        // The Unread list leaves the first two orders usable and refuses the last two, among them
        // the fourth, allOldestFirst, although it was just written.
        EXPECT_EQ(states, (std::vector<bool>{true, true, false, false}));

        auto* toolbar = controller->toolbarDelegate();
        toolbar->menuNeedsUpdate(toolbar->sortingMenu());
        states.clear();
        // An order counts as offered only if its item is both enabled and visible, so the toolbar
        // may hide an item or disable it and the expected pattern is the same.
        for (auto* action : toolbar->sortingMenu()->actions()) states.push_back(action->isEnabled() && action->isVisible());
        EXPECT_EQ(states, (std::vector<bool>{true, true, false, false}));
        // Picking in the toolbar writes the Unread key too.
        toolbar->didChangeSorting(toolbar->sortingMenu()->actions()[0]);
    });
    EXPECT_EQ(Keys::unreadFeedSorting().value(), FeedSorting::unreadLatestFirst);
    // The menu checks the order in force for the shown list, and only that one.
    auto checked = [&] {
        // Returns one flag per item after a fresh update. Comparing the whole vector proves both
        // that the right item is checked and that the others are not: picking the first gives
        // true, false, false, false.
        return onMain([&] {
            app->menuNeedsUpdate(app->sortingMenu);
            std::vector<bool> out;
            for (auto* action : app->sortingMenu->actions()) out.push_back(action->isCheckable() && action->isChecked());
            return out;
        });
    };
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false, false}));

    list->unread = false;
    onMain([&] {
        app->setAllAscSorting();
        app->menuNeedsUpdate(app->sortingMenu);
        for (auto* action : app->sortingMenu->actions()) EXPECT_TRUE(action->isEnabled());
    });
    EXPECT_EQ(Keys::feedSorting().value(), FeedSorting::allOldestFirst);
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, false, true}));
    Keys::feedSorting().reset();
    Keys::unreadFeedSorting().reset();
}

TEST_F(ShellAppTest, ToolbarItemsFollowTheReader) {
    onMain([&] {
        // Item states are brought up to date by validateToolbar(), so it is called again after the
        // article is shown and before anything is read.
        controller->validateToolbar();
        auto* toolbar = controller->toolbarDelegate();
        for (const char* id : {"main.read", "main.bookmark", "main.browser", "main.share"})
            EXPECT_FALSE(toolbar->item(id)->isEnabled()) << id;
        EXPECT_TRUE(toolbar->item("main.new")->isEnabled());
        EXPECT_TRUE(toolbar->item("toggleSidebar")->isEnabled());
    });
    showArticle(false);
    onMain([&] {
        controller->validateToolbar();
        auto* toolbar = controller->toolbarDelegate();
        EXPECT_TRUE(toolbar->item("main.read")->isEnabled());
        EXPECT_EQ(toolbar->item("main.read")->toolTip(), "Mark as Unread");  // article 34 is read
        EXPECT_EQ(toolbar->item("main.bookmark")->toolTip(), "Mark as Bookmarked");
        EXPECT_TRUE(toolbar->item("main.browser")->isEnabled());
        // Still disabled with an article shown, because the fake reader refuses this identifier:
        // the pane's answer decides, not the mere presence of an article.
        EXPECT_FALSE(toolbar->item("main.headings")->isEnabled());
        controller->markUnread();
        EXPECT_EQ(reader->toggledRead, 1);
    });
}

// The toolbar's left group (+, sidebar, sort, mark all) stands over the pane it belongs to
// after every toggle of the sidebar, from the menu, the toolbar or the shortcut alike.
TEST_F(ShellAppTest, TheToolbarsLeftGroupFollowsTheSidebarAtEveryToggle) {
    onMain([&] {
        auto* window = controller->windowView();
        window->resize(1400, 880);
        window->show();
        // The shortcut way sends a key press, and Qt matches window shortcuts only in the active
        // window, hence the activation and the wait for it.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* toolbar = controller->toolbarDelegate();
        auto* split = controller->splitViewController().get();
        QAction* menuItem = nullptr;
        for (auto* action : window->menuBar()->findChildren<QAction*>())
            if (action->shortcut() == QKeySequence("Ctrl+Alt+S")) menuItem = action;
        ASSERT_TRUE(menuItem);
        // Each way is used twice in a row, so it both hides and shows the sidebar whichever state
        // it finds.
        const std::vector<std::pair<const char*, std::function<void()>>> ways = {
            {"menu", [&] { menuItem->trigger(); }},
            {"toolbar", [&] { toolbar->item("toggleSidebar")->trigger(); }},
            {"shortcut", [&] { QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier); }},
        };
        // Positions are mapped to the window, since toolbar widgets and split panes have different
        // parents and their own x values cannot be compared.
        auto left = [&](const char* item) { return toolbar->itemWidget(item)->mapTo(window, QPoint()).x(); };
        for (const auto& [way, toggle] : ways)
            for (int round = 0; round < 2; ++round) {
                const bool wasHidden = split->isSidebarCollapsed();
                toggle();
                // Lets the layout work queued by the toggle happen before positions are measured.
                QCoreApplication::processEvents();
                ASSERT_NE(split->isSidebarCollapsed(), wasHidden) << way;
                const int list = split->paneView(1)->mapTo(window, QPoint()).x();
                const int newRight = left("main.new") + toolbar->itemWidget("main.new")->width();
                if (split->isSidebarCollapsed()) {
                    EXPECT_LT(left("main.new"), 30) << way << ": the group stands at the window's left edge";
                } else {
                    EXPECT_GE(list, SplitViewController::sidebarMinimum) << way;
                    // The list's left edge marks where the sidebar ends. With the list at 300, the
                    // + button must end between 288 and 312, and the sidebar button must start
                    // between 300 and 312.
                    EXPECT_LE(std::abs(newRight - list), 12) << way << ": + ends at the sidebar's edge, " << newRight << " vs " << list;
                    EXPECT_GE(left("toggleSidebar"), list) << way << ": the rest of the group starts over the list";
                    EXPECT_LE(left("toggleSidebar") - list, 12) << way;
                }
            }
    });
}

TEST_F(ShellAppTest, RefreshWakesTheSyncAndDuringARunQueuesOneMore) {
    onMain([&] { app->refresh(); });  // no task: nothing
    auto sync = std::make_shared<LongTask>();
    // A wakeup in the distant future keeps the task from starting by itself, so every run that
    // follows comes from a refresh.
    sync->setNextWakeup(VIZidivuviv::distantFuture());
    VIZidivuviv::OperationsManager::shared().add(sync);
    advance(0.1);
    EXPECT_EQ(sync->runs, 0);
    onMain([&] { app->refresh(); });
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return sync->runs == 1 && sync->isTaskRunning(); }));
    // Pressed three times during the run: one more run once it ends, and only one.
    for (int i = 0; i < 3; ++i) onMain([&] { app->refresh(); });
    // A refresh during a run only brings the next wakeup forward to now. Three of them set the
    // same single time, which is why one further run follows and not three.
    EXPECT_LE(sync->nextWakeup(), sync->now());
    sync->unblock();
    advance(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return sync->runs == 2 && sync->isTaskRunning(); }));
    // Starting the second run used up the wakeup, so nothing more is queued.
    EXPECT_EQ(sync->nextWakeup(), VIZidivuviv::distantFuture());

    // Sleep notes the running task and suspends; waking resumes and wakes the sync.
    onMain([&] { app->willSleep(); });
    EXPECT_TRUE(VIZidivuviv::OperationsManager::shared().isSuspended());
    onMain([&] { app->didWakeup(); });
    EXPECT_FALSE(VIZidivuviv::OperationsManager::shared().isSuspended());
    EXPECT_NE(sync->nextWakeup(), VIZidivuviv::distantFuture());
    // The second run has been blocked since before the sleep; it is released so that it can end.
    sync->unblock();
}

TEST_F(ShellAppTest, ResyncsEmptyTheStoreWakeTheSyncAndReloadTheSidebarASecondLater) {
    auto sync = std::make_shared<NamedTask>("Sync");
    sync->setNextWakeup(VIZidivuviv::distantFuture());
    VIZidivuviv::OperationsManager::shared().add(sync);
    // Counts through a new temporary context each time, so the number comes from the store and not
    // from objects a longer-lived context still holds.
    auto rows = [&](const char* entity) {
        auto ctx = store->temporaryContext("count", false);
        return ctx->performAndWait([&] { return ctx->count(Plinth::FetchRequestBase(entity)); });
    };
    const auto wakeIn = [&] {
        return std::chrono::duration<double>(sync->nextWakeup() - VIZidivuviv::Clock::shared()->date()).count();
    };

    onMain([&] { app->refreshFeeds(); });
    // The resync works in the background, and the wakeup leaving the distant future is the sign
    // that it has got as far as asking for a sync. The counts are read only after that.
    ASSERT_TRUE(test::waitUntil([&] { return !VIZidivuviv::isDistantFuture(sync->nextWakeup()); }));
    EXPECT_EQ(rows("FeedMO"), 0);
    EXPECT_EQ(rows("Article"), 1) << "a feed resync keeps the articles";
    EXPECT_NEAR(wakeIn(), 1.0, 0.01);
    // 0.9 seconds is just short of the delay and must show no reload; the next 0.1 completes the
    // second and must show exactly one.
    advance(0.9);
    EXPECT_EQ(sidebar->reloads, 0);
    advance(0.1);
    EXPECT_EQ(sidebar->reloads, 1);

    ASSERT_TRUE(test::waitUntil([&] { return sync->runs == 1; }));
    onMain([&] { app->refreshAll(); });
    // The full resync asks for a sync at once, without moving the clock.
    ASSERT_TRUE(test::waitUntil([&] { return sync->runs == 2; }));
    EXPECT_EQ(rows("Article"), 0);
    advance(1.0);
    EXPECT_EQ(sidebar->reloads, 2);
}

TEST_F(ShellAppTest, SupportMailCarriesItsFilesFromAPrivateFolderAndNoAccountUUID) {
    auto composer = std::make_shared<InMemoryMailComposer>();
    MailComposer::setShared(composer);
    onMain([&] { app->contactSupport(); });
    ASSERT_EQ(composer->composed.size(), 1u);
    const auto& mail = composer->composed[0];
    EXPECT_EQ(mail.subject, "Mornex Support");
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{app->supportAddress}));
    ASSERT_FALSE(mail.attachments.empty());
    EXPECT_EQ(mail.attachments[0].filename(), "debugInfo.txt");
    const auto folder = mail.attachments[0].parent_path();
    // The mask keeps only the permission bits, which must equal owner_all: full access for the
    // owner and none for group or others.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::ifstream in(mail.attachments[0]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the model line.
    EXPECT_EQ(text.rfind("Model: ", 0), 0u);
    EXPECT_EQ(text.find("known-uuid"), std::string::npos);
    ASSERT_EQ(mail.attachments.size(), 2u);
    EXPECT_EQ(mail.attachments[1], folder / "logs.zip");
    EXPECT_GT(std::filesystem::file_size(mail.attachments[1]), 0u);

    // With a composer that takes no attachments, the mail is still composed, but without files and
    // with a longer subject.
    composer->attachments = false;
    onMain([&] { app->contactSupport(); });
    ASSERT_EQ(composer->composed.size(), 2u);
    EXPECT_EQ(composer->composed[1].subject, "Mornex Support: 0");
    EXPECT_TRUE(composer->composed[1].attachments.empty());
    // The link form has the space in the subject percent-encoded and, with nobody signed in,
    // (none) in place of a user id.
    EXPECT_EQ(onMain([&] { return app->supportFallbackLink(); }),
              "mailto:" + app->supportAddress + "?subject=Mornex%20Support&body=userID:(none)");
    MailComposer::setShared(nullptr);
}

// With no program for a link or a file, the commands that need one say so in the window
// instead of doing nothing.
TEST_F(ShellAppTest, CommandsThatNeedAnotherProgramSayWhenThereIsNone) {
    auto composer = std::make_shared<InMemoryMailComposer>();
    composer->available = false;
    MailComposer::setShared(composer);
    std::vector<QUrl> asked;
    // The opener is kept to be put back at the end. Its replacement refers to the local list of
    // URLs, so it must not stay installed after this test returns.
    const auto desktop = externalOpener();
    onMain([&] {
        controller->windowView()->show();
        externalOpener() = [&asked](const QUrl& url) {
            asked.push_back(url);
            return false;
        };
    });
    struct Case {
        const char* command;
        std::function<void()> run;
        std::string scheme, told;
    };
    // Each command is paired with the scheme of the URL it should try and the text the user should
    // then see. Support ends in a mailto link because the composer is marked unavailable.
    const std::vector<Case> cases = {
        {"Mornex Help", [&] { app->showHelp(); }, "https", "No application is set to open web links."},
        {"Show Logs", [&] { app->showLogs(); }, "file", "No application is set to open \u201cMornex.log\u201d."},
        {"Contact Support", [&] { app->contactSupport(); }, "mailto", "No application is set to write mail."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        asked.clear();
        const auto told = onMain([&] {
            c.run();
            QCoreApplication::processEvents();
            std::string text;
            // The message is read from a visible box under the main window, and the boxes are
            // deleted at once so that the next case cannot pick up this one's text.
            for (auto* box : controller->windowView()->findChildren<QMessageBox*>()) {
                if (box->isVisible()) text = box->text().toStdString();
                box->close();
                delete box;
            }
            return text;
        });
        // Exactly one URL means the command did try to open something, once, before it reported
        // that nothing could.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked.front().scheme().toStdString(), c.scheme);
        EXPECT_EQ(told, c.told);
    }
    onMain([&] { externalOpener() = desktop; });
    MailComposer::setShared(nullptr);
}
