#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Plinth {

// Lets views follow one record: observers run after the record changed (a setter, a merge
// of another context's save, or a new in-memory count), on the thread that changed it -
// the record's context's executor.
class ChangeAnnouncer {
public:
    ChangeAnnouncer() = default;
    // Observers stay with the object they observed: copies start without any.
    ChangeAnnouncer(const ChangeAnnouncer&) {}
    ChangeAnnouncer& operator=(const ChangeAnnouncer&) { return *this; }

    // The observation lasts as long as the returned token.
    std::shared_ptr<void> observeChanges(std::function<void()> observer);
    // Tells every observer; also callable by owners that change in-memory state.
    void objectWillChange() const;

private:
    struct State {
        std::mutex mutex;
        int nextID = 0;
        std::vector<std::pair<int, std::shared_ptr<std::function<void()>>>> observers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace Plinth
