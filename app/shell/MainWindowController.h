#pragma once

#include "app/coordinator/ui/PaneCommands.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/articles/search/SearchResultsView.h"
#include "app/shell/Panes.h"
#include "app/shell/SplitViewController.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

namespace Plinth {
class Article;
}

namespace mornex {

class MacCoordinator;
class MainToolbarDelegate;
class SplitViewController;
class SearchPopover;

namespace shell {

class MainWindowController;

// The main window itself: reports closing and appearance changes to its controller.
class MainWindowView : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindowView(MainWindowController& controller) : controller_(controller) {}

signals:
    void appearanceChanged();
    void closing();
    // The first frame of the window, drawn whole, went to the window server.
    void firstFrameSent();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindowController& controller_;
};

// The main window as the coordinator sees it: title, subtitle, being in front.
class MainWindowAdapter : public MainWindow {
public:
    explicit MainWindowAdapter(QMainWindow* window) : window_(window) {}
    void setTitle(const std::string& title) override;
    void setSubtitle(const std::string& subtitle) override;
    bool isVisible() const override;
    void makeKeyAndOrderFront() override;
    QMainWindow* widget() const { return window_; }
    // Makes the window's backing store and has another thread write its pages before the first
    // paint does (the launch, while the window waits for its lists).
    void warmFirstFrame();
    // No thread writes the store any more (none was started, it finished or it was stopped).
    bool firstFrameWarmUpEnded() const;

private:
    void apply();
    QPointer<QMainWindow> window_;
    bool shownOnce_ = false;
    std::shared_ptr<class StoreWarmUp> warmUp_;
};

// The main window's controller: builds the window, its toolbar and split view, answers the
// toolbar's actions, drives the search field and validates the items that follow the shown
// article. Main thread.
class MainWindowController : public QObject,
                             public mornex::MainWindowController,
                             public MainWindowCommands,
                             public SearchResultsViewDelegate,
                             public std::enable_shared_from_this<MainWindowController> {
    Q_OBJECT
public:
    // As narrow as the panes allow, so the window fits half of a common screen.
    static constexpr int minimumWidth = SplitViewController::minimumWidth;
    static constexpr int minimumHeight = 640;
    static constexpr const char* geometryKey = "mainWindowGeometry";

    // The panes come from Panes.cpp unless given.
    explicit MainWindowController(std::shared_ptr<MacCoordinator> coordinator);
    MainWindowController(std::shared_ptr<MacCoordinator> coordinator, Pane sidebar, Pane list, Pane reader);
    ~MainWindowController() override;

    MainWindowView* windowView() const { return view_; }
    const std::shared_ptr<SplitViewController>& splitViewController() const { return split_; }
    MainToolbarDelegate* toolbarDelegate() const { return toolbarDelegate_; }

    // The shell's controller behind the application delegate's `mainWindowController`.
    static std::shared_ptr<MainWindowController> from(const std::shared_ptr<mornex::MainWindowController>& base);

    // Registers with the application delegate (the first controller stays), wires the
    // toolbar and restores the window's size and dividers.
    void windowDidLoad();
    // The launch's window, signed in: its first frame's memory is made ready while it waits.
    void warmFirstFrame();

    // Window size and dividers, saved when the window closes and the application quits.
    void saveWindowState() const;

    static std::vector<std::string> sharingItems(const Plinth::Article& article);
    // The address a clicked search result opens.
    static std::string feedResultAddress(std::int64_t feedID);
    static std::string articleResultAddress(const std::optional<std::int64_t>& feedID, const std::string& identifier);

    // Enables an item and sets its title and symbol by the shown article.
    bool validateUserInterfaceItem(UserInterfaceItem& item) const;

    void updateSortingAndMarkReadItems() override;
    void validateToolbar() override;

    // The search text given to the search, none when blank.
    const std::optional<std::string>& searchText() const { return searchText_; }
    bool isSearchPopoverShown() const;

    // Opens a clicked search result as an application link.
    void openFeedInMainWindow(std::int64_t feedID);
    void openArticleInMainWindow(const std::string& identifier, const std::optional<std::int64_t>& feedID);
    void openFeedInMainWindow(const Plinth::TUFeed& feed) override;
    void openArticleInMainWindow(const Plinth::TUArticle& article, const Plinth::TUFeed* feed) override;

    // How an application link is opened: the application's router unless set.
    std::function<void(const std::string& url)> openURL;
    // Runs the search for searchText(); called once after a burst of keystrokes.
    std::function<void(const std::optional<std::string>& text)> searchHandler;
    // The widget the search popover shows (made on first search; none leaves it empty).
    std::function<QWidget*()> makeSearchResultsView;
    // Empties the results and drops a search under way.
    std::function<void()> forgetSearchResults;
    // Nobody is signed in any more (a reset, a deleted account): the field, the popover and the
    // results of the old account's search go.
    void clearSearch();

public slots:
    void didClickNew();
    void didClickNewFolder();
    void didClickNewSmartFolder();
    void markUnread();
    void bookmark();
    void openInBrowser();
    void share();
    void showAppearanceOptions();
    void onHeadings();
    void markAllRead();
    void onSearch();
    void searchTextChanged();
    void focusSearch();
    Q_INVOKABLE void _updateSearchResults();

private:
    void setup(Pane sidebar, Pane list, Pane reader);
    ReaderCommands* reader() const;
    std::shared_ptr<Plinth::Article> shownArticle() const;
    SearchPopover* searchPopover();

    std::shared_ptr<MacCoordinator> coordinator_;
    QPointer<MainWindowView> view_;
    std::shared_ptr<SplitViewController> split_;
    MainToolbarDelegate* toolbarDelegate_ = nullptr;
    QPointer<SearchPopover> searchPopover_;
    // Validation follows the events that change what the items show (the shown article, its
    // read and bookmark state, the window in front), never a timer: an idle window sleeps.
    void requestValidation();
    std::shared_ptr<void> storeObservation_;
    bool validationQueued_ = false;
    std::optional<std::string> searchText_;
};

} // namespace shell
} // namespace mornex
