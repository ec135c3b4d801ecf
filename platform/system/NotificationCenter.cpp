/*
 * Keeps a list of observers behind a mutex and delivers notifications to them by name. A post
 * copies the matching entries under the lock and calls them after releasing it, so a handler can
 * post, add or remove observers without deadlocking. The state sits behind a shared pointer so
 * that a token, which holds it weakly, may outlive its center.
 */
#include "platform/system/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace mornex {

namespace {
struct Entry {
    std::uint64_t id;
    std::string name;
    std::shared_ptr<NotificationCenter::Handler> handler;
    std::shared_ptr<std::atomic<bool>> alive;
};
} // namespace

struct NotificationCenter::State {
    std::mutex mutex;
    std::uint64_t nextID = 1;
    std::vector<Entry> entries;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // never destroyed: posts may come late at exit
    return *center;
}

void NotificationCenter::post(const std::string& name, std::any object, std::map<std::string, std::any> userInfo) {
    // The copies share each handler and its flag with the list. An observer added during this post
    // is not among them and first hears the next one.
    std::vector<Entry> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& e : state_->entries) {
            if (e.name == name) targets.push_back(e);
        }
    }
    if (targets.empty()) return;
    Notification note{name, std::move(object), std::move(userInfo)};
    for (const auto& e : targets) {
        // An observer removed by an earlier one in this post is not called.
        if (*e.alive) (*e.handler)(note);
    }
}

ObservationToken NotificationCenter::addObserver(const std::string& name, Handler handler) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextID++;
        state_->entries.push_back({id, name, std::make_shared<Handler>(std::move(handler)), alive});
    }
    // Cancelling after the center is gone only clears the flag. Clearing it before the entry is
    // erased also stops a post that has already copied the entry.
    std::weak_ptr<State> weak = state_;
    return ObservationToken([weak, id, alive] {
        *alive = false;
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
    });
}

} // namespace mornex
