/*
 * Fills the sidebar's context menu and carries out what its items and the delete command ask for.
 * menuNeedsUpdate rebuilds the menu from the selection or the clicked row, and the items pass the
 * feed or folder they captured to the underscore methods. Those work on the main thread, ask for
 * confirmation where needed and copy out plain ids. Service calls and store changes for feeds and
 * folders then go through runAsync, whose completion presents an error only while alive_ still
 * exists. Smart folders are handed to the coordinator instead.
 */
#include "app/sidebar/SidebarController.h"

#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "Networking/FeedsManager/FeedsManager+Feeds.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/UserEdit.h"
#include "app/coordinator/ui/MenuMnemonics.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOperations.h"
#include "app/sheets/feedinfo/FeedInfoController.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

#include <QActionGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

QString loc(const char* english) { return QString::fromStdString(localized(english)); }

// A stored title as a menu item's text: its '&' is shown, not taken for a mnemonic.
QString menuText(const std::string& title) { return QString::fromStdString(title).replace('&', QStringLiteral("&&")); }

// The caller connects the returned item. The shortcut is made visible explicitly because a context
// menu may otherwise leave it out, depending on platform and style.
QAction* addDeleteItem(QMenu& menu, const QString& title) {
    auto* item = menu.addAction(title);
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    item->setShortcutVisibleInContextMenu(true);
    return item;
}

// Replaces the first token only and does not look at the inserted value again, so a feed titled
// "%@" appears as it is. A format without the token comes back unchanged.
std::string formatted(std::string format, const std::string& token, const std::string& value) {
    if (auto at = format.find(token); at != std::string::npos) format.replace(at, token.size(), value);
    return format;
}

} // namespace

// Clears and refills the menu it is given. Mnemonics are assigned last because they are chosen
// over the finished set of items.
void SidebarController::menuNeedsUpdate(QMenu& menu, const QModelIndex& clickedRow) {
    assertMainThread();
    auto* view = outline();
    if (!view || model_->rowCount() == 0) return;
    menu.clear();

    // With two or more rows selected the menu acts on the selection and the clicked row plays no
    // part. The feeds are collected now and captured by value, so a later change of selection does
    // not alter what is deleted.
    if (view->selectedRowsInOrder().size() >= 2) {
        auto feeds = selectedFeeds();
        connect(addDeleteItem(menu, loc("Delete Feeds")), &QAction::triggered, this, [this, feeds] { _deleteFeed(feeds); });
    } else {
        fillRowMenu(menu, clickedRow);
    }
    assignMnemonics(&menu);
}

// Feeds among the selected rows, in row order. Other rows are skipped: two feeds and a folder give
// two entries, and folders alone give an empty list.
std::vector<std::shared_ptr<Plinth::FeedMO>> SidebarController::selectedFeeds() const {
    std::vector<std::shared_ptr<Plinth::FeedMO>> feeds;
    if (auto* view = outline())
        for (const auto& row : view->selectedRowsInOrder())
            if (auto* node = model_->nodeAt(row))
                if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(node->representedObject)) feeds.push_back(feed);
    return feeds;
}

// Acts on the selection without a menu. Several rows delete only the feeds among them; a single
// row is dispatched by the type of its object, and each path leads to the same methods the menu
// uses, with their confirmations.
void SidebarController::deleteSelection() {
    assertMainThread();
    auto* view = outline();
    if (!view) return;
    const auto rows = view->selectedRowsInOrder();
    if (rows.size() >= 2) {
        if (auto feeds = selectedFeeds(); !feeds.empty()) return _deleteFeed(std::move(feeds));
        return beep();
    }
    // No selection gives a null node and so a null object; the casts below then all fail and the
    // call ends in the beep.
    auto node = rows.size() == 1 ? model_->sharedNodeAt(rows.front()) : nullptr;
    const auto rep = node ? node->representedObject : nullptr;
    if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) return _deleteFeed({feed});
    if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) return _deleteFolder(folder);
    if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) return _deleteSmartFolder(smart);
    beep();  // a fixed list cannot be deleted
}

