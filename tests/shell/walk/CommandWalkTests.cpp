// The command walk: the application assembled as the program assembles it (every background
// task registered, the store in the test's home, the local sync service with the sample
// account, offscreen), signed in, then every command of the menus, context menus and toolbars
// given once in a state where it is enabled, each sheet it opens completed. After each command:
// the process lives, the main thread was never held for more than 250 ms, and the sidebar's
// counters and the window title equal the store's counts.
//
// A wait the main thread must not make ends the process. The walk therefore runs in a child
// process; when the child dies in a command, the parent notes the command and goes on with a
// fresh child from the next one, so one fault does not hide the others.

#include "app/articles/ArticleListTableView.h"
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/reader/ArticleController.h"
#include "app/shell/AppAssembly.h"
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
#include "app/tasks/TaskRegistration.h"
#include "app/tasks/WidgetManager.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/MornexModel.h"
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
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace mornex;
namespace fs = std::filesystem;

template <class F>
auto onMain(F&& fn) {
    return VIZidivuviv::runOnMainQueueWithoutDeadlocking(std::forward<F>(fn));
}

// How long the main thread keeps a posted event waiting: a watcher thread posts a beat, notes
// when it runs, and posts the next a few milliseconds later.
class MainLatencyProbe {
public:
    MainLatencyProbe() : thread_([this] { loop(); }) {}
    ~MainLatencyProbe() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->cv.notify_all();
        thread_.join();
    }
    // The longest wait since the last reset, a beat still waiting included.
    std::chrono::milliseconds worst() {
        std::lock_guard lock(state_->mutex);
        auto worst = state_->worst;
        if (state_->waiting) worst = std::max(worst, since(state_->sent));
        return worst;
    }
    void reset() {
        std::lock_guard lock(state_->mutex);
        state_->worst = {};
    }

private:
    using Clock = std::chrono::steady_clock;
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool stopping = false, waiting = false;
        Clock::time_point sent;
        std::chrono::milliseconds worst{};
    };
    static std::chrono::milliseconds since(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
    }
    void loop() {
        auto state = state_;
        std::unique_lock lock(state->mutex);
        while (!state->stopping) {
            state->sent = Clock::now();
            state->waiting = true;
            lock.unlock();
            VIZidivuviv::postToMain([state] {
                std::lock_guard l(state->mutex);
                state->worst = std::max(state->worst, since(state->sent));
                state->waiting = false;
                state->cv.notify_all();
            });
            lock.lock();
            state->cv.wait(lock, [&] { return !state->waiting || state->stopping; });
            // The beat's period, not a wait for the application.
            state->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->stopping; });
        }
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

// Links the application hands to the desktop (browser, mail, folders) are recorded instead.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

std::string smartKey(const Plinth::SmartFolderMO& folder) {
    return folder.uuid().value_or(folder.title().value_or(""));
}

QString plain(QString text) { return text.remove('&').trimmed(); }

QAction* actionIn(const QList<QAction*>& actions, const QString& text) {
    for (auto* a : actions)
        if (!a->isSeparator() && plain(a->text()) == text) return a;
    return nullptr;
}

// The action at `path` ("File>New Feed…", "Folder>Cooking") under `actions`.
QAction* actionAt(QList<QAction*> actions, const QString& path, QMenu** owner = nullptr) {
    QAction* found = nullptr;
    for (const auto& part : path.split('>')) {
        if (found) {
            if (!found->menu()) return nullptr;
            if (owner) *owner = found->menu();
            emit found->menu()->aboutToShow();
            actions = found->menu()->actions();
        }
        found = actionIn(actions, part);
        if (!found) return nullptr;
    }
    return found;
}

