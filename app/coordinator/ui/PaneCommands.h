#pragma once

// What the main window's toolbar and menus ask of its three panes, and what the panes ask
// of the window. A pane module's controller derives from its coordinator class (SidebarVC,
// FeedVC, ArticleVC) and from the matching interface here; the window finds it with
// dynamic_cast and does nothing (or disables the item) when a pane lacks it. Main thread.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace mornex {

// A toolbar or menu item as validation sees it: its identifier ("main.read", or a menu
// command such as "goToNextArticle:"), and the title and symbol name validation may set.
struct UserInterfaceItem {
    std::string identifier;
    std::string title;
    std::string symbol;
};

class ReaderCommands {
public:
    virtual ~ReaderCommands() = default;
    virtual void markUnreadToolbarAction() {}
    virtual void bookmarkToolbarAction() {}
    virtual void openArticleInBrowser() {}
    // `anchor` is the toolbar item's widget, or null for any other sender.
    virtual void showAppearancePopover(QWidget* anchor) { (void)anchor; }
    virtual void showHeadingsPopover(QWidget* anchor) { (void)anchor; }
    virtual bool validateToolbarItem(UserInterfaceItem& item) { (void)item; return false; }
    virtual void redownloadArticle() {}
    virtual void getFullText() {}
    virtual void removeFullText() {}
    // The shown article's content is being changed (its full text fetched or removed).
    virtual bool isChangingContent() const { return false; }
};

class ArticleListCommands {
public:
    virtual ~ArticleListCommands() = default;
    virtual bool isUnreadFeed() const { return false; }
    // Marks the list read, asking first when the prompt setting is on.
    virtual void confirmMarkAllRead() {}
    virtual void markAllRead() {}
    virtual void selectNextArticle() {}
    virtual void selectPreviousArticle() {}
    virtual bool validateArticleNavigationItem(const UserInterfaceItem& item) { (void)item; return false; }
    // "main.sorting" and "main.markRead".
    virtual bool validateToolbarItem(const UserInterfaceItem& item) { (void)item; return false; }
    virtual void deselectAll() {}
    // The reader was given an article from outside the list (a link, a search result): its
    // row is selected, now or once the list shown has its rows, without showing it again.
    virtual void selectShownArticle() {}
    // The keyboard goes to the list, where the shown article's row is (or is about to be) selected.
    virtual void takeKeyboardAtShownArticle() {}
};

class SidebarCommands {
public:
    virtual ~SidebarCommands() = default;
    virtual void reloadOutline() {}
    // Selects fixed node `index` (Unread, Today, then Bookmarks unless hidden) as a click would.
    virtual void selectFixedNode(std::size_t index) { (void)index; }
    // How many fixed nodes the sidebar shows.
    virtual std::size_t fixedNodeCount() const { return 0; }
};

// The onboarding sheet (an OnboardingController presented by the split view) offers these
// to the sign-in links.
class OnboardingCommands {
public:
    virtual ~OnboardingCommands() = default;
    // Signs in with the account identifier; `completion` runs once, with the error on failure.
    virtual void processLogin(const std::string& identifier, std::function<void(std::exception_ptr)> completion) = 0;
    // Completes the web sign-in; `completion` gets the identifier to sign in with, or the error.
    virtual void handleAppleIDRedirect(const std::string& state, const std::string& code,
                                       std::function<void(std::optional<std::string>, std::exception_ptr)> completion) = 0;
    virtual void setConfiguringAccount(bool configuring) = 0;
    virtual void setShowPushNotificationsSheet(bool show) = 0;
    // The sheet's login completion handler, when it has one.
    virtual void loginCompleted(bool success) = 0;
};

// The main window controller offers these; the panes reach it through shared().
class MainWindowCommands {
public:
    virtual ~MainWindowCommands() = default;
    // The registered main window controller, or null.
    static MainWindowCommands*& shared() {
        static MainWindowCommands* current = nullptr;
        return current;
    }
    // Brings the sorting button and the mark-all-read item up to date, then revalidates
    // the toolbar; the article list calls it whenever it rebuilds.
    virtual void updateSortingAndMarkReadItems() = 0;
    virtual void validateToolbar() = 0;
};

} // namespace mornex
