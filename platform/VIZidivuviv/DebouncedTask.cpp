/*
 * Gathers deferred method calls and performs them as a batch once their number reaches a limit.
 * Adding an item, replacing the list and changing the limit each check the count. The calls run
 * synchronously, by method name through Qt's meta-object system, on the thread that triggered the
 * batch.
 */
#include "platform/VIZidivuviv/DebouncedTask.h"

#include <QMetaObject>

namespace VIZidivuviv {

DebouncedItem::DebouncedItem(QObject* target, std::string action, std::optional<QVariant> param1,
                             std::optional<QVariant> param2)
    : target_(target), action_(std::move(action)), param1_(std::move(param1)), param2_(std::move(param2)) {}

// Not symmetric: an item with a parameter equals an `other` that has none, while the reverse
// comparison is false.
bool DebouncedItem::isEqual(const QObject* other) const {
    const auto* item = qobject_cast<const DebouncedItem*>(other);
    if (!item) return false;
    if (target_.data() != item->target_.data() || action_ != item->action_) return false;
    if (item->param1_ && item->param2_) {
        return param1_ && param2_ && *param1_ == *item->param1_ && *param2_ == *item->param2_;
    }
    if (item->param1_) return param1_ && *param1_ == *item->param1_;
    return true;
}

void DebouncedItem::perform() const {
    QObject* target = target_.data();
    if (!target) return;
    const char* method = action_.c_str();
    if (param1_ && param2_) {
        QMetaObject::invokeMethod(target, method, Qt::DirectConnection, Q_ARG(QVariant, *param1_),
                                  Q_ARG(QVariant, *param2_));
    } else if (param1_) {
        QMetaObject::invokeMethod(target, method, Qt::DirectConnection, Q_ARG(QVariant, *param1_));
    } else {
        QMetaObject::invokeMethod(target, method, Qt::DirectConnection);
    }
}

void DebouncedTask::setLimit(int limit) {
    limit_ = limit == 0 ? 10 : limit;
    processIfLimitReached();
}

void DebouncedTask::setItems(Items items) {
    items_ = std::move(items);
    processIfLimitReached();
}

void DebouncedTask::add(std::shared_ptr<DebouncedItem> item) {
    items_.push_back(std::move(item));
    // The cast keeps the comparison signed, so with a negative limit a single item is enough.
    if (static_cast<long long>(items_.size()) >= limit_) processItems();
}

void DebouncedTask::processItemsIfNecessary(bool skip) {
    if (items_.empty() || skip) return;
    if (static_cast<long long>(items_.size()) >= limit_) processItems();
}

void DebouncedTask::processIfLimitReached() {
    // The empty check ends the recursion under a negative limit, since processItems itself comes
    // back here through setItems({}).
    if (!items_.empty() && static_cast<long long>(items_.size()) >= limit_) processItems();
}

void DebouncedTask::processItems() {
    // The list is emptied before the calls run, so items they add join a new list and not the
    // batch being walked.
    Items batch = items_;
    setItems({});
    for (const auto& item : batch) {
        if (item) item->perform();
    }
    if (completionBlock) completionBlock(items_);
}

} // namespace VIZidivuviv
