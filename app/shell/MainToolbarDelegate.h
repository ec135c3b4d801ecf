#pragma once

#include "platform/system/Constants.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace mornex {

class BaseCoordinator;
class ViewController;
class SplitViewController;
struct UserInterfaceItem;

namespace ToolbarItem {
inline constexpr const char* newFeed = "main.new";
inline constexpr const char* trackingSplit = "trackingSplitItem";
inline constexpr const char* markRead = "main.markRead";
inline constexpr const char* sorting = "main.sorting";
inline constexpr const char* search = "main.search";
inline constexpr const char* read = "main.read";
inline constexpr const char* bookmark = "main.bookmark";
inline constexpr const char* browser = "main.browser";
inline constexpr const char* share = "main.share";
inline constexpr const char* appearance = "main.appearance";
inline constexpr const char* headings = "main.headings";
// The toolkit's own items.
inline constexpr const char* flexibleSpace = "flexibleSpace";
inline constexpr const char* space = "space";
inline constexpr const char* sidebarTrackingSeparator = "sidebarTrackingSeparator";
inline constexpr const char* toggleSidebar = "toggleSidebar";
} // namespace ToolbarItem

// The main window's toolbar: its items, the sorting pop-up, the separators that line items
// up with the panes, and the items' enabled state by the article list and the reader.
class MainToolbarDelegate : public QObject {
    Q_OBJECT
public:
    explicit MainToolbarDelegate(QObject* parent = nullptr);

    static std::vector<std::string> allowedItemIdentifiers();
    static std::vector<std::string> defaultItemIdentifiers();
    // Puts "trackingSplitItem" at index 6: moved there when elsewhere, inserted when missing
    // and there are at least 6 items.
    static void fixTrackingSeparator(std::vector<std::string>& items);

    // Fills `toolbar` with the default items; their actions go to `target`'s slots
    // (didClickNew, markUnread, bookmark, openInBrowser, onHeadings, showAppearanceOptions,
    // onSearch, share) and the toggle to the split view.
    void buildToolbar(QToolBar* toolbar, QObject* target);

    QToolBar* toolbar() const { return toolbar_; }
    QLineEdit* searchField() const { return searchField_; }
    QToolButton* sortingItem() const { return sortingItem_; }
    QMenu* sortingMenu() const { return sortingMenu_; }
    // The action of an item, or null (spaces and separators have none).
    QAction* item(const std::string& identifier) const;
    QWidget* itemWidget(const std::string& identifier) const;
    const std::vector<std::string>& itemIdentifiers() const { return items_; }

    // The coordinator whose split view the items validate against.
    void setCoordinator(std::weak_ptr<BaseCoordinator> coordinator) { coordinator_ = std::move(coordinator); }

    SplitViewController* splitVC() const { return splitVC_; }
    void setSplitVC(SplitViewController* splitVC);

    // The order in force: "unreadFeedSorting" while the list shows Unread, else "feedSorting".
    FeedSorting sortOrderInForce() const;
    void storeSortOrder(FeedSorting sorting);
    static const char* symbolName(FeedSorting sorting);

    bool validateToolbarItem(const std::string& identifier) const;
    void updateSortingAndMarkReadItems();
    void menuNeedsUpdate(QMenu* menu);

    // Re-lays the tracking separators over the split view's dividers.
    void updateTrackingSeparators();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void didChangeSorting(QAction* chosen);

private:
    QWidget* makeSpacer(const std::string& identifier);
    void addItem(const std::string& identifier, QObject* target);

    std::shared_ptr<ViewController> coordinatorSplitVC() const;

    std::weak_ptr<BaseCoordinator> coordinator_;
    QPointer<QToolBar> toolbar_;
    QPointer<QLineEdit> searchField_;
    QPointer<QToolButton> sortingItem_;
    QPointer<QMenu> sortingMenu_;
    SplitViewController* splitVC_ = nullptr;
    std::vector<std::string> items_;
    std::map<std::string, QAction*> actions_;
};

} // namespace mornex
