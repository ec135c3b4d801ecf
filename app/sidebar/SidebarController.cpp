#include "app/sidebar/SidebarController.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/SyncStatus.h"
#include "app/coordinator/ui/DeleteConfirmation.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/sidebar/SidebarPane.h"
#include "app/sidebar/SidebarRowDelegate.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/system/Constants.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/Debouncer.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Settings.h"
#include "platform/system/SettingsKeys.h"

#include <QApplication>
#include <QItemSelection>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <QMessageBox>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

bool runAlert(const SidebarController::Alert& alert) {
    return confirmDeletion(QApplication::activeWindow(), QString::fromStdString(alert.title),
                           QString::fromStdString(alert.message));
}

} // namespace

// The outline as the coordinator's show operations see it.
class SidebarController::Outline : public OutlineView {
public:
    explicit Outline(SidebarController& owner) : owner_(owner) {}

    QModelIndex indexOf(const std::shared_ptr<SidebarNode>& node) const {
        if (!node || !owner_.model_) return {};
        if (auto index = owner_.model_->indexFor(node.get()); index.isValid()) return index;
        // The tree may have been rebuilt since the outline last reloaded: same identity.
        std::function<const SidebarNode*(const SidebarNodes&)> find = [&](const SidebarNodes& level) -> const SidebarNode* {
            for (const auto& n : level) {
                if (n->kind == node->kind && n->id == node->id) return n.get();
                if (auto* found = find(n->children)) return found;
            }
            return nullptr;
        };
        return owner_.model_->indexFor(find(owner_.model_->nodes()));
    }
    bool isSelected(const std::shared_ptr<SidebarNode>& node) const override {
        auto index = indexOf(node);
        auto* view = owner_.outline();
        return index.isValid() && view && view->selectionModel()->isSelected(index);
    }
    void expandItem(const std::shared_ptr<SidebarNode>& node, bool expandChildren) override {
        OutlineView::expandItem(node, expandChildren);
        auto index = indexOf(node);
        auto* view = owner_.outline();
        if (!index.isValid() || !view) return;
        if (expandChildren) view->expandRecursively(index);
        else view->expand(index);
    }
    void select(const std::shared_ptr<SidebarNode>& node) override {
        OutlineView::select(node);
        auto index = indexOf(node);
        auto* view = owner_.outline();
        if (!index.isValid() || !view) return;
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(index);
    }

private:
    SidebarController& owner_;
};

const VIZidivuviv::HVLogger& SidebarController::logger() {
    static const VIZidivuviv::HVLogger instance("Mornex", "SidebarVC");
    return instance;
}

SidebarController::SidebarController(std::shared_ptr<MacCoordinator> coordinator, std::shared_ptr<VIZidivuviv::Clock> clock)
    : coordinator_(coordinator ? std::move(coordinator) : MacCoordinator::sharedPointer()),
      clock_(clock ? std::move(clock) : VIZidivuviv::Clock::shared()),
      // The first change after a quiet spell (the lists loaded at launch) shows at once; a
      // burst after it is coalesced.
      formTreeDebouncer_(std::make_unique<VIZidivuviv::Debouncer>(0.2, clock_, VIZidivuviv::Debouncer::Edge::leading)),
      reloadDebouncer_(std::make_unique<VIZidivuviv::Debouncer>(0.25, clock_, VIZidivuviv::Debouncer::Edge::leading)),
      outlineAdapter_(std::make_shared<Outline>(*this)) {
    confirm = runAlert;
    beep = [] { QApplication::beep(); };
    assertMainThread();
    model_ = new SidebarModel(coordinator_, clock_, this);
    model_->onRename = [this](const std::shared_ptr<SidebarNode>& node, const std::string& text) {
        controlTextDidEndEditing(node, text);
    };
    outlineView = outlineAdapter_;
    observeStores();
    formTree();
}

SidebarController::~SidebarController() {
    *alive_ = false;
    for (auto& c : cancellables_) disconnect(c);
    for (auto& c : storeSubscriptions_) disconnect(c);
    if (pane_) delete pane_.data();
}

QWidget* SidebarController::view() {
    loadViewIfNeeded();
    return pane_;
}

SidebarOutlineView* SidebarController::outline() const {
    return pane_ ? pane_->findChild<SidebarOutlineView*>() : nullptr;
}

