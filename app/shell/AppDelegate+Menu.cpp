/*
 * Fills the window's menu bar and carries out its commands. buildMainMenu creates the items; those
 * made by addCommand go by one identifier, which is the item's object name, its key in commands_
 * and what validateMenuItem decides by. That check runs when a menu opens and again when a command
 * fires, so a shortcut obeys the same rules as a click. The handlers look up the list, reader or
 * sidebar through the split view at each call, since a pane may be absent. Purges run in the
 * background and report back through a guarded pointer to the delegate.
 */
#include "app/shell/AppDelegate.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ErrorText.h"
#include "app/coordinator/ui/MenuBarKeys.h"
#include "app/coordinator/ui/MenuMnemonics.h"
#include "app/shell/CoordinatorOperations.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/PaneLookup.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/opml/ImportExportFlows.h"
#include "platform/Plinth/model/Article.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>

namespace mornex::shell {

using VIZidivuviv::assertMainThread;

namespace {
// The reader is looked up as pane 2 of the split view. A missing reader and a reader with nothing
// in it both give null, so callers need a single test.
std::shared_ptr<Plinth::Article> shownArticle(const std::shared_ptr<ViewController>& split) {
    auto* reader = splitPane<ArticleVC>(split, 2);
    return reader ? reader->representedObject() : nullptr;
}
} // namespace

QMenu* AppDelegate::addMenu(const char* title) {
    // Needs menuBar_, which buildMainMenu sets before its first call here.
    auto* menu = menuBar_->addMenu(QString::fromStdString(localized(title)));
    // Validate as the menu opens; shortcuts validate again inside each action.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Content comes before validation, so that items added or removed for this opening are the
        // ones validated. For menus other than Article and Sort By the first call changes nothing.
        menuNeedsUpdate(menu);
        validateMenu(menu);
    });
    return menu;
}

QAction* AppDelegate::addCommand(QMenu* menu, const char* identifier, const char* title, const char* slot,
                                 const QKeySequence& shortcut) {
    // The slot is named by text and looked up when the command fires, so it must be a slot or
    // invokable method of the delegate that takes no arguments. A misspelt name still compiles and
    // shows up only as a failed call at run time.
    auto* action = menu->addAction(QString::fromStdString(localized(title)));
    action->setObjectName(identifier);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    // Keyboard shortcuts skip the menu: check the command is enabled before running it.
    connect(action, &QAction::triggered, this, [this, action, slot] {
        if (!validateMenuItem(action)) return QApplication::beep();
        QMetaObject::invokeMethod(this, slot);
    });
    // Registering the same identifier twice would leave only the later action reachable through
    // command().
    commands_[identifier] = action;
    return action;
}

// Gives null for an identifier that addCommand never registered. Items added straight to a menu,
// such as Find, are not in this table.
QAction* AppDelegate::command(const std::string& identifier) const {
    auto found = commands_.find(identifier);
    return found == commands_.end() ? nullptr : found->second.data();
}

