#include "platform/VIZidivuviv/CoalescingQueue.h"

#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QMetaObject>
#include <QPointer>

#include <map>
#include <mutex>

namespace VIZidivuviv {

struct CoalescingQueue::State : std::enable_shared_from_this<CoalescingQueue::State> {
    struct Pending {
        std::function<bool()> alive;
        std::function<void()> perform;
        Clock::TimerID timer = 0;
    };
    using Key = std::pair<const void*, std::string>;

    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::map<Key, Pending> pending;

    void fire(const Key& key) {
        std::function<void()> perform;
        {
            std::lock_guard lock(mutex);
            auto it = pending.find(key);
            if (it == pending.end()) return;
            perform = std::move(it->second.perform);
            pending.erase(it);
        }
        postToMain(std::move(perform));
    }
};

CoalescingQueue::CoalescingQueue(std::string name, double interval, std::shared_ptr<Clock> clock)
    : name_(std::move(name)), interval_(interval), state_(std::make_shared<State>()) {
    state_->clock = clock ? std::move(clock) : Clock::shared();
}

CoalescingQueue::~CoalescingQueue() {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, p] : state_->pending) state_->clock->cancel(p.timer);
    state_->pending.clear();
}

CoalescingQueue& CoalescingQueue::standard() {
    static auto* queue = new CoalescingQueue("standard", 0.1);
    return *queue;
}

void CoalescingQueue::add(QObject* target, const char* selector) {
    if (!target || !selector) return;
    QPointer<QObject> weak(target);
    const std::string method(selector);
    const std::string queueName = name_;
    enqueue(target, method, [weak] { return !weak.isNull(); },
            [weak, method, queueName] {
                if (!weak) return;
                if (!QMetaObject::invokeMethod(weak.data(), method.c_str(), Qt::DirectConnection)) {
                    HVLogger("Mornex", "CoalescingQueue").error(queueName + ": no method " + method + " on " +
                                                                weak->metaObject()->className());
                }
            });
}

void CoalescingQueue::enqueue(const void* target, std::string selector, std::function<bool()> alive,
                              std::function<void()> perform) {
    State::Key key(target, std::move(selector));
    std::lock_guard lock(state_->mutex);
    auto it = state_->pending.find(key);
    if (it != state_->pending.end()) {
        // A gone target whose address was reused: the new object takes the pending perform.
        if (!it->second.alive()) {
            it->second.alive = std::move(alive);
            it->second.perform = std::move(perform);
        }
        return;
    }
    std::weak_ptr<State> weak = state_;
    State::Pending p{std::move(alive), std::move(perform), 0};
    p.timer = state_->clock->scheduleAfter(seconds(interval_), [weak, key] {
        if (auto state = weak.lock()) state->fire(key);
    });
    state_->pending.emplace(std::move(key), std::move(p));
}

} // namespace VIZidivuviv
