#include "platform/Plinth/ManagedObjectContext.h"

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

void ManagedObjectContext::mergeChanges(const ChangeNotification& note) {
    for (const auto& id : note.updated)
        if (auto o = registeredObject(id)) reloadObject(*o, true);
    for (const auto& id : note.deleted)
        if (auto o = registeredObject(id)) forget(*o);
    notifyObservers(note);
}

void ManagedObjectContext::mergeChanges(const ChangeNotification& note,
                                        const std::vector<std::shared_ptr<ManagedObjectContext>>& contexts) {
    // One copy for all the queued merges: a large mark names hundreds of thousands of objects.
    std::shared_ptr<const ChangeNotification> shared;
    for (const auto& ctx : contexts) {
        if (!ctx) continue;
        if (ctx->isOnContextQueue()) {
            ctx->mergeChanges(note);
        } else {
            // Queued, not awaited: anything later performed on that context runs after the
            // merge, two contexts merging into each other cannot deadlock, and a writer never
            // waits for the main thread.
            if (!shared) shared = std::make_shared<const ChangeNotification>(note);
            ctx->perform([ctx, shared] { ctx->mergeChanges(*shared); });
        }
    }
}

std::shared_ptr<void> ManagedObjectContext::addChangeObserver(ChangeObserver observer) {
    auto token = std::make_shared<ChangeObserver>(std::move(observer));
    impl_->observers.push_back(token);
    return token;
}

void ManagedObjectContext::notifyObservers(const ChangeNotification& note) {
    std::erase_if(impl_->observers, [](const auto& w) { return w.expired(); });
    auto observers = impl_->observers;
    for (auto& w : observers)
        if (auto o = w.lock()) (*o)(note);
}

} // namespace Plinth
