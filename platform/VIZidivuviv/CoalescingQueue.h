#pragma once

#include "platform/VIZidivuviv/Clock.h"

#include <QObject>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace VIZidivuviv {

// Folds bursts of requests into one call: the first `add` of a target and selector arms
// a perform `interval` later; further adds of the same pair before it fires change
// nothing. The perform runs on the main thread, and not at all when the target has gone.
// `add` may be called from any thread.
class CoalescingQueue {
public:
    // `clock` null: each timer goes on Clock::shared() as it is when the timer is armed.
    CoalescingQueue(std::string name, double interval, std::shared_ptr<Clock> clock = nullptr);
    ~CoalescingQueue();  // pending performs are dropped

    CoalescingQueue(const CoalescingQueue&) = delete;
    CoalescingQueue& operator=(const CoalescingQueue&) = delete;

    // The shared queue ("standard", 0.1 s) for screen updates after a burst of changes.
    static CoalescingQueue& standard();

    // `selector` names a slot or Q_INVOKABLE method of `target` without arguments,
    // invoked through the meta-object system. The target is held weakly (QPointer).
    void add(QObject* target, const char* selector);

    // For plain objects: the member function is called on the target if it still exists.
    template <class T>
    void add(const std::shared_ptr<T>& target, void (T::*method)()) {
        std::string key(typeid(T).name());
        char bytes[sizeof method];
        std::memcpy(bytes, &method, sizeof method);
        key.append(bytes, sizeof bytes);
        std::weak_ptr<T> weak = target;
        enqueue(target.get(), std::move(key), [weak] { return !weak.expired(); },
                [weak, method] {
                    if (auto t = weak.lock()) ((*t).*method)();
                });
    }

    const std::string& name() const { return name_; }
    double interval() const { return interval_; }

private:
    struct State;
    void enqueue(const void* target, std::string selector, std::function<bool()> alive, std::function<void()> perform);

    std::string name_;
    double interval_;
    std::shared_ptr<State> state_;
};

} // namespace VIZidivuviv
