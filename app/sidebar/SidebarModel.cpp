#include "app/sidebar/SidebarModel.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace mornex {

using VIZidivuviv::assertMainThread;

SidebarModel::SidebarModel(std::shared_ptr<BaseCoordinator> coordinator, std::shared_ptr<VIZidivuviv::Clock> clock,
                           QObject* parent)
    : QAbstractItemModel(parent),
      coordinator_(std::move(coordinator)),
      clock_(clock ? std::move(clock) : VIZidivuviv::Clock::shared()) {}

SidebarModel::~SidebarModel() {
    *alive_ = false;
    for (auto& c : connections_) disconnect(c);
}

void SidebarModel::reload(SidebarNodes nodes) {
    assertMainThread();
    beginResetModel();
    for (auto& c : connections_) disconnect(c);
    connections_.clear();
    observations_.clear();
    pending_.clear();
    rows_.clear();
    roots_ = std::move(nodes);
    std::function<void(const SidebarNodes&)> index = [&](const SidebarNodes& level) {
        for (std::size_t i = 0; i < level.size(); ++i) {
            rows_[level[i].get()].row = static_cast<int>(i);
            index(level[i]->children);
        }
    };
    index(roots_);
    endResetModel();
    subscribe();
}

namespace {

// The listed record of an id, for records made before the list was: the index is made at the
// first such record only.
template <class Record, class Key>
class ByID {
public:
    ByID(const std::vector<std::shared_ptr<Record>>& listed, Key (Record::*id)() const) : listed_(listed), id_(id) {}
    std::shared_ptr<Record> current(const Record& record) {
        if (!index_) {
            index_.emplace();
            for (const auto& r : listed_) index_->emplace(((*r).*id_)(), r);
        }
        auto it = index_->find((record.*id_)());
        return it == index_->end() ? nullptr : it->second;
    }

private:
    const std::vector<std::shared_ptr<Record>>& listed_;
    Key (Record::*id_)() const;
    std::optional<std::unordered_map<Key, std::shared_ptr<Record>>> index_;
};

} // namespace

void SidebarModel::subscribe() {
    // A node made from a record the coordinator lists now takes that record as it is; one made
    // from an earlier record finds the current one by id (those maps are made only then).
    std::unordered_set<const Plinth::ManagedObject*> listed;
    listed.reserve(coordinator_->feeds().size() + coordinator_->folders().size() + coordinator_->smartFolders().size());
    for (const auto& f : coordinator_->feeds()) listed.insert(f.get());
    for (const auto& f : coordinator_->folders()) listed.insert(f.get());
    for (const auto& f : coordinator_->smartFolders()) listed.insert(f.get());
    ByID<Plinth::FeedMO, std::int64_t> feeds{coordinator_->feeds(), &Plinth::FeedMO::feedID};
    ByID<Plinth::FolderMO, std::int64_t> folders{coordinator_->folders(), &Plinth::FolderMO::folderID};
    ByID<Plinth::SmartFolderMO, std::uint64_t> smartFolders{coordinator_->smartFolders(), &Plinth::SmartFolderMO::id};
    auto current = [&](const SidebarNode& node) -> std::shared_ptr<Plinth::ManagedObject> {
        const auto& rep = node.representedObject;
        if (!rep) return nullptr;
        if (listed.count(rep.get())) return rep;
        if (auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(rep)) return feeds.current(*feed);
        if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(rep)) return folders.current(*folder);
        if (auto smart = std::dynamic_pointer_cast<Plinth::SmartFolderMO>(rep)) return smartFolders.current(*smart);
        return nullptr;
    };

    std::weak_ptr<bool> alive = alive_;
    for (auto& [node, info] : rows_) {
        auto record = current(*node);
        if (!record) continue;
        // Feeds, folders and smart folders announce their changes; other records have no row here.
        Plinth::ChangeAnnouncer* announcer = nullptr;
        switch (node->kind) {
        case SidebarNodeKind::feed: announcer = dynamic_cast<Plinth::FeedMO*>(record.get()); break;
        case SidebarNodeKind::folder: announcer = dynamic_cast<Plinth::FolderMO*>(record.get()); break;
        case SidebarNodeKind::smartFolder: announcer = dynamic_cast<Plinth::SmartFolderMO*>(record.get()); break;
        default: break;
        }
        if (!announcer) continue;
        info.record = std::move(record);
        info.editable = true;
        info.counter = currentCount(*node, info);
        const SidebarNode* key = node;
        observations_.push_back(announcer->observeChanges([this, alive, key] {
            if (alive.expired()) return;
            if (VIZidivuviv::isMainThread()) return counterChanged(key);
            VIZidivuviv::postToMain([this, alive, key] {
                if (!alive.expired()) counterChanged(key);
            });
        }));
    }
    // The fixed lists follow the totals at once.
    auto fixed = [this](std::int64_t id) { return [this, id](std::uint64_t v) { setFixedCounter(id, v); }; };
    connections_.push_back(coordinator_->subscribeTotalUnread(this, fixed(1)));
    connections_.push_back(coordinator_->subscribeTotalToday(this, fixed(2)));
    connections_.push_back(coordinator_->subscribeTotalBookmarks(this, fixed(3)));
    // A recount's numbers show together, in the turn they land.
    connections_.push_back(connect(coordinator_.get(), &BaseCoordinator::countsLanded, this, [this] {
        if (!pending_.empty()) applyPendingCounters();
    }));
}