template <class T>
T* shown() {
    for (auto* w : QApplication::allWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

class Walk {
public:
    Walk() {
        clock_ = std::make_shared<VIZidivuviv::ManualClock>();
        VIZidivuviv::Clock::setShared(clock_);
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock_));
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        UserNotificationCenter::setShared(std::make_shared<InMemoryNotificationCenter>());
        RemoteNotifications::setShared(std::make_shared<InMemoryRemoteNotifications>());
        DeviceCheck::setCurrent(std::make_shared<UnavailableDeviceCheck>());
        MailComposer::setShared(std::make_shared<InMemoryMailComposer>());
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());

        test::LocalSyncService::Options options;
        options.fixtures = test::LocalSyncService::sampleFixtures();
        service = std::make_unique<test::LocalSyncService>(options);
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
    void menu(const QString& path) {
        auto* action = onMain([&]() -> QAction* {
            auto top = path.section('>', 0, 0);
            auto* bar = window()->menuBar();
            auto* entry = actionIn(bar->actions(), top);
            if (!entry || !entry->menu()) return nullptr;
            emit entry->menu()->aboutToShow();
            return actionAt(entry->menu()->actions(), path.section('>', 1));
        });
        ASSERT_TRUE(action) << "no menu item " << path.toStdString();
        ASSERT_TRUE(onMain([&] { return action->isEnabled() && action->isVisible(); })) << path.toStdString() << " is disabled";
        trigger(action);
    }

    void toolbar(const std::string& identifier) {
        auto* action = onMain([&] {
            controller->validateToolbar();
            return controller->toolbarDelegate()->item(identifier);
        });
        ASSERT_TRUE(action) << "no toolbar item " << identifier;
        ASSERT_TRUE(onMain([&] { return action->isEnabled(); })) << identifier << " is disabled";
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
        QPointer<QMenu> popup;
        ASSERT_TRUE(test::waitUntil([&] { return (popup = onMain([] { return QPointer<QMenu>(qobject_cast<QMenu*>(QApplication::activePopupWidget())); })); }))
            << "no menu for " << path.toStdString();
        auto* action = onMain([&] { return actionAt(popup->actions(), path); });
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
    // A feed of the sidebar with unread articles.
    QString feedWithUnread() {
        return onMain([&] {
            for (const auto& f : coordinator->feeds())
                if (f->unread() > 0 && sidebarRow(QString::fromStdString(f->displayTitle())).isValid())
                    return QString::fromStdString(f->displayTitle());
            return QString();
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

    // A sync woken by a command runs to its end (the clock moves meanwhile).
    void waitForSync() {
        const auto before = onMain([&] { return coordinator->lastUpdated(); });
        auto sync = SyncTask::registered();
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.5);
            return !sync->isTaskRunning() && onMain([&] { return coordinator->lastUpdated(); }) != before;
        }));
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

    // --- The store's counts ---

    struct Counts {
        std::uint64_t unread = 0, today = 0, bookmarks = 0;
        std::map<std::int64_t, std::uint64_t> perFeed;
        std::map<std::string, std::uint64_t> perSmartFolder;  // by uuid, else title
    };
    Counts storeCounts() {
        auto ctx = store->temporaryContext("walk-count", false);
        return ctx->performAndWait([&] {
            Counts c;
            auto counts = Plinth::ArticlesStore::shared().unreadCounts(*ctx);
            c.unread = counts.total;
            c.today = counts.today;
            c.perFeed = counts.perFeed;
            c.bookmarks = Plinth::ArticlesStore::shared().bookmarkedCount(*ctx);
            for (auto& folder : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx))
                c.perSmartFolder[smartKey(*folder)] =
                    std::uint64_t(std::max<std::int64_t>(0, Plinth::ArticlesStore::shared().unreadCount(folder->expandedPredicate(*ctx), *ctx)));
            return c;
        });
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
                        std::uint64_t sum = 0;
                        for (const auto& f : coordinator->feeds())
                            if (f->folder() && f->folder()->folderID() == folder->folderID())
                                if (auto it = c.perFeed.find(f->feedID()); it != c.perFeed.end()) sum += it->second;
                        expected = sum;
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
            const auto title = window()->windowTitle().toStdString();
            const std::string subtitle = c.unread == 0 ? "" : std::to_string(c.unread) + (c.unread == 1 ? " unread article" : " unread articles");
            const bool titleRight = subtitle.empty() ? title.find(" unread article") == std::string::npos
                                                     : title.size() >= subtitle.size() &&
                                                           title.compare(title.size() - subtitle.size(), subtitle.size(), subtitle) == 0;
            if (!titleRight) out << "the title \"" << title << "\" misses the store's unread count " << c.unread << "; ";
            const auto rows = static_cast<std::uint64_t>(table()->model()->rowCount());
            if (rows != c.unread) out << "the Unread list has " << rows << " rows, the store " << c.unread << " unread articles; ";
            return out.str();
        });
    }

    // Within a second of the clock after a command, with Unread shown: empty when all agree.
    std::string checkCounts() {
        // A sync the command woke ends first (it recounts when it ends), one about to start too.
        auto sync = SyncTask::registered();
        eventually([&] {
            return !sync->isTaskRunning() && sync->nextWakeup() > sync->now() + std::chrono::seconds(2);
        });
        // Away and back: a list keeps the rows read while it was shown.
        menu("Go>Today");
        settle();
        menu("Go>Unread");
        settle();
        std::string mismatch;
        test::waitUntil([&] { return (mismatch = countMismatch()).empty(); }, std::chrono::milliseconds(3000));
        return mismatch;
    }

    std::optional<std::int64_t> storedFeedID(const std::string& url) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&]() -> std::optional<std::int64_t> {
            for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx))
                if (f->url() == url) return f->feedID();
            return std::nullopt;
        });
    }
    std::optional<std::string> storedLocalName(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&]() -> std::optional<std::string> {
            auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
            return feed ? feed->localName() : std::nullopt;
        });
    }
    std::optional<std::string> storedFolderTitle(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&]() -> std::optional<std::string> {
            auto feed = Plinth::FeedsStore::shared().feed(feedID, *ctx);
            auto folder = feed ? feed->folder() : nullptr;
            return folder ? folder->title() : std::nullopt;
        });
    }
    std::set<std::string> storedSmartFolderTitles() {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] {
            std::set<std::string> titles;
            for (auto& f : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx)) titles.insert(f->title().value_or(""));
            return titles;
        });
    }
    std::size_t storedArticles(std::int64_t feedID) {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] { return ctx->count(Plinth::ArticlesStore::shared().articlesRequest(feedID)); });
    }
    std::size_t storedFeeds() {
        auto ctx = store->temporaryContext("walk-feed", false);
        return ctx->performAndWait([&] { return Plinth::Managed::fetch<Plinth::FeedMO>(*ctx).size(); });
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
        settle();
    }

    std::shared_ptr<VIZidivuviv::ManualClock> clock_;
    std::unique_ptr<test::LocalSyncService> service;
    std::shared_ptr<Plinth::PersistenceController> store;
    std::unique_ptr<shell::AssembledApp> app;
    std::shared_ptr<MacCoordinator> coordinator;
    std::shared_ptr<shell::MainWindowController> controller;
    LinkRecorder links;
};

