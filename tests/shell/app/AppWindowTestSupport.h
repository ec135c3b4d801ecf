#pragma once

// The application as the program assembles it, every background task registered, over a
// store and a local sync service that hold a folder of three feeds and two feeds in no folder;
// driven from the test thread as a user drives it.

#include "app/articles/ArticleListTableView.h"
#include "app/articles/ArticleListVC.h"
#include "app/articles/ArticleRowDelegate.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStop.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/tasks/SyncTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/FeedIcon.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/Settings.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/WidgetCenter.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <future>
#include <map>
#include <sstream>

using namespace coordinator_test;

namespace app_window_test {

constexpr std::int64_t folderID = 9223372036854775000;
constexpr std::int64_t circuit = 9007199254740993, compiler = circuit + 1, kernel = circuit + 2;
constexpr std::int64_t aurora = circuit + 3, nordlicht = circuit + 4;

class SidebarAppTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // A folder of three feeds and two feeds in no folder, here and at the service alike,
        // so that a sync keeps them.
        const std::vector<std::pair<std::int64_t, std::string>> feeds = {
            {circuit, "Circuit Ledger"}, {compiler, "Compiler Weekly"}, {kernel, "The Kernel Desk"},
            {aurora, "Aurora Digest"}, {nordlicht, "Nordlicht — Überblick über die Woche"}};
        service->withState([&](test::ServiceState& s) {
            for (const auto& [id, title] : feeds)
                s.feeds.push_back({{"id", id}, {"title", title}, {"url", "https://feeds.example/" + std::to_string(id)}});
            s.folders.push_back({{"id", folderID}, {"title", "Systeme & Werkzeuge"}, {"feedIDs", {circuit, compiler, kernel}}});
        });
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
            auto folder = Plinth::FolderMO::from(
                {{"id", folderID}, {"title", "Systeme & Werkzeuge"}, {"feedIDs", {circuit, compiler, kernel}}}, ctx);
            for (const auto& [id, title] : feeds) {
                auto feed = Plinth::FeedMO::from({{"id", id}, {"title", title}, {"url", "https://feeds.example/" + std::to_string(id)}}, ctx);
                if (id != aurora && id != nordlicht) feed->setFolder(folder);
            }
        });
        SettingsStore::shared().removeValue("sidebar");
        SettingsStore::shared().removeValue(SplitViewController::autosaveName);
        // Favicons come through the image proxy, here the service.
        imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        installBackgroundTasks();
    }

    void TearDown() override {
        if (app) quit(false);
        BaseCoordinator::setOperationsSetup(nullptr);
        imageProxyBaseKey().reset();
        Plinth::feedIconProxyBaseKey().reset();
        WidgetCenter::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    // Articles (times in seconds) stored here and at the service alike, which writes its times
    // as text.
    void addArticlesHereAndAtService(const std::vector<json>& articles) {
        service->withState([&](test::ServiceState& s) {
            for (auto a : articles) {
                const auto created = static_cast<std::time_t>(a["created"].get<double>());
                char text[32];
                std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&created));
                a["created"] = text;
                s.articles.push_back(a);
                s.touchArticle(a["id"].get<std::int64_t>());
            }
        });
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            for (const auto& a : articles) Plinth::Article::from(a, ctx);
        });
    }

    // Assembles the application as the program does and waits for its window.
    void launch() {
        app = onMain([] { return shell::assembleApp(MacCoordinator::sharedPointer(), {}); });
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.3);
            return onMain([&] { return app->controller->windowView()->isVisible(); });
        }));
        onMain([&] {
            auto* window = app->controller->windowView();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        });
        settle();
    }

    // The program's quit: the window's state is kept when `saveWindow` (a quit from the menu; a
    // killed process keeps nothing), background work comes to rest, the window goes. The next
    // launch gets a task manager of its own, as a new process has.
    void quit(bool saveWindow) {
        if (saveWindow) onMain([&] { app->controller->saveWindowState(); });
        auto stopped = std::async(std::launch::async, [] { return shell::stopBackgroundWork(); });
        if (!test::waitUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            clock->advanceSeconds(10);
        EXPECT_TRUE(stopped.get());
        onMain([&] { app.reset(); });
        test::drainMainQueue();
        RARezeroridu::allowTransfers();
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
    }

    // Time passes for the debounced rebuilds and reloads.
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.3);
    }
    // The sync and the bookmark exchange it wakes at rest, no run due soon; the read task may
    // still wait for its request.
    void waitForRest() {
        auto sync = SyncTask::registered();
        auto bookmarks = VIZidivuviv::OperationsManager::shared().task("BookmarksTask");
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return !sync->isTaskRunning() && sync->nextWakeup() > sync->now() + std::chrono::minutes(1) &&
                   (!bookmarks || !bookmarks->isTaskRunning()) && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
        }));
        advance(1.5);  // the bookmark exchange a sync wakes
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return (!bookmarks || !bookmarks->isTaskRunning()) && !sync->isTaskRunning();
        }));
        settle();
    }

    SplitViewController& split() { return *app->controller->splitViewController(); }
    FeedVC* articleList() { return dynamic_cast<FeedVC*>(split().splitViewItems[1].get()); }
    // The sidebar hidden or shown, and the list's limits with it (main thread).
    void expectSidebarHidden(bool hidden) {
        auto* list = split().paneView(1);
        const int sidebar = hidden ? SplitViewController::sidebarMinimum : 0;
        EXPECT_EQ(split().isSidebarCollapsed(), hidden);
        EXPECT_EQ(list->minimumWidth(), sidebar + SplitViewController::listMinimum);
        EXPECT_EQ(list->maximumWidth(), sidebar + SplitViewController::listMaximum);
        EXPECT_GE(list->width(), list->minimumWidth());
    }
    SidebarOutlineView* outline() { return app->controller->windowView()->findChild<SidebarOutlineView*>(); }
    SidebarModel* model() { return qobject_cast<SidebarModel*>(outline()->model()); }

    // The sidebar's Delete on the feed's row, confirmed.
    void deleteFromSidebar(std::int64_t feedID) {
        onMain([&] {
            const auto index = row(SidebarNodeKind::feed, feedID);
            outline()->scrollTo(index);
            const QPoint at = outline()->visualRect(index).center();
            QTimer::singleShot(0, outline(), [view = outline(), at] { emit view->customContextMenuRequested(at); });
        });
        QPointer<QMenu> menu;
        ASSERT_TRUE(test::waitUntil([&] { return (menu = onMain([] { return QPointer<QMenu>(qobject_cast<QMenu*>(QApplication::activePopupWidget())); })); }));
        onMain([&] {
            for (auto* action : menu->actions())
                if (action->text().remove('&') == "Delete") {
                    QTimer::singleShot(0, menu, [menu, action] {
                        menu->close();
                        action->trigger();
                    });
                    return;
                }
            ADD_FAILURE() << "no Delete in the feed's menu";
        });
        QPointer<QMessageBox> box;
        ASSERT_TRUE(test::waitUntil([&] {
            return (box = onMain([] {
                for (auto* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return QPointer<QMessageBox>(b);
                return QPointer<QMessageBox>();
            }));
        }));
        onMain([&] {
            for (auto* button : box->buttons())
                if (button->text().remove('&') == "Delete") return QTimer::singleShot(0, button, [button] { button->click(); });
            ADD_FAILURE() << "no Delete button in " << box->text().toStdString();
        });
    }
    // The outline's row of the node with that identity (main thread).
    QModelIndex row(SidebarNodeKind kind, std::int64_t id, const QModelIndex& parent = {}) {
        for (int r = 0; r < model()->rowCount(parent); ++r) {
            auto index = model()->index(r, 0, parent);
            auto* node = model()->nodeAt(index);
            if (node->kind == kind && node->id == id) return index;
            if (auto found = row(kind, id, index); found.isValid()) return found;
        }
        return {};
    }
    std::vector<std::string> titlesUnder(const QModelIndex& parent) {
        std::vector<std::string> out;
        for (int r = 0; r < model()->rowCount(parent); ++r) out.push_back(model()->nodeAt(model()->index(r, 0, parent))->title);
        return out;
    }
    void click(const QModelIndex& index) {
        outline()->scrollTo(index);
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(index).center());
    }

    std::unique_ptr<shell::AssembledApp> app;
};

} // namespace app_window_test