void SidebarModel::setFixedCounter(std::int64_t id, std::uint64_t value) {
    for (const auto& node : roots_) {
        if (node->kind != SidebarNodeKind::fixedList || node->id != id) continue;
        auto& info = rows_[node.get()];
        if (info.counter == value) return;
        info.counter = value;
        auto idx = createIndex(info.row, 0, node.get());
        emit dataChanged(idx, idx, {CounterRole});
        return;
    }
}

std::uint64_t SidebarModel::currentCount(const SidebarNode& node, const RowInfo& info) {
    switch (node.kind) {
    case SidebarNodeKind::feed: return static_cast<const Plinth::FeedMO*>(info.record.get())->unread();
    case SidebarNodeKind::folder: return static_cast<const Plinth::FolderMO*>(info.record.get())->unread();
    case SidebarNodeKind::smartFolder: return static_cast<const Plinth::SmartFolderMO*>(info.record.get())->unreadCount();
    default: return info.counter;
    }
}

// The first change after 0.2 s of quiet shows as soon as a turn of the main loop brings no
// further change (a recount sets every feed in one turn and its folders in the next few);
// changes that follow within 0.2 s apply once no record has announced one for 0.2 s. One
// timer at a time, moved on when changes came meanwhile, so a recount's thousands of
// announcements cost a set insertion each.
void SidebarModel::counterChanged(const SidebarNode* node) {
    auto it = rows_.find(node);
    // An announcement that leaves the row as shown (a recount starting) changes nothing.
    if (it == rows_.end()) return;
    if (currentCount(*node, it->second) == it->second.counter) {
        const auto title = it->second.record ? currentTitle(*node, it->second) : std::nullopt;
        if (!title || *title == node->title) return;
    }
    pending_.insert(node);
    ++changes_;
    const auto now = clock_->now();
    const bool quietBefore = !lastChange_ || now - *lastChange_ >= quiet;
    lastChange_ = now;
    if (timerArmed_ || settling_) return;
    if (quietBefore) return settle(now);
    armCounterTimer(now + quiet);
}

void SidebarModel::settle(VIZidivuviv::Clock::TimePoint since) {
    settling_ = true;
    std::weak_ptr<bool> alive = alive_;
    VIZidivuviv::postToMain([this, alive, since, seen = changes_] {
        if (alive.expired()) return;
        // Changes still coming turn after turn wait at most the interval.
        if (changes_ != seen && clock_->now() < since + quiet) return settle(since);
        settling_ = false;
        applyPendingCounters();
    });
}

void SidebarModel::armCounterTimer(VIZidivuviv::Clock::TimePoint at) {
    timerArmed_ = true;
    std::weak_ptr<bool> alive = alive_;
    clock_->schedule(at, [this, alive] {
        VIZidivuviv::postToMain([this, alive] {
            if (alive.expired()) return;
            if (clock_->now() < *lastChange_ + quiet) return armCounterTimer(*lastChange_ + quiet);
            timerArmed_ = false;
            applyPendingCounters();
        });
    });
}

std::optional<std::string> SidebarModel::currentTitle(const SidebarNode& node, const RowInfo& info) {
    switch (node.kind) {
    case SidebarNodeKind::feed: return static_cast<const Plinth::FeedMO*>(info.record.get())->displayTitle();
    case SidebarNodeKind::folder: return static_cast<const Plinth::FolderMO*>(info.record.get())->title().value_or("");
    case SidebarNodeKind::smartFolder: return static_cast<const Plinth::SmartFolderMO*>(info.record.get())->title().value_or("");
    default: return std::nullopt;
    }
}

void SidebarModel::applyPendingCounters() {
    assertMainThread();
    // One change per run of siblings: the view repaints what it shows of the span.
    std::map<const SidebarNode*, std::pair<int, int>> spans;
    bool retitled = false;
    for (const SidebarNode* node : pending_) {
        auto it = rows_.find(node);
        if (it == rows_.end() || !it->second.record) continue;
        auto value = currentCount(*node, it->second);
        // A record renamed elsewhere (an edit sheet, a sync) keeps its row: only its text changes.
        auto title = currentTitle(*node, it->second);
        const bool renamed = title && *title != node->title;
        if (renamed) const_cast<SidebarNode*>(node)->title = *title, retitled = true;
        if (value == it->second.counter && !renamed) continue;
        it->second.counter = value;
        auto parent = node->parent.lock();
        auto [span, fresh] = spans.try_emplace(parent.get(), it->second.row, it->second.row);
        if (!fresh) span->second = {std::min(span->second.first, it->second.row), std::max(span->second.second, it->second.row)};
    }
    pending_.clear();
    for (const auto& [parent, span] : spans) {
        const auto& level = parent ? parent->children : roots_;
        QList<int> roles{CounterRole};
        if (retitled) roles << Qt::DisplayRole << Qt::EditRole;
        emit dataChanged(createIndex(span.first, 0, level[span.first].get()),
                         createIndex(span.second, 0, level[span.second].get()), roles);
    }
}