// Chooses the items by the type of the row's object. A row that is neither feed, folder nor smart
// folder gets none, which leaves the menu empty.
void SidebarController::fillRowMenu(QMenu& menu, const QModelIndex& clickedRow) {
    // What the menu acts on is fixed now, whatever lies under the pointer when an item fires.
    auto node = model_->sharedNodeAt(clickedRow);
    if (!node || !node->representedObject) return;
    const auto& rep = node->representedObject;
    if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) {
        addFeedMenu(menu, feed, clickedRow);
    } else if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) {
        // A persistent index follows its row when the model inserts, removes or moves others while
        // the menu is open, and turns invalid if the row itself goes. A plain index could point at
        // a different row by then.
        const QPersistentModelIndex row(clickedRow);
        connect(menu.addAction(loc("Rename")), &QAction::triggered, this, [this, row] { _renameFolder(row); });
        connect(addDeleteItem(menu, loc("Delete")), &QAction::triggered, this, [this, folder] { _deleteFolder(folder); });
    } else if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) {
        connect(menu.addAction(loc("Edit")), &QAction::triggered, this, [this, smart] { _editSmartFolder(smart); });
        connect(addDeleteItem(menu, loc("Delete")), &QAction::triggered, this, [this, smart] { _deleteSmartFolder(smart); });
    }
}

void SidebarController::addFeedMenu(QMenu& menu, const std::shared_ptr<Plinth::FeedMO>& feed, const QModelIndex& row) {
    // The info panel is placed at the row, so the row is tracked along with the feed.
    const QPersistentModelIndex infoRow(row);
    connect(menu.addAction(loc("Feed Info")), &QAction::triggered, this, [this, feed, infoRow] { _showFeedInfo(feed, infoRow); });

    auto* folders = menu.addMenu(loc("Folder"));
    // One choice of many: drawn as a radio group, whose mark is drawn in the text colour and
    // stays plain in a dark palette (a check box's mark is dimmed there).
    auto* group = new QActionGroup(folders);
    auto current = feed->folder();
    auto* none = folders->addAction(loc("None"));
    none->setCheckable(true);
    none->setChecked(!current);
    group->addAction(none);
    // A null folder in the pair means taking the feed out of its folder. Picking the entry that is
    // already checked still triggers, and _onChangeFolder answers that with a beep.
    connect(none, &QAction::triggered, this, [this, feed] { _onChangeFolder({nullptr, feed}); });
    folders->addSeparator();
    for (const auto& folder : coordinator_->folders()) {
        auto* item = folders->addAction(menuText(folder->title().value_or("")));
        item->setCheckable(true);
        // Folders are matched by id, so the mark does not depend on both sides holding the same
        // object.
        item->setChecked(current && current->folderID() == folder->folderID());
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, folder, feed] { _onChangeFolder({folder, feed}); });
    }
    menu.addSeparator();

    auto* share = menu.addMenu(loc("Share…"));
    // An item without an address is shown disabled and left unconnected. The text is copied into
    // the handler, which therefore needs neither the feed nor this lambda's references later.
    auto copyItem = [&](const char* title, const std::optional<std::string>& address) {
        auto* item = share->addAction(loc(title));
        item->setEnabled(address.has_value());
        if (address)
            connect(item, &QAction::triggered, this,
                    [text = QString::fromStdString(*address)] { QGuiApplication::clipboard()->setText(text); });
    };
    copyItem("Feed URL", feed->url());
    std::optional<std::string> website;
    // The OpenGraph address is preferred and the plain one is the fallback. With neither there is
    // no website item, unlike the feed item, which stays in the menu disabled.
    if (auto extra = feed->extra()) website = extra->opengraph && extra->opengraph->url ? extra->opengraph->url : extra->url;
    if (website) copyItem("Website URL", website);
    menu.addSeparator();

    connect(addDeleteItem(menu, loc("Delete")), &QAction::triggered, this, [this, feed] { _deleteFeed({feed}); });
}

void SidebarController::_showFeedInfo(const std::shared_ptr<Plinth::FeedMO>& feed, const QModelIndex& row) {
    assertMainThread();
    auto* view = outline();
    // The row can have vanished between filling the menu and choosing the item; there is then no
    // place to show the panel.
    if (!feed || !view || !row.isValid()) return;
    showFeedInfo(Plinth::TUFeed::with(*feed), coordinator_, view->viewport(), view->visualRect(row));
}

