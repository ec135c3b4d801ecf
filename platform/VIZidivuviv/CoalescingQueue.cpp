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
        std::shared_ptr<Clock> clock;  // the one the timer is armed on
    };
    using Key = std::pair<const void*, std::string>;

    // The clock given, or null: then each timer goes on the clock shared when it is armed, as a
    // queue that outlives a change of the shared clock must (one made for the whole process).
    std::shared_ptr<Clock> given;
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
    state_->given = std::move(clock);
}

CoalescingQueue::~CoalescingQueue() {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, p] : state_->pending) p.clock->cancel(p.timer);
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
    auto clock = state_->given ? state_->given : Clock::shared();
    std::lock_guard lock(state_->mutex);
    std::weak_ptr<State> weak = state_;
    auto arm = [&](State::Pending& p) {
        p.clock = clock;
        p.timer = clock->scheduleAfter(seconds(interval_), [weak, key] {
            if (auto state = weak.lock()) state->fire(key);
        });
    };
    auto it = state_->pending.find(key);
    if (it != state_->pending.end()) {
        // A gone target whose address was reused: the new object takes the pending perform.
        if (!it->second.alive()) {
            it->second.alive = std::move(alive);
            it->second.perform = std::move(perform);
        }
        // Armed on a clock no longer shared, it would wait there for good, and every later
        // request with it.
        if (it->second.clock != clock) {
            it->second.clock->cancel(it->second.timer);
            arm(it->second);
        }
        return;
    }
    State::Pending p{std::move(alive), std::move(perform), 0, nullptr};
    arm(p);
    state_->pending.emplace(std::move(key), std::move(p));
}

} // namespace VIZidivuviv