void SidebarController::observeStores() {
    if (!storeSubscriptions_.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    // The values delivered while subscribing are those the constructor builds the tree from.
    subscribing_ = true;
    auto schedule = [this, alive] {
        if (subscribing_) return;
        formTreeDebouncer_->debounce([this, alive] {
            if (!alive.expired()) formTree();
        });
    };
    storeSubscriptions_.push_back(coordinator_->subscribeFeeds(this, [schedule](const FeedList&) { schedule(); }));
    storeSubscriptions_.push_back(coordinator_->subscribeFolders(this, [schedule](const FolderList&) { schedule(); }));
    storeSubscriptions_.push_back(
        coordinator_->subscribeSmartFolders(this, [schedule](const SmartFolderList&) { schedule(); }));
    // The lists loaded at launch make the tree in the turn they are published, before the
    // window's first paint and the first counts.
    storeSubscriptions_.push_back(connect(coordinator_.get(), &BaseCoordinator::listsPublished, this, [this] {
        formTreeDebouncer_->flush();
        reloadDebouncer_->flush();
    }));
    hideBookmarksToken_ = Keys::hideBookmarks().observe([schedule](const bool&) { schedule(); },
                                                        {.initial = true, .onMainThread = true});
    subscribing_ = false;
}

void SidebarController::formTree() {
    assertMainThread();
    auto nodes = buildTree(*coordinator_);
    if (sameNodes(nodes, viewModel.nodes) && sameRecords(nodes, viewModel.nodes)) return;
    viewModel.nodes = std::move(nodes);
    if (!observersMade_) return;
    std::weak_ptr<bool> alive = alive_;
    reloadDebouncer_->debounce([this, alive] {
        if (!alive.expired()) reloadNodes();
    });
}

void SidebarController::loadView() {
    pane_ = new SidebarPane;
    auto* view = new SidebarOutlineView;
    view->setAccessibleName(QString::fromStdString(localized("Sidebar")));
    delegate_ = new SidebarRowDelegate(view);
    view->setModel(model_);
    view->setSelectionModel(new SidebarSelectionModel(model_, view));
    view->setItemDelegate(delegate_);
    auto* bar = new QWidget;
    buildSyncBar(bar);
    pane_->setContent(view, bar);
    setupOutline();
    pane_->onFirstShow = [this] { setupObservors(); };
}

void SidebarController::setupOutline() {
    auto* view = outline();
    if (!view) fatal("The sidebar has no outline");
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    connect(view, &SidebarOutlineView::deleteRequested, this, [this] { deleteSelection(); });
    connect(view, &QTreeView::expanded, this, [this] { saveExpansion(); });
    connect(view, &QTreeView::collapsed, this, [this] { saveExpansion(); });
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        auto* view = outline();
        if (!view) return;
        QMenu menu(view);
        menuNeedsUpdate(menu, view->indexAt(pos));
        if (!menu.isEmpty()) menu.exec(view->viewport()->mapToGlobal(pos));
    });
}

void SidebarController::setupObservors() {
    if (observersMade_) return;
    observersMade_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The tree as it stands now; its changes then go through the debouncer.
    reloadNodes();
    settingsTokens_.push_back(Keys::relaxMode().observe(
        [this, alive](const bool& on) {
            if (alive.expired()) return;
            logger().info("Reloading nodes, relax mode changed");
            if (delegate_) delegate_->relaxMode = on;
            if (auto* view = outline()) view->viewport()->update();
        },
        {.initial = true, .onMainThread = true}));
    cancellables_.push_back(coordinator_->subscribeSyncProgress(this, [this](double p) { updateSyncProgress(p); }));
    cancellables_.push_back(
        SyncStatus::shared().subscribeServiceUnreachable(this, [this](bool unreachable) { updateServiceStatus(unreachable); }));
}