// The common end of every feed delete, from the menu or from deleteSelection. An empty list does
// nothing. The question is asked only while the setting is on; with it off the delete starts at
// once.
void SidebarController::_deleteFeed(std::vector<std::shared_ptr<Plinth::FeedMO>> feeds) {
    assertMainThread();
    if (feeds.empty()) return;
    if (Keys::showFeedDeletePrompt().value()) {
        Alert alert;
        alert.title = feeds.size() >= 2
                          ? formatted(localized("Delete %d feeds?"), "%d", std::to_string(feeds.size()))
                          : formatted(localized("Delete the feed \u201c%@\u201d?"), "%@", feeds.front()->displayTitle());
        alert.message = localized(feeds.size() >= 2 ? "Are you sure you want to delete these feeds?"
                                                    : "Are you sure you want to delete this feed?");
        if (!confirm(alert)) return;
    }
    deleteFeeds(feeds);
}

// One feed at a time: the service first, then its folder, then the store. A feed that fails
// does not stop the others; the failures are presented once, at the end.
void SidebarController::deleteFeeds(const std::vector<std::shared_ptr<Plinth::FeedMO>>& feeds) {
    // Plain copies of what the worker needs, read here before it starts, so it does not touch the
    // feed objects. The title is kept for the failure message, since the feed may be gone by then.
    struct Doomed {
        std::int64_t feedID;
        std::optional<std::int64_t> folderID;
        std::string title;
    };
    std::vector<Doomed> doomed;
    for (const auto& feed : feeds) {
        auto folder = feed->folder();
        // A feed outside any folder gets no folderID, and the worker skips the folder step for it.
        doomed.push_back({feed->feedID(), folder ? std::optional(folder->folderID()) : std::nullopt, feed->displayTitle()});
    }
    auto coordinator = coordinator_;
    // The completion can run after the controller is gone. It holds only a weak reference and
    // checks it before using this; the worker part uses the coordinator and not this.
    std::weak_ptr<bool> alive = alive_;
    // A quit waits for the deletes from here, also while they wait for a worker.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [coordinator, doomed = std::move(doomed), edit] {
            const UserEdit::OnThisThread sending(edit);
            std::vector<std::pair<std::string, std::exception_ptr>> failures;
            for (const auto& [feedID, folderID, title] : doomed) {
                try {
                    removeFeed(FeedsManager::shared(), feedID);
                    // A refused folder update is remembered rather than thrown here, so the feed,
                    // already removed from the service, still leaves Spotlight and the local
                    // store. The throw comes after those steps and puts the feed among the
                    // failures.
                    bool folderRefused = false;
                    if (folderID) {
                        if (updateFolder(FeedsManager::shared(), *folderID, std::nullopt, std::nullopt, std::vector{feedID}))
                            sidebar_ops::removeFeedFromFolder(*coordinator, feedID, *folderID);
                        else
                            folderRefused = true;
                    }
                    sidebar_ops::removeFeedFromSpotlight(*coordinator, feedID);
                    // Gone from the service: should this fail, the next sync drops the feed here.
                    sidebar_ops::deleteFeedLocally(*coordinator, feedID);
                    if (folderRefused) sidebar_ops::throwRefusedFolderUpdate();
                } catch (...) {
                    // Catching inside the loop keeps the remaining feeds going. Steps already done
                    // for this feed are not undone.
                    failures.emplace_back(title, std::current_exception());
                }
            }
            // A single failure is rethrown as it was, keeping its own type and text. Two or more
            // are joined into one error with a line per feed: its title, then the description.
            if (failures.size() == 1) std::rethrow_exception(failures.front().second);
            if (failures.empty()) return;
            std::string message = localized("Some feeds could not be deleted cleanly:");
            for (const auto& [title, error] : failures) message += "\n" + title + ": " + errorDescription(error);
            throw makeError(message, 500);
        },
        [this, alive, edit](std::exception_ptr error) {
            if (!alive.expired() && error) presentError(error);
        });
}