struct Row {
    const char* command;
    std::function<void(Walk&)> run;  // gives the command, completes its sheet, waits for its effect
};

fs::path home() { return fs::path(test::testHome()); }

// An article is shown in the reader (a feed's list holds its read articles too).
void showFirstUnread(Walk& w) {
    w.selectSidebar("The Quiet Compiler");
    w.selectArticle(0);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return w.coordinator->shownArticle() != nullptr; }); }));
}

std::vector<Row> rows() {
    // A feed's list, nothing selected in it (a right-click leaves the selection alone).
    auto feedWithArticles = [](Walk& w) {
        w.selectSidebar("The Quiet Compiler");
        ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.table()->model()->rowCount() > 3; }); }));
    };
    auto readerToggles = [](const char* item) {
        return [item](Walk& w) {
            showFirstUnread(w);
            w.toolbar(item);
        };
    };
    return {
        // --- Feeds arriving and renamed ---
        {"File › New Feed… (a feed deleted before, with a name and a folder)",
         [](Walk& w) {
             w.offerAgain(108);
             w.deleteThroughSidebar(108);
             w.menu("File>New Feed…");
             auto sheet = w.sheet<NewFeedView>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->urlField(), "https://harborgazette.example.com/feed.xml");
             w.typeInto(sheet->customNameField(), "Hafenblatt — Ausgabe Süd");
             onMain([&] {
                 auto* folders = sheet->folderPopup();
                 folders->setCurrentIndex(folders->findText("Science"));
                 sheet->addButton()->click();
             });
             ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(108) == "Hafenblatt — Ausgabe Süd"; }));
         }},
        {"Sidebar feed › F2 rename",
         [](Walk& w) {
             w.selectSidebar("Systems Weekly");
             onMain([&] { QTest::keyClick(w.outline(), Qt::Key_F2); });
             auto* editor = onMain([&] { return w.outline()->findChild<QLineEdit*>(); });
             ASSERT_TRUE(editor);
             w.typeInto(editor, "Systemwoche 週刊");
             onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
             ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(102) == "Systemwoche 週刊"; }));
         }},
        {"Link addFeed?feedID= (a feed deleted before)",
         [](Walk& w) {
             w.offerAgain(109);
             w.deleteThroughSidebar(109);
             onMain([&] { QTimer::singleShot(0, [&] { w.app->delegate->handleGetURLEvent("mornex://x-callback-url/addFeed?feedID=109"); }); });
             w.answer("Yes");
             // Its articles come after the add has returned.
             ASSERT_TRUE(test::waitUntil([&] { return w.storedArticles(109) > 0; }));
         }},
        {"Toolbar › New Feed (an address the service does not know)",
         [](Walk& w) {
             const auto before = w.storedFeeds();
             w.toolbar("main.new");
             auto sheet = w.sheet<NewFeedView>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->urlField(), "https://walk.example.org/feed.xml");
             onMain([&] { sheet->addButton()->click(); });
             ASSERT_TRUE(test::waitUntil([&] { return w.storedFeeds() == before + 1; }));
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return !sheet || !sheet->isVisible(); }); }));
             ASSERT_TRUE(w.sidebarHas("walk.example.org/feed.xml"));
         }},

        // --- File ---
        {"File › New Folder…",
         [](Walk& w) {
             w.menu("File>New Folder…");
             auto sheet = w.sheet<NewFolderView>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Neue Mappe — Wünsche");
             onMain([&] { sheet->didClickDone(); });
             ASSERT_TRUE(w.sidebarHas("Neue Mappe — Wünsche"));
         }},
        {"File › New Smart Folder…",
         [](Walk& w) {
             w.menu("File>New Smart Folder…");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Brot und Bücher");
             // The first condition's value field.
             auto* value = onMain([&]() -> QLineEdit* {
                 for (auto* field : sheet->findChildren<QLineEdit*>())
                     if (field != sheet->titleField() && field->isVisible()) return field;
                 return nullptr;
             });
             ASSERT_TRUE(value);
             w.typeInto(value, "Bread");
             ASSERT_TRUE(onMain([&] { return sheet->doneButton()->isEnabled(); }));
             onMain([&] { sheet->doneButton()->click(); });
             ASSERT_TRUE(w.sidebarHas("Brot und Bücher"));
         }},
        {"File › Export OPML…",
         [](Walk& w) {
             w.menu("File>Export OPML…");
             w.chooseFile(home() / "walk-export.opml");
             ASSERT_TRUE(test::waitUntil([&] { return fs::exists(home() / "walk-export.opml"); }));
         }},
        {"File › Export Feed Settings…",
         [](Walk& w) {
             w.menu("File>Export Feed Settings…");
             w.chooseFile(home() / "walk-settings.json");
             ASSERT_TRUE(test::waitUntil([&] { return fs::exists(home() / "walk-settings.json"); }));
             w.answerIfAsked("OK");
         }},
        {"File › Import Feed Settings…",
         [](Walk& w) {
             w.menu("File>Import Feed Settings…");
             w.chooseFile(home() / "walk-settings.json");
             w.answerIfAsked("OK");
         }},
        {"File › Import OPML…",
         [](Walk& w) {
             {
                 std::ofstream opml(home() / "walk-import.opml");
                 opml << "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>Walk</title></head><body>"
                         "<outline text=\"Zugvögel\" title=\"Zugvögel\"><outline type=\"rss\" text=\"Vogelwarte\" "
                         "xmlUrl=\"https://vogelwarte.example.org/rss\"/></outline></body></opml>";
             }
             w.menu("File>Import OPML…");
             w.chooseFile(home() / "walk-import.opml");
             w.answerIfAsked("OK");
         }},
        {"File › Preferences…",
         [](Walk& w) {
             auto prefs = w.newWindow([&] { w.menu("File>Preferences…"); });
             ASSERT_TRUE(prefs);
             onMain([&] { prefs->close(); });
         }},
        // Close Window and Quit end the application (the last window closed quits it here), so
        // the walk gives neither; New Window is enabled while the window is hidden.
        {"File › New Window (window hidden)",
         [](Walk& w) {
             onMain([&] { w.window()->hide(); });
             w.menu("File>New Window");
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return w.window()->isVisible(); }); }));
         }},

        // --- Edit ---
        {"Edit › Find", [](Walk& w) { w.menu("Edit>Find"); }},
        {"Edit › Mark as Read/Unread", [](Walk& w) { showFirstUnread(w); w.menu("Edit>Mark as Read/Unread"); }},
        {"Edit › Bookmark", [](Walk& w) { showFirstUnread(w); w.menu("Edit>Bookmark"); }},
        {"Edit › Open in Browser",
         [](Walk& w) {
             showFirstUnread(w);
             const auto before = w.links.opened.size();
             w.menu("Edit>Open in Browser");
             ASSERT_TRUE(test::waitUntil([&] { return w.links.opened.size() > before; }));
         }},
        {"Edit › Mark All as Read (a feed, asking first)",
         [](Walk& w) {
             w.selectSidebar(w.feedWithUnread());
             Keys::showMarkReadPrompt().setValue(true);
             w.menu("Edit>Mark All as Read");
             w.answer("Mark All Read");
             Keys::showMarkReadPrompt().reset();
         }},

        // --- View ---
        {"View › Sort By › Unread - Oldest First", [](Walk& w) { w.selectSidebar("Unread"); w.menu("View>Sort By>Unread - Oldest First"); }},
        {"View › Sort By › Unread - Latest First", [](Walk& w) { w.selectSidebar("Unread"); w.menu("View>Sort By>Unread - Latest First"); }},
        {"View › Sort By › All - Oldest First", [](Walk& w) { w.selectSidebar("Bread Diaries"); w.menu("View>Sort By>All - Oldest First"); }},
        {"View › Sort By › All - Latest First", [](Walk& w) { w.selectSidebar("Bread Diaries"); w.menu("View>Sort By>All - Latest First"); }},
        {"View › Toggle Sidebar (twice)", [](Walk& w) { w.menu("View>Toggle Sidebar"); w.settle(); w.menu("View>Toggle Sidebar"); }},
        {"View › Refresh", [](Walk& w) { w.menu("View>Refresh"); w.waitForSync(); }},
        {"View › Refresh Feeds", [](Walk& w) { w.menu("View>Refresh Feeds"); w.waitForSync(); }},
        {"View › Refresh All", [](Walk& w) { w.menu("View>Refresh All"); w.waitForSync(); }},

        // --- Go ---
        {"Go › Unread", [](Walk& w) { w.menu("Go>Unread"); }},
        {"Go › Today", [](Walk& w) { w.menu("Go>Today"); }},
        {"Go › Bookmarks", [](Walk& w) { w.menu("Go>Bookmarks"); }},
        {"Go › Next Article", [](Walk& w) { showFirstUnread(w); w.menu("Go>Next Article"); }},
        {"Go › Previous Article", [](Walk& w) { showFirstUnread(w); w.menu("Go>Next Article"); w.settle(); w.menu("Go>Previous Article"); }},

        // --- Article ---
        {"Article › Redownload", [](Walk& w) { showFirstUnread(w); w.menu("Article>Redownload"); w.settle(); }},
        {"Article › Get Full Text",
         [](Walk& w) {
             showFirstUnread(w);
             w.menu("Article>Get Full Text");
             ASSERT_TRUE(w.eventually([&] {
                 return onMain([&] { return w.app->delegate->validateMenuItem(w.app->delegate->command("removeFullTextArticle:")); });
             }));
         }},
        {"Article › Remove Full Text",
         [](Walk& w) {
             showFirstUnread(w);
             auto enabled = [&](const char* command) {
                 return onMain([&] { return w.app->delegate->validateMenuItem(w.app->delegate->command(command)); });
             };
             if (!enabled("removeFullTextArticle:")) w.menu("Article>Get Full Text");
             ASSERT_TRUE(w.eventually([&] { return enabled("removeFullTextArticle:"); }));
             w.menu("Article>Remove Full Text");
             w.settle();
         }},
        {"Article › Close", [](Walk& w) { showFirstUnread(w); w.menu("Article>Close"); }},

        // --- Help ---
        {"Help › Mornex Help", [](Walk& w) { w.menu("Help>Mornex Help"); }},
        {"Help › Show Logs", [](Walk& w) { w.menu("Help>Show Logs"); }},
        {"Help › Contact Support", [](Walk& w) { w.menu("Help>Contact Support"); }},

        // --- Sidebar: feed menu ---
        {"Sidebar feed › Feed Info (switches and folder changed)",
         [](Walk& w) {
             w.sidebarMenu("Bread Diaries", "Feed Info");
             auto info = w.sheet<FeedInfoController>();
             ASSERT_TRUE(info);
             onMain([&] {
                 info->autoFullTextSwitch()->click();
                 info->opensInBrowserSwitch()->click();
                 info->folderPicker()->setCurrentIndex(info->folderPicker()->findText("News"));
             });
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitle(107) == "News"; }));
             onMain([&] { QTest::keyClick(info, Qt::Key_Escape); });
         }},
        {"Sidebar feed › Folder › Cooking",
         [](Walk& w) {
             w.sidebarMenu("Star Charts", "Folder>Cooking");
             ASSERT_TRUE(w.eventually([&] { return w.storedFolderTitle(105) == "Cooking"; }));
         }},
        {"Sidebar feed › Folder › None",
         [](Walk& w) {
             w.sidebarMenu("Star Charts", "Folder>None");
             ASSERT_TRUE(w.eventually([&] { return !w.storedFolderTitle(105); }));
         }},
        {"Sidebar feed › Share… › Feed URL",
         [](Walk& w) {
             w.sidebarMenu("Star Charts", "Share…>Feed URL");
             ASSERT_TRUE(test::waitUntil([&] { return onMain([] { return QGuiApplication::clipboard()->text().contains("starcharts"); }); }));
         }},
        {"Sidebar feed › Delete", [](Walk& w) { w.deleteThroughSidebar(110); }},
        {"Sidebar feeds › Delete Feeds (two selected)",
         [](Walk& w) {
             const auto before = w.storedFeeds();
             onMain([&] {
                 auto* selection = w.outline()->selectionModel();
                 selection->select(w.sidebarRow("Small Kitchen"), QItemSelectionModel::ClearAndSelect);
                 selection->select(w.sidebarRow("Open Hardware Notes"), QItemSelectionModel::Select);
             });
             w.sidebarMenu("Small Kitchen", "Delete Feeds");
             w.answer("Delete");
             ASSERT_TRUE(test::waitUntil([&] { return w.storedFeeds() == before - 2; }));
         }},

        // --- Sidebar: folder and smart-folder menus ---
        {"Sidebar folder › Rename",
         [](Walk& w) {
             w.sidebarMenu("Technology", "Rename");
             QPointer<QLineEdit> editor;
             ASSERT_TRUE(test::waitUntil([&] { return (editor = onMain([&] { return QPointer<QLineEdit>(w.outline()->findChild<QLineEdit*>()); })); }));
             w.typeInto(editor, "Technik & Werkzeug");
             onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
             ASSERT_TRUE(w.sidebarHas("Technik & Werkzeug"));
         }},
        {"Sidebar folder › Delete",
         [](Walk& w) {
             w.sidebarMenu("Cooking", "Delete");
             w.answer("Delete");
             ASSERT_TRUE(w.sidebarLacks("Cooking"));
         }},
        {"Sidebar smart folder › Edit",
         [](Walk& w) {
             w.sidebarMenu("Guides", "Edit");
             auto sheet = w.sheet<SmartFolderSheet>();
             ASSERT_TRUE(sheet);
             w.typeInto(sheet->titleField(), "Anleitungen");
             ASSERT_TRUE(onMain([&] { return sheet->doneButton()->isEnabled(); }));
             onMain([&] { sheet->doneButton()->click(); });
             ASSERT_TRUE(w.eventually([&] { return w.storedSmartFolderTitles().count("Anleitungen") == 1; }));
             ASSERT_TRUE(w.sidebarHas("Anleitungen"));
         }},
        {"Sidebar smart folder › Delete",
         [](Walk& w) {
             w.sidebarMenu("By Maya Chen", "Delete");
             w.answer("Delete");
             ASSERT_TRUE(w.sidebarLacks("By Maya Chen"));
         }},

        // --- Article list menus ---
        {"Article row › Mark Read, Mark Unread",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const bool read = onMain([&] { return actionAt(w.rowMenu(3), "Mark Unread") != nullptr; });
             w.listMenu(3, read ? "Mark Unread" : "Mark Read");
             w.settle();
             w.listMenu(3, read ? "Mark Read" : "Mark Unread");
         }},
        {"Article row › Mark Newer Read", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(1, "Mark Newer Read"); }},
        {"Article row › Mark Older Read", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(1, "Mark Older Read"); }},
        {"Article row › Bookmark, Unbookmark",
         [feedWithArticles](Walk& w) {
             feedWithArticles(w);
             const bool marked = onMain([&] { return actionAt(w.rowMenu(2), "Unbookmark") != nullptr; });
             w.listMenu(2, marked ? "Unbookmark" : "Bookmark");
             // The service answers first.
             ASSERT_TRUE(w.eventually([&] { return onMain([&] { return actionAt(w.rowMenu(2), marked ? "Bookmark" : "Unbookmark") != nullptr; }); }));
             w.listMenu(2, marked ? "Bookmark" : "Unbookmark");
         }},
        {"Article row › Open in Browser", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(0, "Open in Browser"); }},
        {"Article row › Share", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(0, "Share>Article URL..."); }},
        {"Article row › Show Feed", [](Walk& w) { showFirstUnread(w); w.listMenu(0, "Show Feed"); }},
        {"Article row › Redownload", [feedWithArticles](Walk& w) { feedWithArticles(w); w.listMenu(0, "Redownload"); }},
        {"Article rows › Mark Read, Bookmark, Mark Unread, Unbookmark, Redownload (two selected)",
         [feedWithArticles](Walk& w) {
             for (const char* item : {"Mark Read", "Bookmark", "Mark Unread", "Unbookmark", "Redownload"}) {
                 feedWithArticles(w);
                 onMain([&] {
                     auto* selection = w.table()->selectionModel();
                     selection->select(w.table()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
                     selection->select(w.table()->model()->index(1, 0), QItemSelectionModel::Select);
                 });
                 w.listMenu(0, item);
                 w.settle();
             }
         }},

        // --- Toolbar and reader ---
        {"Toolbar › Mark All as Read",
         [](Walk& w) {
             w.selectSidebar(w.feedWithUnread());
             w.toolbar("main.markRead");
         }},
        {"Toolbar › Read", readerToggles("main.read")},
        {"Toolbar › Bookmark", readerToggles("main.bookmark")},
        {"Toolbar › Open in Browser", readerToggles("main.browser")},
        {"Toolbar › Toggle Sidebar (twice)", [](Walk& w) { w.toolbar("toggleSidebar"); w.settle(); w.toolbar("toggleSidebar"); }},
        {"Toolbar › Appearance",
         [](Walk& w) {
             showFirstUnread(w);
             w.toolbar("main.appearance");
             w.settle();
             onMain([] {
                 if (auto* popup = QApplication::activePopupWidget()) popup->close();
             });
         }},
    };
}

