#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VIZidivuviv {

// One deferred call: a method of `target`, named by `action`, with up to two parameters.
// The method is invoked through the meta-object system; parameters are passed as
// QVariant arguments (a method taking parameters declares them `const QVariant&`).
class DebouncedItem : public QObject {
    Q_OBJECT
public:
    DebouncedItem(QObject* target, std::string action, std::optional<QVariant> param1 = std::nullopt,
                  std::optional<QVariant> param2 = std::nullopt);

    QObject* target() const { return target_.data(); }
    void setTarget(QObject* target) { target_ = target; }
    const std::string& action() const { return action_; }
    const std::optional<QVariant>& param1() const { return param1_; }
    void setParam1(std::optional<QVariant> v) { param1_ = std::move(v); }
    const std::optional<QVariant>& param2() const { return param2_; }
    void setParam2(std::optional<QVariant> v) { param2_ = std::move(v); }

    // Equality as the item list sees it: targets (two gone targets are equal) and actions
    // always; then the parameters `other` carries: both, or only the first.
    bool isEqual(const QObject* other) const;

    // Sends the action with the parameters present (both, or only the first, or none).
    // Does nothing when the target has gone.
    void perform() const;

private:
    QPointer<QObject> target_;
    std::string action_;
    std::optional<QVariant> param1_;
    std::optional<QVariant> param2_;
};

// Collects deferred calls and performs them together once `limit` of them have gathered.
// No locks: one object is used from one thread at a time, and the calls run there.
class DebouncedTask : public QObject {
    Q_OBJECT
    Q_PROPERTY(int limit READ limit WRITE setLimit)
public:
    using Items = std::vector<std::shared_ptr<DebouncedItem>>;

    DebouncedTask() = default;

    int limit() const { return limit_; }
    // 0 is stored as 10; then processes when enough items wait.
    void setLimit(int limit);

    const Items& items() const { return items_; }
    // Replaces the list; then processes when enough items wait.
    void setItems(Items items);

    void add(std::shared_ptr<DebouncedItem> item);

    // Called after each processing with the content of `items` once the batch has been
    // performed (not the batch itself): empty unless a performed call added items.
    std::function<void(const Items&)> completionBlock;

    // With true nothing happens; with false, processes when enough items wait.
    Q_INVOKABLE void processItemsIfNecessary(bool skip);
    // Performs every waiting item in order and empties the list.
    Q_INVOKABLE void processItems();

private:
    void processIfLimitReached();

    int limit_ = 10;
    Items items_;
};

} // namespace VIZidivuviv