// Moves a feed into pair.folder, or out of its current folder when pair.folder is null. Ids are
// read before the work is queued, and the worker gets only those and the coordinator.
void SidebarController::_onChangeFolder(const FolderFeedPair& pair) {
    assertMainThread();
    if (!pair.feed) return beep();
    auto current = pair.feed->folder();
    const std::int64_t feedID = pair.feed->feedID();
    auto coordinator = coordinator_;
    std::weak_ptr<bool> alive = alive_;
    // Beeps when nothing would change. A feed in folder 7 asked into folder 7 stops here, as does
    // a feed without a folder asked into none; folder 7 to 8, or 7 to none, goes on.
    if (pair.folder ? current && current->folderID() == pair.folder->folderID() : !current) return beep();
    // A quit waits for the move from here, also while it waits for a worker.
    const UserEdit edit;
    // Shared by both branches below. It captures the edit as well, so the edit lives until the
    // completion has been dealt with.
    auto presentFailure = [this, alive, edit](std::exception_ptr error) {
        if (error && !alive.expired()) presentError(error);
    };
    if (pair.folder) {
        const std::int64_t folderID = pair.folder->folderID();
        VIZidivuviv::runAsync(
            [coordinator, feedID, folderID, edit] {
                const UserEdit::OnThisThread sending(edit);
                sidebar_ops::addFeedToFolder(*coordinator, feedID, folderID);
            },
            presentFailure);
        return;
    }
    // current is set here: with no target folder, the check above has already returned for a feed
    // that is in none.
    const std::int64_t folderID = current->folderID();
    VIZidivuviv::runAsync(
        [coordinator, feedID, folderID, edit] {
            const UserEdit::OnThisThread sending(edit);
            // A refusal leaves both sides as they were, and says so.
            if (!updateFolder(FeedsManager::shared(), folderID, std::nullopt, std::nullopt, std::vector{feedID}))
                sidebar_ops::throwRefusedFolderUpdate();
            // The local membership goes only after the service has accepted the change, so a
            // refusal or an exception before this line leaves it in place.
            sidebar_ops::removeFeedFromFolder(*coordinator, feedID, folderID);
        },
        presentFailure);
}

// Only opens the row's inline editor and changes no title itself; controlTextDidEndEditing takes
// the finished text. The type check matters because the tracked row may no longer hold a folder.
void SidebarController::_renameFolder(const QModelIndex& row) {
    assertMainThread();
    auto* view = outline();
    auto* node = model_->nodeAt(row);
    if (!view || !node || !std::dynamic_pointer_cast<Plinth::FolderMO>(node->representedObject)) return;
    view->edit(row);
}

// Asks every time, whereas the question for feeds depends on a setting. Cancelling returns before
// any edit is begun.
void SidebarController::_deleteFolder(const std::shared_ptr<Plinth::FolderMO>& folder) {
    assertMainThread();
    if (!folder) return;
    if (!confirm({formatted(localized("Delete the folder \u201c%@\u201d?"), "%@", folder->title().value_or("")),
                  localized("Only the folder will be deleted, any feeds contained within will not be deleted.")}))
        return;
    const std::int64_t folderID = folder->folderID();
    auto coordinator = coordinator_;
    std::weak_ptr<bool> alive = alive_;
    // A quit waits for the delete from here, also while it waits for a worker.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [coordinator, folderID, edit] {
            const UserEdit::OnThisThread sending(edit);
            sidebar_ops::deleteFolder(*coordinator, folderID);
        },
        [this, alive, edit](std::exception_ptr error) {
            if (error && !alive.expired()) presentError(error);
        });
}

void SidebarController::_editSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    assertMainThread();
    if (folder) coordinator_->showSmartFolderEditor(folder);
}

// Asks first, then leaves the work to the coordinator. No completion is passed, so nothing in this
// controller has to outlive the call.
void SidebarController::_deleteSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder) {
    assertMainThread();
    if (!folder) return;
    if (!confirm({formatted(localized("Delete the smart folder \u201c%@\u201d?"), "%@", folder->title().value_or("")),
                  localized("Only the smart folder will be deleted, articles displayed within will not be deleted.")}))
        return;
    // The coordinator presents its own failures (on the window).
    coordinator_->deleteSmartFolder(folder, nullptr);
}

} // namespace mornex