// Runs the rows from `first` on; writes "WALK begin i", "WALK end i" and "WALK fail i: why".
TEST(CommandWalkChild, DISABLED_Rows) {
    ::dup2(1, 2);  // a refused wait's last words reach the parent with the rest
    const char* from = std::getenv("MORNEX_WALK_FROM");
    const std::size_t first = from ? std::strtoul(from, nullptr, 10) : 0;
    Walk walk;
    walk.signIn();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (auto mismatch = walk.checkCounts(); !mismatch.empty()) std::printf("WALK fail -1: after sign-in: %s\n", mismatch.c_str());
    MainLatencyProbe probe;
    const auto table = rows();
    // Finding a fault: MORNEX_WALK_TO ends the walk at a row, MORNEX_WALK_LOG prints the log at a mismatch.
    const char* to = std::getenv("MORNEX_WALK_TO");
    const std::size_t last = to ? std::strtoul(to, nullptr, 10) : table.size() - 1;
    for (std::size_t i = first; i <= last && i < table.size(); ++i) {
        std::printf("WALK begin %zu\n", i);
        std::fflush(stdout);
        probe.reset();
        {
            ::testing::ScopedTrace trace(__FILE__, __LINE__, table[i].command);
            table[i].run(walk);
        }
        walk.settle();
        if (auto mismatch = walk.checkCounts(); !mismatch.empty()) {
            std::printf("WALK fail %zu: counts: %s\n", i, mismatch.c_str());
            if (std::getenv("MORNEX_WALK_LOG")) std::printf("%s\n", test::logText().c_str());
        }
        if (auto worst = probe.worst(); worst > std::chrono::milliseconds(250))
            std::printf("WALK fail %zu: the main thread was held for %lld ms\n", i, static_cast<long long>(worst.count()));
        std::printf("WALK end %zu\n", i);
        std::fflush(stdout);
    }
    std::printf("WALK finished\n");
    std::fflush(stdout);
    // The process ends here: what it leaves running is no concern of the walk.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(CommandWalk, EveryCommandKeepsTheAppAliveResponsiveAndCounted) {
    const auto table = rows();
    std::size_t from = 0;
    std::vector<std::string> failures;
    while (from < table.size()) {
        auto child = test::spawnTestChild("CommandWalkChild.DISABLED_Rows", {"MORNEX_WALK_FROM=" + std::to_string(from)});
        ASSERT_GT(child.pid, 0);
        const auto output = test::readUntil(child.output, "\nWALK finished\n");
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);
        ::close(child.input);
        std::optional<std::size_t> open;
        std::istringstream lines(output);
        std::string line;
        std::string lastWords;
        bool inFailure = false;  // a check's report runs from its "Failure" line to the next row
        while (std::getline(lines, line)) {
            std::size_t n = 0;
            if (line.rfind("WALK ", 0) == 0) inFailure = false;
            if (std::sscanf(line.c_str(), "WALK begin %zu", &n) == 1) open = n;
            else if (std::sscanf(line.c_str(), "WALK end %zu", &n) == 1) open.reset(), from = n + 1;
            else if (line.rfind("WALK fail", 0) == 0) failures.push_back(line);
            else if (line.find(": Failure") != std::string::npos || line.rfind("Fatal error", 0) == 0) inFailure = true;
            if (inFailure && line.find("This plugin") == std::string::npos) lastWords += line + "\n";
        }
        if (open) {
            failures.push_back("row " + std::to_string(*open) + " (" + table[*open].command + ") ended the process: " + lastWords);
            from = *open + 1;
        } else if (output.find("WALK finished") == std::string::npos) {
            ADD_FAILURE() << "the walk ended before its first command:\n" << output;
            return;
        } else if (!lastWords.empty()) {
            failures.push_back("checks inside the rows failed:\n" + lastWords);
        }
        if (output.find("WALK finished") != std::string::npos) break;
    }
    for (const auto& f : failures) ADD_FAILURE() << f;
}

} // namespace

#include "CommandWalkTests.moc"
