#pragma once

// The sidebar tree as a Qt item model: rows are the SidebarNodes of the last reload, held
// as they were then. Counters follow the coordinator's totals (fixed lists) and the records'
// change announcements (feeds, folders, smart folders), the first at once and those after it
// coalesced 0.2 s, and reach the view
// as changes of single rows, never as a reset. Main thread.

#include "app/sidebar/SidebarTree.h"
#include "platform/VIZidivuviv/Clock.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>


namespace mornex {

class BaseCoordinator;

class SidebarModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // UnreadableRole: true for a smart folder whose search this client can't read.
    enum Role { CounterRole = Qt::UserRole + 1, UnreadableRole };

    SidebarModel(std::shared_ptr<BaseCoordinator> coordinator, std::shared_ptr<VIZidivuviv::Clock> clock = nullptr,
                 QObject* parent = nullptr);
    ~SidebarModel() override;

    // Shows `nodes` (a whole reload) and subscribes to the counters of its rows.
    void reload(SidebarNodes nodes);
    const SidebarNodes& nodes() const { return roots_; }

    SidebarNode* nodeAt(const QModelIndex& index) const;
    std::shared_ptr<SidebarNode> sharedNodeAt(const QModelIndex& index) const;
    QModelIndex indexFor(const SidebarNode* node) const;
    // The row's counter value (0: no counter shown).
    std::uint64_t counter(const SidebarNode* node) const;
    // Whether the row's record is one the coordinator still lists (only those rename).
    bool isEditable(const SidebarNode* node) const;

    // Row counts that changed since the last application are applied now (the coalescing
    // timer calls it; tests and benchmarks may too).
    void applyPendingCounters();

    // Called when the user commits a new title for a row; the node's title already shows it.
    std::function<void(const std::shared_ptr<SidebarNode>&, const std::string&)> onRename;
    // Sets the row's title as shown (a rename put back).
    void setTitle(const SidebarNode* node, const std::string& title);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct RowInfo {
        int row = 0;
        std::uint64_t counter = 0;
        bool editable = false;
        // The record as the coordinator lists it now (the counter's source).
        std::shared_ptr<void> record;
    };
    void subscribe();
    void counterChanged(const SidebarNode* node);
    void armCounterTimer(VIZidivuviv::Clock::TimePoint at);
    void settle(VIZidivuviv::Clock::TimePoint since);
    static std::uint64_t currentCount(const SidebarNode& node, const RowInfo& info);
    // The text the row's record gives now (fixed rows and groups: none).
    static std::optional<std::string> currentTitle(const SidebarNode& node, const RowInfo& info);
    const SidebarNodes& siblings(const SidebarNode* node) const;
    // What a screen reader says of the row: its title and, when it shows one, its count.
    QString accessibleText(const SidebarNode* node, bool unreadable) const;
    void setFixedCounter(std::int64_t id, std::uint64_t value);

    std::shared_ptr<BaseCoordinator> coordinator_;
    SidebarNodes roots_;
    std::unordered_map<const SidebarNode*, RowInfo> rows_;
    std::vector<std::shared_ptr<void>> observations_;
    std::vector<QMetaObject::Connection> connections_;
    std::unordered_set<const SidebarNode*> pending_;
    static constexpr std::chrono::milliseconds quiet{200};
    std::shared_ptr<VIZidivuviv::Clock> clock_;
    std::optional<VIZidivuviv::Clock::TimePoint> lastChange_;
    std::uint64_t changes_ = 0;
    bool timerArmed_ = false;
    bool settling_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace mornex