void AppDelegate::buildMainMenu(QMainWindow* window) {
    assertMainThread();
    // Has to be set before the first addMenu call, which adds to it.
    menuBar_ = window->menuBar();
    // The entries that talk straight to the window controller are left out when there is none, so
    // the controller must exist before the menus are built.
    auto controller = mainWindow();
    auto* file = addMenu("File");
    addCommand(file, "didClickNew:", "New Feed\u2026", "didClickNew", QKeySequence::New);
    if (controller) {
        // Goes to the controller's slot without passing through addCommand. The object name still
        // lets validateMenu switch it on and off as the File menu opens.
        file->addAction(QString::fromStdString(localized("New Folder\u2026")), controller.get(), SLOT(didClickNewFolder()))
            ->setObjectName("didClickNewFolder:");
        file->addAction(QString::fromStdString(localized("New Smart Folder\u2026")), controller.get(),
                        SLOT(didClickNewSmartFolder()));
    }
    addCommand(file, "didClickNewWindow:", "New Window", "didClickNewWindow", QKeySequence("Ctrl+Shift+N"));
    file->addSeparator();
    addCommand(file, "importOPML:", "Import OPML\u2026", "importOPML", {});
    addCommand(file, "exportOPML:", "Export OPML\u2026", "exportOPML", {});
    addCommand(file, "importFeedSettings:", "Import Feed Settings\u2026", "importFeedSettings", {});
    addCommand(file, "exportFeedSettings:", "Export Feed Settings\u2026", "exportFeedSettings", {});
    file->addSeparator();
    addCommand(file, "preferencesMenuItemActionHandler:", "Preferences\u2026", "preferencesMenuItemActionHandler",
               QKeySequence("Ctrl+,"));
    checkForUpdatesMenuItem = file->addAction(QString::fromStdString(localized("Check for Updates\u2026")));
    checkForUpdatesMenuItem->setObjectName("checkForUpdates:");
    file->addSeparator();
    // Has no object name, so validateMenu passes over it and it stays enabled.
    auto* close = file->addAction(QString::fromStdString(localized("Close Window")), window, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    auto* quit = file->addAction(QString::fromStdString(localized("Quit Mornex")));
    // Ctrl+Q on every Linux desktop, also where the platform names no key for quitting.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    quit->setObjectName("terminate:");
    quitOnShortcutEverywhere(quit);
    quitAction_ = quit;

    auto* edit = addMenu("Edit");
    if (controller) {
        // These four act through the controller's own slots and carry no object name, so neither
        // validateMenu nor the check inside addCommand applies to them.
        auto* find = edit->addAction(QString::fromStdString(localized("Find")), controller.get(), SLOT(focusSearch()));
        find->setShortcut(QKeySequence::Find);
        edit->addSeparator();
        auto* read = edit->addAction(QString::fromStdString(localized("Mark as Read/Unread")), controller.get(), SLOT(markUnread()));
        read->setShortcut(QKeySequence("Ctrl+Shift+U"));
        auto* mark = edit->addAction(QString::fromStdString(localized("Bookmark")), controller.get(), SLOT(bookmark()));
        mark->setShortcut(QKeySequence("Ctrl+D"));
        auto* browser = edit->addAction(QString::fromStdString(localized("Open in Browser")), controller.get(), SLOT(openInBrowser()));
        browser->setShortcut(QKeySequence("Ctrl+Return"));
    }
    addCommand(edit, "markAllRead:", "Mark All as Read", "markAllRead", QKeySequence("Ctrl+Shift+K"));

    auto* view = addMenu("View");
    sortingMenu = view->addMenu(QString::fromStdString(localized("Sort By")));
    // Only menuNeedsUpdate is connected here, not validateMenu. validateMenuItem knows no rule for
    // the sort commands and would return true for them while somebody is signed in, switching back
    // on the orders that menuNeedsUpdate has just switched off for the Unread list.
    connect(sortingMenu, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(sortingMenu); });
    addCommand(sortingMenu, "setUnreadDescSorting:", "Unread - Latest First", "setUnreadDescSorting", {});
    addCommand(sortingMenu, "setUnreadAscSorting:", "Unread - Oldest First", "setUnreadAscSorting", {});
    addCommand(sortingMenu, "setAllDescSorting:", "All - Latest First", "setAllDescSorting", {});
    addCommand(sortingMenu, "setAllAscSorting:", "All - Oldest First", "setAllAscSorting", {});
    auto sortings = allFeedSortings();
    // One order in force, checked: the items read as the radio group they are.
    auto* sortingGroup = new QActionGroup(sortingMenu);
    // Pairs items and orders by position: the first four actions of the menu must be the four sort
    // commands, in the order allFeedSortings() lists them. Inserting an item above them would put
    // the wrong tag on each.
    for (int i = 0; i < 4; ++i) {
        auto* action = sortingMenu->actions()[i];
        // The tag is what menuNeedsUpdate later reads to decide which item is checked and enabled.
        action->setData(QVariant::fromValue<qint64>(rawValue(sortings[i])));
        action->setCheckable(true);
        sortingGroup->addAction(action);
    }
    if (controller) {
        auto* toggle = view->addAction(QString::fromStdString(localized("Toggle Sidebar")), [controller] {
            controller->splitViewController()->toggleSidebar();
        });
        toggle->setShortcut(QKeySequence("Ctrl+Alt+S"));
    }
    view->addSeparator();
    addCommand(view, "refresh:", "Refresh", "refresh", QKeySequence::Refresh);
    addCommand(view, "refreshFeeds:", "Refresh Feeds", "refreshFeeds", {});
    addCommand(view, "refreshAll:", "Refresh All", "refreshAll", {});

    auto* go = addMenu("Go");
    addCommand(go, "goToUnread:", "Unread", "goToUnread", QKeySequence("Ctrl+1"));
    addCommand(go, "goToToday:", "Today", "goToToday", QKeySequence("Ctrl+2"));
    addCommand(go, "goToBookmarks:", "Bookmarks", "goToBookmarks", QKeySequence("Ctrl+3"));
    go->addSeparator();
    addCommand(go, "goToNextArticle:", "Next Article", "goToNextArticle", QKeySequence("Ctrl+]"));
    addCommand(go, "goToPrevArticle:", "Previous Article", "goToPrevArticle", QKeySequence("Ctrl+["));

    articlesMenu = addMenu("Article");
    addCommand(articlesMenu, "redownloadArticle:", "Redownload", "redownloadArticle", {});
    addCommand(articlesMenu, "getFullTextArticle:", "Get Full Text", "getFullTextArticle", {});
    addCommand(articlesMenu, "removeFullTextArticle:", "Remove Full Text", "removeFullTextArticle", {});
    articlesMenu->addSeparator();
    addCommand(articlesMenu, "closeArticle:", "Close", "closeArticle", QKeySequence("Ctrl+Shift+W"));

    auto* debug = addMenu("Debug");
    // This action is the menu's entry in the menu bar, so changing its visibility affects the
    // whole menu at once.
    DEBUG_MENU = debug->menuAction();

    auto* help = addMenu("Help");
    addCommand(help, "showHelp:", "Mornex Help", "showHelp", QKeySequence::HelpContents);
    addCommand(help, "showLogs:", "Show Logs", "showLogs", {});
    addCommand(help, "contactSupport:", "Contact Support", "contactSupport", {});
    // Runs once all menus have their titles. The Article menu calls it again for the Share entry
    // it rebuilds at each opening.
    assignMnemonics(menuBar_);
    leaveMenuBarOnEscape(menuBar_);
}