void SidebarController::reloadNodes() {
    assertMainThread();
    auto* view = outline();
    if (!view) fatal("The sidebar has no outline");
    willReloadView = true;
    logger().info("Reloading nodes");
    // The reset drops the selection; the rows stay selected under their new indexes, and
    // an outline with none selects its first row, which is the list shown at launch.
    std::vector<std::pair<SidebarNodeKind, std::int64_t>> selected;
    std::vector<Plinth::ObjectID> selectedRecords;
    for (const auto& index : view->selectedRowsInOrder())
        if (auto* node = model_->nodeAt(index)) {
            selected.emplace_back(node->kind, node->id);
            if (node->representedObject) selectedRecords.push_back(node->representedObject->objectID());
        }
    model_->reload(viewModel.nodes);
    restoreExpansion();
    QItemSelection keep;
    QModelIndex current;
    std::function<void(const QModelIndex&)> find = [&](const QModelIndex& parent) {
        for (int r = 0; r < model_->rowCount(parent); ++r) {
            const QModelIndex index = model_->index(r, 0, parent);
            auto* node = model_->nodeAt(index);
            if (node && std::find(selected.begin(), selected.end(), std::pair(node->kind, node->id)) != selected.end()) {
                keep.select(index, index);
                if (!current.isValid()) current = index;
            }
            find(index);
        }
    };
    find({});
    // A record asked for before its row existed (a feed just added) is selected now.
    if (selectWhenListed) {
        if (auto node = viewModel.node(*selectWhenListed)) {
            selectWhenListed.reset();
            if (auto index = model_->indexFor(node.get()); index.isValid()) {
                view->expand(index.parent());
                keep = QItemSelection(index, index);
                current = index;
                willReloadView = false;  // the list and the title follow the new row
                view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
                view->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view->scrollTo(index);
                return;
            }
        }
    }
    // A selected row that is gone (deleted here or by a sync) leaves the list on nothing:
    // the list and the title then follow the rows that stay, or the first row.
    const bool lost = static_cast<std::size_t>(keep.indexes().size()) < selected.size();
    // A row kept under a record stored anew (a resync re-created it, same identity): the list
    // and the title follow the new record.
    bool recordsReplaced = false;
    for (const auto& index : keep.indexes())
        if (auto* node = model_->nodeAt(index); node && node->representedObject &&
                                               std::find(selectedRecords.begin(), selectedRecords.end(),
                                                         node->representedObject->objectID()) == selectedRecords.end())
            recordsReplaced = true;
    if (keep.isEmpty() && model_->rowCount() > 0) {
        current = model_->index(0, 0);
        keep.select(current, current);
    }
    if (current.isValid()) {
        view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        view->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    willReloadView = false;
    if (lost || recordsReplaced) outlineViewSelectionDidChange();
}

void SidebarController::saveExpansion() {
    auto* view = outline();
    if (willReloadView || !view) return;
    nlohmann::json items = nlohmann::json::array();
    std::function<void(const SidebarNodes&)> walk = [&](const SidebarNodes& level) {
        for (const auto& node : level) {
            if (node->isLeaf || !view->isExpanded(model_->indexFor(node.get()))) continue;
            // A folder by the service's id: a resync stores its folders anew, under new object ids.
            if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(node->representedObject))
                items.push_back({{"folderID", folder->folderID()}});
            else if (node->representedObject) items.push_back(node->representedObject->objectID().uriRepresentation());
            else if (node->isGroup()) items.push_back(4);
            walk(node->children);
        }
    };
    walk(model_->nodes());
    Keys::sidebarExpansion().setValue(items.dump());
}

std::shared_ptr<SidebarNode> SidebarController::folderNode(std::int64_t folderID) const {
    std::function<std::shared_ptr<SidebarNode>(const SidebarNodes&)> find = [&](const SidebarNodes& level) {
        for (const auto& node : level) {
            auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(node->representedObject);
            if (folder && folder->folderID() == folderID) return node;
            if (auto found = find(node->children)) return found;
        }
        return std::shared_ptr<SidebarNode>();
    };
    return find(model_->nodes());
}

void SidebarController::restoreExpansion() {
    auto* view = outline();
    auto items = nlohmann::json::parse(Keys::sidebarExpansion().value(), nullptr, false);
    if (!view || !items.is_array()) return;
    for (const auto& item : items) {
        std::shared_ptr<SidebarNode> node;
        if (item.is_number_integer()) {
            for (const auto& n : model_->nodes())
                if (n->isGroup()) node = n;
        } else if (item.is_object() && item.contains("folderID") && item["folderID"].is_number_integer()) {
            node = folderNode(item["folderID"].get<std::int64_t>());
        } else if (item.is_string()) {
            auto id = Plinth::PersistenceController::shared()->container().managedObjectID(item.get<std::string>());
            if (id) node = viewModel.node(*id, &model_->nodes());
        }
        if (node) view->expand(model_->indexFor(node.get()));
    }
}

void SidebarController::outlineViewSelectionDidChange() {
    assertMainThread();
    auto* view = outline();
    if (willReloadView || !view) return;
    selectWhenListed.reset();  // the user chose
    QModelIndex row = view->selectionModel()->currentIndex();
    if (!view->selectionModel()->isSelected(row)) {
        auto rows = view->selectedRowsInOrder();
        if (rows.isEmpty()) return;
        row = rows.front();
    }
    auto node = model_->sharedNodeAt(row);
    if (!node) return;
    const auto& rep = node->representedObject;
    if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) return coordinator_->showFeed(feed);
    if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) return coordinator_->showFolder(folder);
    if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) return coordinator_->showSmartFolder(smart);
    if (node->kind != SidebarNodeKind::fixedList) return;
    switch (node->id) {
    case 1: return coordinator_->showUnread();
    case 2: return coordinator_->showToday();
    case 3: return coordinator_->showBookmarks();
    default: fatal("Unimplemented node selection");
    }
}

void SidebarController::reloadOutline() {
    if (auto* view = outline()) view->viewport()->update();
}

std::size_t SidebarController::fixedNodeCount() const { return buildTopNodes().size(); }

void SidebarController::selectFixedNode(std::size_t index) {
    auto fixed = buildTopNodes();
    auto* view = outline();
    if (index >= fixed.size() || !view) return;
    outlineAdapter_->select(fixed[index]);
}

void SidebarController::presentError(const std::exception_ptr& error) {
    if (auto split = coordinator_->splitVC()) split->presentError(error);
}

} // namespace mornex
