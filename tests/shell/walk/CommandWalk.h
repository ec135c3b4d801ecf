#pragma once

// The application as the program assembles it, driven from the test thread as a user drives it,
// and what the command walk measures: the main thread's latency and the store's counts.

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListTableView.h"
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/reader/ArticleController.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppStop.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/feedinfo/FeedInfoController.h"
#include "app/sheets/folder/NewFolderView.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/tasks/SyncTask.h"
#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/Cells.h"
#include "app/tasks/TaskRegistration.h"
#include "app/tasks/WidgetManager.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/Managed.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/Settings.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/Keychain.h"
#include "platform/system/MailComposer.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/UserNotificationCenter.h"
#include "platform/system/WidgetCenter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"
#include "tests/shell/walk/WalkStore.h"
#include "tests/shell/walk/WalkWidgets.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>

namespace walk_test {


using namespace mornex;
namespace fs = std::filesystem;

class Walk : public WalkStore {
public:
    Walk() {
        clock_ = std::make_shared<VIZidivuviv::ManualClock>();
        VIZidivuviv::Clock::setShared(clock_);
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock_));
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        UserNotificationCenter::setShared(std::make_shared<InMemoryNotificationCenter>());
        RemoteNotifications::setShared(std::make_shared<InMemoryRemoteNotifications>());
        DeviceCheck::setCurrent(std::make_shared<UnavailableDeviceCheck>());
        MailComposer::setShared(mail);
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());

        test::LocalSyncService::Options options;
        options.fixtures = test::LocalSyncService::sampleFixtures();
        service = std::make_unique<test::LocalSyncService>(options);
        // The sample's newest article an hour old: the store reads by the real date, and
        // articles past two weeks arrive read.
        service->withState([](test::ServiceState& s) { test::moveSampleDates(s, static_cast<std::int64_t>(std::time(nullptr))); });
        // And one article dated tomorrow (a site's clock ahead): Today holds it once that day came.
        service->withState([](test::ServiceState& s) {
            auto a = s.articles.front();
            const auto at = static_cast<std::time_t>(
                Plinth::startOfNextDay(Plinth::Date{static_cast<double>(std::time(nullptr))}).secondsSince1970 + 9 * 3600);
            char text[32];
            std::tm utc{};
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&at, &utc));
            a["id"] = kTomorrowsArticle;
            a["guid"] = "walk-" + std::to_string(kTomorrowsArticle);
            a["title"] = "Schon morgen — 明日の記事, vorab erschienen: eine lange Vorschau auf das, was der Tag bringen wird";
            a["url"] = "https://quietcompiler.example.org/" + std::to_string(kTomorrowsArticle) + "/schon-morgen";
            a["created"] = a["modified"] = text;
            a["read"] = false;
            a["bookmarked"] = false;
            s.articles.push_back(a);
            s.touchArticle(kTomorrowsArticle);
        });
        // The date the store's day rules read: the real one, moved on by a row that passes midnight.
        Plinth::ArticlesStore::shared().setClock([shift = wallShift_] {
            const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            return Plinth::Date{now + shift->load()};
        });
        service->start();
        setenv("MORNEX_SERVICE_URL", service->baseURL().c_str(), 1);
        FeedsManager::replaceShared(FeedsManager::create());
        imageProxyBaseKey().setValue(service->baseURL() + "/proxy");

        Plinth::installMornexModel();
        store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), dataDirectory() / "Mornex.sqlite");
        Plinth::PersistenceController::setShared(store);
        onMain([&] {
            for (const char* scheme : {"http", "https", "mailto", "file"})
                QDesktopServices::setUrlHandler(scheme, &links, "open");
            WidgetManager::shared().setVisibilityProvider([] { return true; });
        });
        installBackgroundTasks();
        app = onMain([] { return shell::assembleApp(MacCoordinator::sharedPointer(), {}); });
        coordinator = app->coordinator;
        controller = app->controller;
        onMain([&] {
            if (auto* reader = readerController()) reader->openURL = [this](const std::string& url) { links.opened.push_back(url); };
            controller->openURL = [this](const std::string& url) { HVURLHandler::shared().handle(url); };
        });
    }

    void signIn() {
        auto sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        const auto uuid = service->withState([](test::ServiceState& s) { return s.users.at(0)["uuid"].get<std::string>(); });
        onMain([&] {
            coordinator->processUUID(uuid, false, [c = coordinator](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
                if (error) return;
                c->setupUser(user, false);
                // What the onboarding does when it closes after a sign-in.
                c->showMainScene();
            });
        });
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.2);
            return onMain([&] { return coordinator->lastUpdated().has_value() && coordinator->feeds().size() == 10; }) &&
                   !sync->isTaskRunning();
        }));
        settle();
    }

    // Time passes (timers fire) and what is handed to the main thread runs.
    void advance(double seconds) {
        test::drainMainQueue();
        clock_->advanceSeconds(seconds);
        test::drainMainQueue();
    }
    // One second of the clock: debounced lists and coalesced recounts have run.
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.25);
    }

    // --- Driving ---

    QMainWindow* window() { return controller->windowView(); }
    SidebarOutlineView* outline() { return window()->findChild<SidebarOutlineView*>(); }
    ArticleListTableView* table() { return window()->findChild<ArticleListTableView*>(); }
    ArticleController* readerController() {
        auto split = controller->splitViewController();
        for (const auto& item : split->splitViewItems)
            if (auto reader = std::dynamic_pointer_cast<ArticleController>(item)) return reader.get();
        return nullptr;
    }
    ArticleListVC* listController() {
        auto split = controller->splitViewController();
        for (const auto& item : split->splitViewItems)
            if (auto list = std::dynamic_pointer_cast<ArticleListVC>(item)) return list.get();
        return nullptr;
    }

    // A command of the menu bar, validated as its menu opens; it must be enabled. Triggered
    // from the event loop, so a dialog it runs leaves the walk free to answer it.
    // A state the previous command left may still be reaching the window (a loaded machine):
    // the menu is opened again until the item is enabled, or time runs out.
    void menu(const QString& path) {
        QAction* action = nullptr;
        auto open = [&] {
            action = onMain([&]() -> QAction* {
                auto top = path.section('>', 0, 0);
                auto* bar = window()->menuBar();
                auto* entry = actionIn(bar->actions(), top);
                if (!entry || !entry->menu()) return nullptr;
                emit entry->menu()->aboutToShow();
                return actionAt(entry->menu()->actions(), path.section('>', 1));
            });
            return action && onMain([&] { return action->isEnabled() && action->isVisible(); });
        };
        if (!open()) eventually(open);
        ASSERT_TRUE(action) << "no menu item " << path.toStdString();
        ASSERT_TRUE(onMain([&] { return action->isEnabled() && action->isVisible(); })) << path.toStdString() << " is disabled";
        trigger(action);
    }

    // A toolbar item, enabled as the window shows it (nothing asks it to validate first): a
    // state the last change left may take its debounced turn to reach it.
    void toolbar(const std::string& identifier) {
        auto* action = onMain([&] { return controller->toolbarDelegate()->item(identifier); });
        ASSERT_TRUE(action) << "no toolbar item " << identifier;
        ASSERT_TRUE(eventually([&] { return onMain([&] { return action->isEnabled(); }); })) << identifier << " is disabled";
        trigger(action);
    }

    void trigger(QAction* action) {
        onMain([&] { QTimer::singleShot(0, action, [action] { action->trigger(); }); });
        test::drainMainQueue();
    }

    QModelIndex sidebarRow(const QString& text) {
        auto* model = outline()->model();
        auto found = model->match(model->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchFixedString | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first();
    }

    void selectSidebar(const QString& text) {
        ASSERT_TRUE(onMain([&] {
            auto row = sidebarRow(text);
            if (!row.isValid()) return false;
            outline()->setCurrentIndex(row);
            return true;
        })) << "no sidebar row " << text.toStdString();
        settle();
        // The list holds the rows of the list selected, not those of the list before.
        ASSERT_TRUE(eventually([&] { return onMain([&] { return listController()->hasSnapshot() && !listController()->isProcessing(); }); }));
    }

    void selectArticle(int row) {
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return table()->model()->rowCount() > row; }); }));
        onMain([&] { table()->setCurrentIndex(table()->model()->index(row, 0)); });
        settle();
    }

    // Right-clicks the row and picks the item at `path` of the menu that opens.
    void context(QAbstractItemView* view, const QModelIndex& row, const QString& path) {
        ASSERT_TRUE(row.isValid()) << path.toStdString();
        onMain([&] {
            view->scrollTo(row);
            const QPoint at = view->visualRect(row).center();
            QTimer::singleShot(0, view, [view, at] { emit view->customContextMenuRequested(at); });
        });
        choose(path);
    }
    // Picks the item at `path` of the popup menu that comes up ("" picks its first item).
    void choose(const QString& path) {
        QPointer<QMenu> popup;
        ASSERT_TRUE(test::waitUntil([&] { return (popup = onMain([] { return QPointer<QMenu>(qobject_cast<QMenu*>(QApplication::activePopupWidget())); })); }))
            << "no menu for " << path.toStdString();
        auto* action = onMain([&] { return path.isEmpty() ? popup->actions().value(0) : actionAt(popup->actions(), path); });
        ASSERT_TRUE(action) << "no menu item " << path.toStdString();
        ASSERT_TRUE(onMain([&] { return action->isEnabled(); })) << path.toStdString() << " is disabled";
        onMain([&] {
            QTimer::singleShot(0, popup, [popup, action] {
                for (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget()); open;
                     open = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                    open->close();
                action->trigger();
            });
        });
        test::drainMainQueue();
    }
    void sidebarMenu(const QString& rowText, const QString& path) {
        auto row = onMain([&] { return sidebarRow(rowText); });
        context(outline(), row, path);
    }
    // The items the list's menu offers for a row (main thread).
    QList<QAction*> rowMenu(int rowNumber) {
        listController()->menuNeedsUpdate(rowNumber);
        return listController()->menu()->actions();
    }
    void listMenu(int rowNumber, const QString& path) {
        auto row = onMain([&] { return table()->model()->index(rowNumber, 0); });
        context(table(), row, path);
    }

    // Clicks the button labelled `button` of the message box that comes up.
    void answer(const QString& button) {
        QPointer<QMessageBox> box;
        ASSERT_TRUE(test::waitUntil([&] { return (box = onMain([] { return QPointer<QMessageBox>(shown<QMessageBox>()); })); }))
            << "no question to answer with " << button.toStdString();
        onMain([&] {
            for (auto* b : box->buttons())
                if (plain(b->text()) == button) return QTimer::singleShot(0, b, [b] { b->click(); });
            ADD_FAILURE() << "no button " << button.toStdString() << " in " << box->text().toStdString();
        });
        test::drainMainQueue();
    }

    // Waits for a command's effect while time passes (debounced lists follow the clock).
    bool eventually(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            advance(0.05);
            return done();
        });
    }
    bool sidebarHas(const QString& text) {
        return eventually([&] { return onMain([&] { return sidebarRow(text).isValid(); }); });
    }
    bool sidebarLacks(const QString& text) {
        return eventually([&] { return onMain([&] { return !sidebarRow(text).isValid(); }); });
    }
    // A feed of the sidebar with unread articles in the store, and its id.
    std::pair<QString, std::int64_t> feedWithUnread() {
        const auto counts = storeCounts();
        return onMain([&] {
            for (const auto& [feedID, unread] : counts.perFeed) {
                auto feed = coordinator->feed(feedID);
                if (unread == 0 || !feed) continue;
                const auto title = QString::fromStdString(feed->displayTitle());
                if (sidebarRow(title).isValid()) return std::pair(title, feedID);
            }
            return std::pair(QString(), std::int64_t(0));
        });
    }
    // A top-level window that comes up, other than those shown before.
    QPointer<QWidget> newWindow(const std::function<void()>& command) {
        auto before = onMain([] {
            std::set<QWidget*> shownNow;
            for (auto* top : QApplication::topLevelWidgets())
                if (top->isVisible()) shownNow.insert(top);
            return shownNow;
        });
        command();
        QPointer<QWidget> found;
        eventually([&] {
            return (found = onMain([&] {
                for (auto* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && !before.count(top) && !qobject_cast<QMenu*>(top)) return QPointer<QWidget>(top);
                return QPointer<QWidget>();
            }));
        });
        return found;
    }

    // Answers a message box when one comes up within a second of real time.
    void answerIfAsked(const QString& button) {
        if (test::waitUntil([&] { return onMain([] { return shown<QMessageBox>() != nullptr; }); }, std::chrono::milliseconds(1000)))
            answer(button);
    }

    // The text of the message box shown now ("" when none).
    static std::string shownMessage() {
        return onMain([] {
            auto* box = shown<QMessageBox>();
            return box ? (box->text() + " " + box->informativeText()).trimmed().toStdString() : std::string();
        });
    }
    // A message box comes up saying `text` (its first line); answered with OK.
    void expectMessage(const std::string& text) {
        std::string said;
        ASSERT_TRUE(test::waitUntil([&] { return !(said = shownMessage()).empty(); })) << "no message \"" << text << "\"";
        ASSERT_EQ(said.substr(0, text.size()), text) << said;
        answer("OK");
        ASSERT_TRUE(test::waitUntil([&] { return shownMessage().empty(); }));
    }

    // A sync woken by a command runs to its end (the clock moves meanwhile).
    void waitForSync() {
        const auto before = onMain([&] { return coordinator->lastUpdated(); });
        auto sync = SyncTask::registered();
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.5);
            return !sync->isTaskRunning() && onMain([&] { return coordinator->lastUpdated(); }) != before;
        }));
    }

    // `command` starts a sync, which runs to its end, and `changed` then holds. The clock
    // stays short of the run the refresh setting planned (one due soon runs first), so the
    // run seen is the command's own.
    void syncStartedBy(const std::function<void()>& command, const std::function<bool()>& changed) {
        auto sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        ASSERT_TRUE(eventually([&] { return !sync->isTaskRunning() && sync->nextWakeup() > sync->now() + std::chrono::minutes(1); }))
            << "the planned sync did not come to rest";
        const auto planned = sync->nextWakeup();
        auto lastUpdated = [&] { return onMain([&] { return coordinator->lastUpdated(); }); };
        const auto before = lastUpdated();
        command();
        const bool seen = test::waitUntil(
            [&] {
                if (sync->now() + std::chrono::seconds(1) < planned) advance(0.05);
                else test::drainMainQueue();
                return !sync->isTaskRunning() && lastUpdated() != before && changed();
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(sync->now() < planned) << "the clock reached the planned sync";
        ASSERT_TRUE(seen) << (lastUpdated() == before ? "no sync ran (the clock held short of the planned one)"
                                                      : "a sync ran, but without the command's change");
    }

    template <class T>
    QPointer<T> sheet() {
        QPointer<T> found;
        EXPECT_TRUE(test::waitUntil([&] { return (found = onMain([] { return QPointer<T>(shown<T>()); })); }));
        return found;
    }

    // A file dialog comes up; answered with `path`.
    void chooseFile(const fs::path& path) {
        QPointer<QFileDialog> dialog;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = onMain([] { return QPointer<QFileDialog>(shown<QFileDialog>()); })); }));
        onMain([&] {
            dialog->setDirectory(QString::fromStdString(path.parent_path().string()));
            dialog->selectFile(QString::fromStdString(path.filename().string()));
            // The name typed where a user types it: the dialog's own suggestion gives way.
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(path.filename().string()));
            QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog.data())->accept(); });
        });
        test::drainMainQueue();
    }

    void typeInto(QLineEdit* field, const QString& text) {
        onMain([&] {
            field->setFocus();
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            // Each character as a key event carrying its text (any script, as an input method gives it).
            for (const QChar c : text) {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(field, &press);
            }
        });
    }

    // --- Ending the application ---

    // Ends the process as the application does after its main loop: the stop, then the exit.
    // `begin` makes the loop end (the Quit command, a signal). The clock moves `clockTo` seconds
    // (by default into the last quarter of the stop's budget, where it cuts work that would
    // outlast it) and stands there.
    [[noreturn]] void quitBy(const std::function<void()>& begin, double clockTo = 1.7) {
        std::printf("WALK quit %s\n", test::testHome().c_str());
        std::fflush(stdout);
        onMain([] {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
                const bool rested = shell::stopBackgroundWork();
                std::printf("WALK stopped: %s\n", rested ? "rested" : "cut");
                shell::exitProcess(0);
            });
        });
        begin();
        double moved = 0;
        test::waitUntil([&] {
            if (moved < clockTo) clock_->advanceSeconds(0.1), moved += 0.1;
            return false;
        }, std::chrono::seconds(60));
        std::printf("WALK fail: the quit did not end the process\n");
        std::fflush(stdout);
        std::_Exit(3);
    }

    // What the sidebar and the title show against the store; empty when they agree.
    std::string countMismatch() {
        const auto c = storeCounts();
        return onMain([&] {
            std::ostringstream out;
            auto* model = outline()->model();
            std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    auto index = model->index(r, 0, parent);
                    auto* node = static_cast<SidebarModel*>(model)->nodeAt(index);
                    const auto shown = model->data(index, SidebarModel::CounterRole).toULongLong();
                    std::optional<std::uint64_t> expected;
                    const auto& rep = node ? node->representedObject : nullptr;
                    if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) {
                        auto it = c.perFeed.find(feed->feedID());
                        expected = it == c.perFeed.end() ? 0 : it->second;
                    } else if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) {
                        auto it = c.perFolder.find(folder->folderID());
                        expected = it == c.perFolder.end() ? 0 : it->second;
                    } else if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) {
                        if (auto it = c.perSmartFolder.find(smartKey(*smart)); it != c.perSmartFolder.end()) expected = it->second;
                    } else if (node) {
                        const auto text = model->data(index, Qt::DisplayRole).toString();
                        if (text == "Unread") expected = c.unread;
                        else if (text == "Today") expected = c.today;
                        else if (text == "Bookmarks") expected = c.bookmarks;
                    }
                    if (expected && *expected != shown)
                        out << "row \"" << model->data(index, Qt::DisplayRole).toString().toStdString() << "\" shows " << shown
                            << ", the store has " << *expected << "; ";
                    visit(index);
                }
            };
            visit({});
            if (!out.str().empty()) out << "(the coordinator's total: " << coordinator->totalUnread() << ") ";
            // The Unread list is shown (the checks select it): its rows and the title's count.
            if (!titleShows(c.unread))
                out << "the title \"" << window()->windowTitle().toStdString() << "\" misses the store's unread count " << c.unread << "; ";
            // A row read while shown stays (the article the reader shows among them).
            std::uint64_t rows = 0;
            auto* list = qobject_cast<ArticleListModel*>(table()->model());
            for (int r = 0; r < table()->model()->rowCount(); ++r) {
                const auto* row = list ? list->cachedRow(r) : nullptr;
                if (!row || !row->isRead) ++rows;
            }
            if (rows != c.unread) out << "the Unread list has " << rows << " unread rows, the store " << c.unread << " unread articles; ";
            return out.str();
        });
    }

    // The list shown now, as the window shows it, against the store: the title's count is the
    // list's, and its rows agree (listRowsMismatch). Empty when all agree.
    std::string shownListMismatch() {
        const auto c = storeCounts();
        const auto stored = storedArticleRows();
        return onMain([&] {
            std::ostringstream out;
            const ListObject list = listController()->representedObject();
            std::optional<std::uint64_t> expected;
            if (const auto* fixed = std::get_if<std::int64_t>(&list)) {
                if (*fixed == 1) expected = c.unread;
                else if (*fixed == 2) expected = c.today;
            } else if (const auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list); feed && *feed) {
                expected = c.perFeed.count((*feed)->feedID()) ? c.perFeed.at((*feed)->feedID()) : 0;
            } else if (const auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list); folder && *folder) {
                expected = c.perFolder.count((*folder)->folderID()) ? c.perFolder.at((*folder)->folderID()) : 0;
            } else if (const auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list); smart && *smart) {
                if (auto it = c.perSmartFolder.find(smartKey(**smart)); it != c.perSmartFolder.end()) expected = it->second;
            }
            if (expected && !titleShows(*expected))
                out << "the title \"" << window()->windowTitle().toStdString() << "\" misses the shown list's unread count " << *expected << "; ";
            out << listRowsMismatch(stored);
            return out.str();
        });
    }
    // The list's rows and selection against the store, at once: no row stands for an article
    // the store no longer holds, and the reader shows the selected row's article (or none,
    // with none selected). Empty when they agree.
    std::string listRowsMismatch() {
        const auto stored = storedArticleRows();
        return onMain([&] { return listRowsMismatch(stored); });
    }
    std::string listRowsMismatch(const std::set<std::int64_t>& stored) {
        std::ostringstream out;
        auto* model = listController()->model();
        std::size_t gone = 0;
        for (const auto& id : model->ids()) gone += stored.count(id.rowID()) == 0;
        if (gone != 0)
            out << "the list shows " << gone << " rows of articles the store no longer holds (" << model->rowCount() << " rows); ";
        // The selected row as the list reads it: the current one if selected, else the last.
        auto* selection = table()->selectionModel();
        int row = selection->isSelected(selection->currentIndex()) ? selection->currentIndex().row() : -1;
        if (row < 0)
            for (const auto& index : selection->selectedRows()) row = std::max(row, index.row());
        auto shownArticle = coordinator->shownArticle();
        const auto selectedID = row >= 0 ? std::optional(model->ids().at(static_cast<std::size_t>(row))) : std::nullopt;
        if (shownArticle && !stored.count(shownArticle->objectID().rowID()))
            out << "the reader shows an article the store no longer holds; ";
        else if (selectedID && (!shownArticle || shownArticle->objectID() != *selectedID))
            out << "the reader shows " << (shownArticle ? shownArticle->title().value_or("(untitled)") : "nothing")
                << ", not the selected row " << row << "; ";
        return out.str();
    }
    // Whether the window's title ends with the unread count `count` (none for 0; main thread).
    bool titleShows(std::uint64_t count) {
        const auto title = window()->windowTitle().toStdString();
        const std::string subtitle = count == 0 ? "" : std::to_string(count) + (count == 1 ? " unread article" : " unread articles");
        return subtitle.empty() ? title.find(" unread article") == std::string::npos
                                : title.size() >= subtitle.size() && title.compare(title.size() - subtitle.size(), subtitle.size(), subtitle) == 0;
    }

    // After a command: empty when all agree. The command's own work ends first (a sync it
    // woke, one about to start); from then on the counts must agree within `kCountBound` of
    // the clock: a later recount that would mend a wrong count never comes. The list the
    // command left is checked as it is shown, then Unread, shown anew, against the store.
    static constexpr double kCountBound = 1.5;
    std::string checkCounts() {
        auto sync = SyncTask::registered();
        if (!eventually([&] { return !sync->isTaskRunning() && sync->nextWakeup() > sync->now() + std::chrono::seconds(5); }))
            return "the sync did not come to rest";
        if (auto mismatch = agreeWithin(kCountBound, [&] { return shownListMismatch(); }); !mismatch.empty())
            return "the list shown after the command: " + mismatch;
        // Away and back: a list keeps the rows read while it was shown.
        for (const char* list : {"Go>Today", "Go>Unread"}) {
            menu(list);
            test::drainMainQueue();
        }
        return agreeWithin(kCountBound, [&] { return countMismatch(); });
    }
    // The clock moves `bound` seconds at most; real time passes meanwhile for the work on
    // other threads that those seconds started.
    // Once the counts were found wrong (countsKnownWrong), no wait goes past the clock's bound:
    // a fault that persists costs each later row that bound, not the loaded machine's margin.
    std::string agreeWithin(double bound, const std::function<std::string()>& mismatchNow) {
        std::string mismatch;
        holdsWithin(bound, [&] { return (mismatch = mismatchNow()).empty(); }, !countsKnownWrong);
        return mismatch;
    }
    bool countsKnownWrong = false;
    // Whether `done` holds once the clock has moved `bound` seconds at most. The clock runs at
    // most twice as fast as real time: on a loaded machine the work on other threads that its
    // seconds started (a recount, the pages of an added feed) still ends within them, and what
    // that work hands back to the clock (a debounced list) still has seconds left to run in.
    // `pastTheClock` false: no real time is waited once the clock has moved `bound`.
    bool holdsWithin(double bound, const std::function<bool()>& done, bool pastTheClock = true) {
        constexpr double kStep = 0.05;
        double moved = 0;
        auto stepped = std::chrono::steady_clock::now();
        bool held = false;
        test::waitUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            if (moved < bound && now - stepped >= std::chrono::duration<double>(kStep / 2)) {
                advance(kStep);
                moved += kStep;
                stepped = now;
            } else {
                test::drainMainQueue();
            }
            return (held = done()) || (!pastTheClock && moved >= bound);
        });
        return held;
    }

    // The service sends the article with a paragraph of `text` added at its end from now on.
    void rewriteOnService(const std::string& identifier, const std::string& text) {
        service->withState([&](test::ServiceState& s) {
            auto* a = s.article(std::stoll(identifier));
            ASSERT_TRUE(a && (*a)["content"].is_array()) << identifier;
            (*a)["content"].push_back({{"node", "paragraph"}, {"content", text}});
        });
    }

    // --- The window's state ---

    // The article the reader shows ("" when none).
    std::string shownIdentifier() {
        return onMain([&] {
            auto a = coordinator->shownArticle();
            return a ? a->identifier().value_or("") : std::string();
        });
    }
    ListObject shownList() {
        return onMain([&] { return listController()->representedObject(); });
    }
    std::optional<std::int64_t> shownFeedID() {
        auto list = shownList();
        auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list);
        return feed && *feed ? std::optional((*feed)->feedID()) : std::nullopt;
    }
    std::optional<std::int64_t> shownFixedList() {
        auto list = shownList();
        auto* fixed = std::get_if<std::int64_t>(&list);
        return fixed ? std::optional(*fixed) : std::nullopt;
    }
    // The byline of the list's first row as the list holds it (no row read again here).
    std::string firstBylineOnHand() {
        return onMain([&] {
            auto* model = qobject_cast<ArticleListModel*>(table()->model());
            const auto* row = model ? model->cachedRow(0) : nullptr;
            return row ? row->byline() : std::string();
        });
    }
    // The reader's header lines as laid out now.
    std::string readerHeader() {
        return onMain([&] {
            auto* view = window()->findChild<MornexArticleReader::ArticleView*>();
            auto* rows = view ? view->tableView() : nullptr;
            auto* header = rows ? dynamic_cast<MornexArticleReader::HeaderCell*>(rows->rowViewAtRow(0, false)) : nullptr;
            return header ? header->text().toStdString() : std::string();
        });
    }
    // The text of the reader's paragraphs as laid out now, one a line.
    std::string readerText() {
        return onMain([&] {
            auto* view = window()->findChild<MornexArticleReader::ArticleView*>();
            auto* rows = view ? view->tableView() : nullptr;
            std::string text;
            for (int r = 1; rows && r < rows->numberOfRows(); ++r)
                if (auto* paragraph = dynamic_cast<MornexArticleReader::ParagraphCell*>(rows->rowViewAtRow(r, true)))
                    text += paragraph->string().toStdString() + "\n";
            return text;
        });
    }
    bool expanded(const QString& row) {
        return onMain([&] { return outline()->isExpanded(sidebarRow(row)); });
    }
    // The list's rows as the list holds them, in order.
    std::vector<StoredArticle> listRows() {
        return onMain([&] {
            std::vector<StoredArticle> rows;
            for (int r = 0; r < table()->model()->rowCount(); ++r)
                if (auto found = listController()->articleForRow(r)) rows.push_back(described(*found->first));
            return rows;
        });
    }

    // The service takes the feed back by address or id once the user unsubscribed it.
    void offerAgain(std::int64_t feedID) {
        service->withState([&](test::ServiceState& s) {
            auto& catalog = s.extra["catalog"];
            if (!catalog.is_array()) catalog = nlohmann::json::array();
            for (const auto& f : s.feeds)
                if (f.value("id", std::int64_t(0)) == feedID) catalog.push_back(f);
        });
    }
    std::string feedTitle(std::int64_t feedID) {
        return onMain([&] {
            auto feed = coordinator->feed(feedID);
            return feed ? feed->displayTitle() : std::string();
        });
    }
    // Deletes the feed through its sidebar menu and waits until it has gone.
    void deleteThroughSidebar(std::int64_t feedID) {
        const auto title = QString::fromStdString(feedTitle(feedID));
        ASSERT_FALSE(title.isEmpty());
        const auto before = storedFeeds();
        sidebarMenu(title, "Delete");
        answer("Delete");
        ASSERT_TRUE(test::waitUntil([&] { return storedFeeds() == before - 1; }));
        EXPECT_EQ(rowsRightAfterDeleting({feedID}), "");
        ASSERT_TRUE(sidebarLacks(title));
        settle();
    }
    // Once the feeds' articles have left the store and the main thread has taken the news (no
    // time passes): what the list shows against the store.
    std::string rowsRightAfterDeleting(const std::vector<std::int64_t>& feedIDs) {
        if (!test::waitUntil([&] { return std::ranges::all_of(feedIDs, [&](std::int64_t id) { return storedArticles(id) == 0; }); }))
            return "the deleted feeds' articles stay in the store";
        test::drainMainQueue();
        const auto mismatch = listRowsMismatch();
        return mismatch.empty() ? mismatch : "right after the delete: " + mismatch;
    }
    // The feed of the sidebar with that title (0 for none).
    std::int64_t feedIDTitled(const std::string& title) {
        return onMain([&] {
            for (const auto& feed : coordinator->feeds())
                if (feed->displayTitle() == title) return feed->feedID();
            return std::int64_t(0);
        });
    }

    // The wall clock moved past midnight (the day rows), and back; the monotonic clock and its
    // timers stay put.
    void moveWallClock(double seconds) { *wallShift_ = wallShift_->load() + seconds; }
    static constexpr std::int64_t kTomorrowsArticle = 4611686018427390001;

    std::shared_ptr<std::atomic<double>> wallShift_ = std::make_shared<std::atomic<double>>(0);
    std::shared_ptr<VIZidivuviv::ManualClock> clock_;
    std::unique_ptr<test::LocalSyncService> service;
    std::unique_ptr<shell::AssembledApp> app;
    std::shared_ptr<MacCoordinator> coordinator;
    std::shared_ptr<shell::MainWindowController> controller;
    LinkRecorder links;
    std::shared_ptr<InMemoryMailComposer> mail = std::make_shared<InMemoryMailComposer>();
};

} // namespace walk_test