// Separators and items without an object name keep their state, because validateMenuItem has
// nothing but the name to decide by.
void AppDelegate::validateMenu(QMenu* menu) {
    for (auto* action : menu->actions()) {
        if (!action->isSeparator() && !action->objectName().isEmpty()) action->setEnabled(validateMenuItem(action));
    }
}

// The rules run from general to particular and the first that applies decides: a running import or
// export, then onboarding or reset, then the single commands. A new rule placed above the
// onboarding test would also apply while nobody is signed in.
bool AppDelegate::validateMenuItem(QAction* item) const {
    if (!item) return false;
    // An import or export under way (or its sheet) keeps its command off.
    if (import_export::isCommandRunning(item)) return false;
    const auto identifier = item->objectName().toStdString();
    // Nobody is signed in, or Reset App is taking the account away: only help stays.
    if (coordinator_ && (coordinator_->isPresentingOnboarding() || coordinator_->isResettingApp()))
        return identifier == "showHelp:" || identifier == "contactSupport:" || identifier == "showLogs:";
    // There is one main window, so this command brings it back instead of adding another: it is
    // enabled only while the window exists but is not visible.
    if (identifier == "didClickNewWindow:") {
        auto controller = mainWindow();
        if (!controller || !controller->windowView()) return false;
        return !controller->windowView()->isVisible();
    }
    // Follows the setting that hides the bookmarks, so the shortcut cannot lead to an entry the
    // user has hidden.
    if (identifier == "goToBookmarks:" && Keys::hideBookmarks().value()) return false;
    auto split = splitVC();
    // The list knows whether there is a neighbour to move to, so it decides; without a list both
    // commands are off.
    if (identifier == "goToNextArticle:" || identifier == "goToPrevArticle:") {
        auto* list = listCommands(split);
        return list && list->validateArticleNavigationItem(UserInterfaceItem{identifier, {}, {}});
    }
    auto article = shownArticle(split);
    if (identifier == "redownloadArticle:") return article != nullptr;
    if (identifier == "getFullTextArticle:" || identifier == "removeFullTextArticle:") {
        // Off while the shown article's full text is being fetched or removed.
        auto* reader = readerCommands(split);
        if (!article || !article->metadata() || (reader && reader->isChangingContent())) return false;
        // One comparison serves both commands. With full text present, fulltext() is true: it
        // equals the test for the remove command (true) and differs for the get command (false),
        // so only Remove Full Text is on. Without full text it is the other way round.
        return article->metadata()->fulltext() == (identifier == "removeFullTextArticle:");
    }
    if (identifier == "closeArticle:") return article != nullptr;
    // An identifier with no rule above is enabled. Its handler then has to cope with a missing
    // pane by itself.
    return true;
}

