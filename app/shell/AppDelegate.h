#pragma once

#include "app/coordinator/ui/ViewControllers.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

class QMainWindow;
class QWidget;

namespace VIZidivuviv {
class HVLogger;
}

namespace mornex {

class ImportExportHost;
class MacCoordinator;
class SleepWatcher;
class WallClockWatcher;
class UpdaterController;

namespace shell {

class MainWindowController;

// Finds out whether the application may deliver notifications, records it on the
// coordinator and tells `done` (main thread).
void checkNotificationRegistration(const std::shared_ptr<MacCoordinator>& coordinator, std::function<void(bool)> done);

// The application's delegate: wires the application together at launch, answers URL
// events, takes the background tasks through sleep and wake, and is the target of the main
// menu's commands. Main thread.
class AppDelegate : public QObject, public mornex::AppDelegate {
    Q_OBJECT
public:
    explicit AppDelegate(std::shared_ptr<MacCoordinator> coordinator);
    ~AppDelegate() override;

    const std::shared_ptr<MacCoordinator>& coordinator() const { return coordinator_; }
    std::shared_ptr<MainWindowController> mainWindow() const;
    static const VIZidivuviv::HVLogger& logger();

    // --- Launch ---
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void setupApplication();
    // Hands a URL's text from the system (arguments, a second launch) to the router.
    void handleGetURLEvent(const std::string& text);
    void willSleep();
    void didWakeup();
    // The wall clock was set: Today follows it now, as it follows a wake.
    void wallClockWasSet();
    // Watches the wall clock from launch; its clockWasSet() is what a set clock tells.
    WallClockWatcher* wallClockWatcher() const { return wallClockWatcher_; }

    // Made on first use; reads the automatic check and download settings once.
    UpdaterController& updaterController();
    std::set<std::string> allowedChannels() const;

    // Registers the notification categories (the notifications module sets it).
    std::function<void()> registerNotificationCategories;

    // --- URL routes ---
    // Fills the router's tables (once, at launch).
    void configureRoutes();
    // Shows the stored article, fetching it first when it is not stored.
    void showArticle(const std::string& identifier, bool fromSmartFolder);
    // Whether it was shown now; a missing article is fetched (once) when `fetchWhenMissing`.
    bool showArticle(const std::string& identifier, bool fromSmartFolder, bool fetchWhenMissing);
    // Asks the user a yes-or-no question without waiting (a dialog unless replaced).
    std::function<void(const std::string& question, const std::string& detail, std::function<void(bool)> answer)> confirm;

    // --- Help and support ---
    std::string supportAddress = "support@mornex.app";
    std::string helpSiteAddress = "https://mornex.app/help";
    // The "mailto:" link used when there is no mail composer.
    std::string supportFallbackLink() const;

    // --- Main menu ---
    // Builds the main menu into `window`'s menu bar, wiring each command to this delegate.
    void buildMainMenu(QMainWindow* window);
    QMenuBar* menuBar() const { return menuBar_; }
    // The menu's Quit; the application's other windows take its shortcut too.
    QAction* quitAction() const { return quitAction_; }
    QAction* command(const std::string& identifier) const;
    bool validateMenuItem(QAction* item) const;
    void menuNeedsUpdate(QMenu* menu);

    QPointer<QAction> DEBUG_MENU;
    QPointer<QAction> checkForUpdatesMenuItem;
    QPointer<QMenu> articlesMenu;
    QPointer<QMenu> sortingMenu;

public slots:
    void didClickNew();
    void didClickNewWindow();
    void refresh();
    void refreshFeeds();
    void refreshAll();
    void preferencesMenuItemActionHandler();
    void importOPML();
    void exportOPML();
    void importFeedSettings();
    void exportFeedSettings();
    void markAllRead();
    void setUnreadDescSorting();
    void setUnreadAscSorting();
    void setAllDescSorting();
    void setAllAscSorting();
    void redownloadArticle();
    void getFullTextArticle();
    void removeFullTextArticle();
    void closeArticle();
    void goToUnread();
    void goToToday();
    void goToBookmarks();
    void goToNextArticle();
    void goToPrevArticle();
    void showLogs();
    void showHelp();
    void contactSupport();

private:
    QWidget* alertWindow() const;
    std::shared_ptr<OnboardingController> presentedOnboarding() const;
    void askToConfirm(const std::string& question, const std::string& detail, std::function<void(bool)> answer);
    // Asks, then subscribes; `outcome` learns whether the user agreed and how it went (not
    // called when the delegate is gone).
    void addFeedByID(std::int64_t feedID, std::function<void(bool agreed, std::exception_ptr error)> outcome = nullptr);
    // `outcome` learns whether the fetched article was shown, or why the fetch failed.
    void fetchArticle(const std::string& identifier, bool fromSmartFolder,
                      std::function<void(bool shown, std::exception_ptr error)> outcome = nullptr);
    bool routeArticle(const std::string& identifier, bool fromSmartFolder);
    bool routeAuth(const std::vector<std::string>& path);
    bool routeAppleIDAuth(const std::string& url);
    void setSorting(std::int64_t raw);
    void goToFixedNode(std::size_t index);
    void reloadSidebarLater();
    void validateMenu(QMenu* menu);
    QMenu* addMenu(const char* title);
    QAction* addCommand(QMenu* menu, const char* identifier, const char* title, const char* slot,
                        const QKeySequence& shortcut);
    std::shared_ptr<ViewController> splitVC() const;
    // The panels and alerts of the import and export commands, over the main window.
    std::shared_ptr<ImportExportHost> importExportHost();

    std::shared_ptr<MacCoordinator> coordinator_;
    std::unique_ptr<UpdaterController> updaterController_;
    SleepWatcher* sleepWatcher_ = nullptr;
    WallClockWatcher* wallClockWatcher_ = nullptr;
    QPointer<QMenuBar> menuBar_;
    QPointer<QAction> quitAction_;
    std::map<std::string, QPointer<QAction>> commands_;
    std::shared_ptr<ImportExportHost> importExportHost_;
};

} // namespace shell
} // namespace mornex