SidebarNode* SidebarModel::nodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<SidebarNode*>(index.internalPointer()) : nullptr;
}

std::shared_ptr<SidebarNode> SidebarModel::sharedNodeAt(const QModelIndex& index) const {
    auto* node = nodeAt(index);
    if (!node) return nullptr;
    const auto& level = siblings(node);
    return level[static_cast<std::size_t>(index.row())];
}

const SidebarNodes& SidebarModel::siblings(const SidebarNode* node) const {
    auto parent = node->parent.lock();
    return parent ? parent->children : roots_;
}

QModelIndex SidebarModel::indexFor(const SidebarNode* node) const {
    auto it = node ? rows_.find(node) : rows_.end();
    if (it == rows_.end()) return {};
    return createIndex(it->second.row, 0, const_cast<SidebarNode*>(node));
}

std::uint64_t SidebarModel::counter(const SidebarNode* node) const {
    auto it = rows_.find(node);
    return it == rows_.end() ? 0 : it->second.counter;
}

bool SidebarModel::isEditable(const SidebarNode* node) const {
    auto it = rows_.find(node);
    return it != rows_.end() && it->second.editable;
}

void SidebarModel::setTitle(const SidebarNode* node, const std::string& title) {
    auto idx = indexFor(node);
    if (!idx.isValid()) return;
    const_cast<SidebarNode*>(node)->title = title;
    emit dataChanged(idx, idx, {Qt::DisplayRole, Qt::EditRole});
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const auto& level = parent.isValid() ? nodeAt(parent)->children : roots_;
    if (static_cast<std::size_t>(row) >= level.size()) return {};
    return createIndex(row, 0, level[static_cast<std::size_t>(row)].get());
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    auto* node = nodeAt(child);
    if (!node) return {};
    auto parent = node->parent.lock();
    return parent ? indexFor(parent.get()) : QModelIndex();
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(parent.isValid() ? nodeAt(parent)->count() : roots_.size());
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

bool SidebarModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !roots_.empty();
    return !nodeAt(parent)->isLeaf && nodeAt(parent)->count() > 0;
}

QString SidebarModel::accessibleText(const SidebarNode* node, bool unreadable) const {
    const QString title = QString::fromStdString(node->title);
    const auto count = counter(node);
    // As the row draws its count: none in relax mode, none for a search this client can't read.
    if (node->isGroup() || count == 0 || unreadable || Keys::relaxMode().value()) return title;
    // The Bookmarks row counts every bookmarked article, read or not.
    const bool bookmarks = node->kind == SidebarNodeKind::fixedList && node->id == 3;
    const char* format = !bookmarks ? "%1, %2 unread" : count == 1 ? "%1, %2 article" : "%1, %2 articles";
    return QString::fromStdString(localized(format)).arg(title, QString::number(count));
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    auto* node = nodeAt(index);
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return QString::fromStdString(node->title);
    case Qt::AccessibleTextRole: return accessibleText(node, data(index, UnreadableRole).toBool());
    case CounterRole: return QVariant::fromValue<qulonglong>(counter(node));
    case UnreadableRole:
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole: {
        if (node->kind != SidebarNodeKind::smartFolder) return {};
        auto it = rows_.find(node);
        const auto* folder = it == rows_.end() ? nullptr : static_cast<const Plinth::SmartFolderMO*>(it->second.record.get());
        const bool unreadable = folder && !folder->isReadable();
        if (role == UnreadableRole) return unreadable;
        if (!unreadable) return {};
        return QStringLiteral("This smart folder can't be shown here: its search uses terms this version of Mornex "
                              "can't read. It stays on your account and on your other devices.");
    }
    default: return {};
    }
}

bool SidebarModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    auto node = sharedNodeAt(index);
    if (!node || role != Qt::EditRole || !isEditable(node.get())) return false;
    const auto text = value.toString().toStdString();
    node->title = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    if (onRename) onRename(node, text);
    return true;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    auto* node = nodeAt(index);
    if (!node) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (!node->isGroup()) f |= Qt::ItemIsSelectable;
    if (isEditable(node)) f |= Qt::ItemIsEditable;
    if (node->isLeaf) f |= Qt::ItemNeverHasChildren;
    return f;
}

} // namespace mornex
