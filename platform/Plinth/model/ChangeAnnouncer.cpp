/*
 * Keeps a record's observers in a mutex-guarded list, shared with tokens that each remove their
 * own entry by id.
 */
#include "platform/Plinth/model/ChangeAnnouncer.h"

#include <algorithm>

namespace Plinth {

std::shared_ptr<void> ChangeAnnouncer::observeChanges(std::function<void()> observer) {
    int id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextID++;
        state_->observers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(observer)));
    }
    std::weak_ptr<State> weak = state_;
    // The token's pointer is null, yet its deleter runs when the last copy goes; the weak
    // reference lets it outlive the announcer.
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            auto& v = s->observers;
            v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& p) { return p.first == id; }), v.end());
        }
    });
}

void ChangeAnnouncer::objectWillChange() const {
    std::vector<std::shared_ptr<std::function<void()>>> copy;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& p : state_->observers) copy.push_back(p.second);
    }
    // Run without the lock, so an observer may add or drop observations.
    for (const auto& fn : copy) (*fn)();
}

} // namespace Plinth