void AppDelegate::menuNeedsUpdate(QMenu* menu) {
    assertMainThread();
    if (!menu) return;
    // The menu members are compared when a menu opens, long after addMenu returned them, so they
    // are set by then.
    if (menu == articlesMenu) {
        auto article = shownArticle(splitVC());
        // With nothing shown there is nothing to share, and the menu stays as it is.
        if (!article) return;
        // The fixed commands of this menu. An item that is not named here is taken for the Share
        // entry of the previous opening and removed, so a new permanent command must be added to
        // this set too.
        static const std::set<std::string> kept = {"redownloadArticle:", "getFullTextArticle:", "removeFullTextArticle:",
                                                   "closeArticle:"};
        // actions() returns a copy of the list, so removing an item inside the loop does not
        // disturb it. Each opening adds one Share entry, so removing the first match is enough.
        for (auto* action : menu->actions()) {
            if (!action->isSeparator() && !kept.count(action->objectName().toStdString())) {
                menu->removeAction(action);
                // A submenu owns its item; deleting only the item would leave the submenu behind.
                if (auto* submenu = action->menu()) submenu->deleteLater();
                else action->deleteLater();
                break;
            }
        }
        // The desktop has no sharing service: the share item copies what would be shared.
        auto* share = menu->addMenu(QString::fromStdString(localized("Share")));
        for (const auto& text : MainWindowController::sharingItems(*article)) {
            auto value = QString::fromStdString(text);
            // The label shows at most 60 characters, while the lambda copies the whole text. An
            // ampersand is doubled because Qt takes a single one as a mnemonic mark: "Q&A" is
            // passed as "Q&&A" and reads "Q&A". Cutting comes first, so that a doubled pair is
            // never split.
            share->addAction(QString::fromStdString(localized("Copy")) + " \u201c" + value.left(60).replace('&', "&&") + "\u201d",
                             [value] { QApplication::clipboard()->setText(value); });
        }
        assignMnemonics(menu);
        return;
    }
    if (menu == sortingMenu) {
        // The same condition as in validateMenuItem, repeated because the sort items do not get
        // their state from there.
        const bool onboarding = coordinator_ && (coordinator_->isPresentingOnboarding() || coordinator_->isResettingApp());
        auto* list = listCommands(splitVC());
        const bool unread = list && list->isUnreadFeed();
        // The Unread list keeps its own order apart from the other lists. setSorting picks the
        // setting by the same test, so the check mark shows what a click would change.
        const auto inForce = (unread ? Keys::unreadFeedSorting() : Keys::feedSorting()).value();
        for (auto* action : menu->actions()) {
            // The result is optional: an item whose tag matches no order compares unequal to all
            // of them and is left unchecked.
            auto sorting = feedSortingFromRaw(action->data().toLongLong());
            const bool overAll = sorting == FeedSorting::allLatestFirst || sorting == FeedSorting::allOldestFirst;
            // By tag, as in the toolbar: on the Unread list only the unread orders apply.
            action->setEnabled(!onboarding && !(unread && overAll));
            action->setChecked(sorting == inForce);
        }
    }
}

