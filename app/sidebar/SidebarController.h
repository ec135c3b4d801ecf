#pragma once

// The sidebar pane: the tree of fixed lists, smart folders, folders and feeds in an outline
// with counters, the selection routed to the coordinator's show operations, in-place
// renames, the context menus and the sync progress bar. Main thread.

#include "app/coordinator/ui/PaneCommands.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/sidebar/SidebarTree.h"
#include "platform/system/ObservationToken.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QModelIndex;

namespace Plinth {
class FeedMO;
class FolderMO;
class SmartFolderMO;
} // namespace Plinth

namespace VIZidivuviv {
class Clock;
class Debouncer;
class HVLogger;
} // namespace VIZidivuviv

namespace mornex {

class MacCoordinator;
class SidebarModel;
class SidebarOutlineView;
class SidebarPane;
class SidebarRowDelegate;

// A "Folder" submenu choice: the feed into `folder`, or out of its folder when none.
struct FolderFeedPair {
    std::shared_ptr<Plinth::FolderMO> folder;
    std::shared_ptr<Plinth::FeedMO> feed;
};

class SidebarController : public QObject, public SidebarVC, public SidebarCommands {
    Q_OBJECT
public:
    // Null arguments mean MacCoordinator::sharedPointer() and Clock::shared().
    explicit SidebarController(std::shared_ptr<MacCoordinator> coordinator = nullptr,
                               std::shared_ptr<VIZidivuviv::Clock> clock = nullptr);
    ~SidebarController() override;

    // The pane, made on first use; whoever shows it takes ownership of the widget.
    QWidget* view();
    SidebarOutlineView* outline() const;
    SidebarModel* model() const { return model_; }
    SidebarRowDelegate* rowDelegate() const { return delegate_; }

    // --- The tree ---
    // Rebuilds the tree from the coordinator's lists; `nodes` changes only when it differs.
    void formTree();
    // Rebuilds 0.2 s after the lists or "hideBookmarks" stop changing.
    void observeStores();

    // --- The outline ---
    // Once, when the pane first appears: tree reloads, "relaxMode" and the sync progress.
    void setupObservors();
    // Shows the current tree, keeping expanded folders expanded.
    void reloadNodes();
    bool willReloadView = false;
    void outlineViewSelectionDidChange();
    // Ends an in-place edit of `node`'s title with `text` (as typed).
    void controlTextDidEndEditing(const std::shared_ptr<SidebarNode>& node, const std::string& text);

    // --- Context menu (for the row right-clicked; the selection when several are selected) ---
    void menuNeedsUpdate(QMenu& menu, const QModelIndex& clickedRow);
    void _deleteFeed(std::vector<std::shared_ptr<Plinth::FeedMO>> feeds);
    // Opens the feed's info popover beside its row; nothing when the row is gone.
    void _showFeedInfo(const std::shared_ptr<Plinth::FeedMO>& feed, const QModelIndex& row);
    void _onChangeFolder(const FolderFeedPair& pair);
    void _renameFolder(const QModelIndex& row);
    void _deleteFolder(const std::shared_ptr<Plinth::FolderMO>& folder);
    void _editSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder);
    void _deleteSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder);
    // The Delete items' shortcut and the Delete key: the selected feeds, folder or smart
    // folder, through the same question as the menu.
    void deleteSelection();

    // --- Menu commands ---
    void reloadOutline() override;
    void selectFixedNode(std::size_t index) override;
    std::size_t fixedNodeCount() const override;

    // --- Sync bar ---
    void updateSyncProgress(double progress);
    void setSyncBarHidden();
    // Between runs the bar stays up and says so while the service cannot be reached.
    void updateServiceStatus(bool unreachable);
    bool isSyncBarShown() const { return syncBarShown_; }
    QLabel* syncLabel() const { return syncLabel_; }
    QProgressBar* syncProgress() const { return syncProgress_; }

    // --- What the user is asked and told ---
    struct Alert {
        std::string title;
        std::string message;
    };
    // Asks before a delete ("Delete", "Cancel"); true for "Delete". Tests replace it.
    std::function<bool(const Alert&)> confirm;
    std::function<void()> beep;
    // Errors go to the window's presenter.
    void presentError(const std::exception_ptr& error) override;

    static const VIZidivuviv::HVLogger& logger();

protected:
    void loadView() override;

private:
    class Outline;
    void setupOutline();
    void saveExpansion();
    void restoreExpansion();
    // The folder's row, by the service's id.
    std::shared_ptr<SidebarNode> folderNode(std::int64_t folderID) const;
    void buildSyncBar(QWidget* bar);
    void showServiceStatus();
    void applyScrollInset();
    void commitFeedRename(const std::shared_ptr<Plinth::FeedMO>& feed, std::string title,
                          std::shared_ptr<SidebarNode> node);
    void commitFolderRename(const std::shared_ptr<Plinth::FolderMO>& folder, std::string title,
                            std::shared_ptr<SidebarNode> node);
    void commitSmartFolderRename(const std::shared_ptr<Plinth::SmartFolderMO>& folder, std::string title,
                                 std::shared_ptr<SidebarNode> node);
    void deleteFeeds(const std::vector<std::shared_ptr<Plinth::FeedMO>>& feeds);
    // The menu of the row under the pointer (one row or none selected).
    void fillRowMenu(QMenu& menu, const QModelIndex& clickedRow);
    std::vector<std::shared_ptr<Plinth::FeedMO>> selectedFeeds() const;
    void addFeedMenu(QMenu& menu, const std::shared_ptr<Plinth::FeedMO>& feed, const QModelIndex& row);

    std::shared_ptr<MacCoordinator> coordinator_;
    std::shared_ptr<VIZidivuviv::Clock> clock_;
    std::unique_ptr<VIZidivuviv::Debouncer> formTreeDebouncer_;
    std::unique_ptr<VIZidivuviv::Debouncer> reloadDebouncer_;
    std::shared_ptr<Outline> outlineAdapter_;
    QPointer<SidebarPane> pane_;
    SidebarModel* model_ = nullptr;
    SidebarRowDelegate* delegate_ = nullptr;
    QPointer<QWidget> syncBar_;
    QPointer<QLabel> syncLabel_;
    QPointer<QProgressBar> syncProgress_;
    bool syncBarShown_ = false;
    bool serviceUnreachable_ = false;
    std::vector<QMetaObject::Connection> cancellables_;
    std::vector<ObservationToken> settingsTokens_;
    std::vector<QMetaObject::Connection> storeSubscriptions_;
    ObservationToken hideBookmarksToken_;
    bool observersMade_ = false;
    bool subscribing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace mornex