void AppDelegate::didClickNew() {
    assertMainThread();
    // No address is given, unlike when a link opens this sheet with one to start from.
    if (coordinator_) coordinator_->showNewFeedVC(std::nullopt);
}

void AppDelegate::didClickNewWindow() {
    assertMainThread();
    if (coordinator_) coordinator_->showMainScene();
}

// Does nothing when no task named "Sync" is registered.
void AppDelegate::refresh() {
    assertMainThread();
    auto sync = VIZidivuviv::OperationsManager::shared().task("Sync");
    // During a run the wake-up waits for its end: one more run then brings what came in
    // meanwhile. Pressing again before then asks for nothing more.
    if (sync) sync->tickle(0);
}

// Waits a second, then moves to the main thread before testing the pointer or touching the
// sidebar. The delegate may be gone by then, and the split view is looked up only at that point,
// so the sidebar present at that time is the one reloaded.
void AppDelegate::reloadSidebarLater() {
    QPointer<AppDelegate> weak(this);
    VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(1.0), [weak] {
        VIZidivuviv::postToMain([weak] {
            if (!weak) return;
            if (auto* sidebar = sidebarCommands(weak->splitVC())) sidebar->reloadOutline();
        });
    });
}

void AppDelegate::refreshFeeds() {
    assertMainThread();
    if (!coordinator_) return;
    QPointer<AppDelegate> weak(this);
    // The background work uses this copy and so never reads the delegate's members from another
    // thread.
    auto coordinator = coordinator_;
    VIZidivuviv::runAsync([coordinator] { operations::purgeForFeedResync(*coordinator); },
                          [weak](std::exception_ptr error) {
                              // Stands before the test of the delegate on purpose: the purge has
                              // already removed data, so the sync that brings it back is asked for
                              // even if the delegate is gone. After a failed purge no sync is
                              // requested.
                              if (!error) {
                                  if (auto sync = VIZidivuviv::OperationsManager::shared().task("Sync")) sync->tickle(1.0);
                              }
                              if (!weak) return;
                              if (error) {
                                  if (auto split = weak->splitVC()) split->presentError(error);
                                  return;
                              }
                              weak->reloadSidebarLater();
                          });
}

// Like refreshFeeds but with the full purge. Here the sync is requested through refresh(), without
// the one-second delay and only while the delegate exists.
void AppDelegate::refreshAll() {
    assertMainThread();
    if (!coordinator_) return;
    QPointer<AppDelegate> weak(this);
    auto coordinator = coordinator_;
    VIZidivuviv::runAsync([coordinator] { operations::purgeForFullResync(*coordinator); },
                          [weak](std::exception_ptr error) {
                              if (!weak) return;
                              if (error) {
                                  showErrorAlert(nullptr, error);  // application-modal
                                  return;
                              }
                              // Only schedules the reload, so the sync requested on the next line
                              // can start before the sidebar is rebuilt.
                              weak->reloadSidebarLater();
                              weak->refresh();
                          });
}

void AppDelegate::preferencesMenuItemActionHandler() {
    assertMainThread();
    if (coordinator_) coordinator_->showPreferences();
}

// Created at first use, with the main window of that moment as parent, and then shared by the four
// import and export commands.
std::shared_ptr<ImportExportHost> AppDelegate::importExportHost() {
    if (!importExportHost_) {
        auto controller = mainWindow();
        importExportHost_ = std::make_shared<WidgetImportExportHost>(controller ? controller->windowView() : nullptr);
    }
    return importExportHost_;
}

void AppDelegate::importOPML() {
    assertMainThread();
    // The menu action is passed along so that the flow can be tied to it: validateMenuItem asks
    // isCommandRunning about this same action and keeps it off meanwhile.
    import_export::importOPML(command("importOPML:"), importExportHost(), coordinator_);
}

void AppDelegate::exportOPML() {
    assertMainThread();
    import_export::exportOPML(command("exportOPML:"), importExportHost());
}

void AppDelegate::importFeedSettings() {
    assertMainThread();
    import_export::importFeedSettings(command("importFeedSettings:"), importExportHost(), coordinator_);
}

void AppDelegate::exportFeedSettings() {
    assertMainThread();
    import_export::exportFeedSettings(command("exportFeedSettings:"), importExportHost(), coordinator_);
}

void AppDelegate::markAllRead() {
    assertMainThread();
    // Asks the list to confirm first; nothing is marked from here directly.
    if (auto* list = listCommands(splitVC())) list->confirmMarkAllRead();
}

// Stores the order in the setting that belongs to the list on screen: the Unread list has its own,
// and any other list, or none, uses the general one.
void AppDelegate::setSorting(std::int64_t raw) {
    assertMainThread();
    auto sorting = feedSortingFromRaw(raw);
    // A number that stands for no known order leaves the setting untouched.
    if (!sorting) return;
    auto* list = listCommands(splitVC());
    (list && list->isUnreadFeed() ? Keys::unreadFeedSorting() : Keys::feedSorting()).setValue(*sorting);
    // The toolbar offers the same orders, so it is brought into line with the new setting.
    if (auto controller = mainWindow()) controller->validateToolbar();
}

// These four numbers are raw values of the orders and must agree with the tags buildMainMenu takes
// from allFeedSortings(); otherwise a click would set one order and the menu would check another.
void AppDelegate::setUnreadDescSorting() { setSorting(0); }
void AppDelegate::setUnreadAscSorting() { setSorting(1); }
void AppDelegate::setAllDescSorting() { setSorting(2); }
void AppDelegate::setAllAscSorting() { setSorting(3); }

void AppDelegate::redownloadArticle() {
    assertMainThread();
    if (auto* reader = readerCommands(splitVC())) reader->redownloadArticle();
}

void AppDelegate::getFullTextArticle() {
    assertMainThread();
    if (auto* reader = readerCommands(splitVC())) reader->getFullText();
}

void AppDelegate::removeFullTextArticle() {
    assertMainThread();
    if (auto* reader = readerCommands(splitVC())) reader->removeFullText();
}

void AppDelegate::closeArticle() {
    assertMainThread();
    auto split = splitVC();
    // Emptying the reader is what makes shownArticle() return null, which switches the article
    // commands off. The row is deselected as well, so the list does not point at an article that
    // is no longer open.
    if (auto* reader = splitPane<ArticleVC>(split, 2)) reader->setRepresentedObject(nullptr);
    if (auto* list = listCommands(split)) list->deselectAll();
}

void AppDelegate::goToFixedNode(std::size_t index) {
    assertMainThread();
    auto* sidebar = sidebarCommands(splitVC());
    // Refuses an index the sidebar does not have at the moment: with two fixed nodes, index 2 is
    // ignored instead of selecting something else. The bound of 2 keeps callers to the three Go
    // commands.
    if (!sidebar || index > 2 || index >= sidebar->fixedNodeCount()) return;
    sidebar->selectFixedNode(index);
}

// The numbers are positions among the sidebar's fixed nodes, so changing their order there means
// changing these three lines.
void AppDelegate::goToUnread() { goToFixedNode(0); }
void AppDelegate::goToToday() { goToFixedNode(1); }
void AppDelegate::goToBookmarks() { goToFixedNode(2); }

// The list moves its own selection, so next and previous follow the order it currently shows.
void AppDelegate::goToNextArticle() {
    assertMainThread();
    if (auto* list = listCommands(splitVC())) list->selectNextArticle();
}

void AppDelegate::goToPrevArticle() {
    assertMainThread();
    if (auto* list = listCommands(splitVC())) list->selectPreviousArticle();
}

} // namespace mornex::shell
