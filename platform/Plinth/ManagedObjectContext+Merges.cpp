#include "platform/Plinth/ManagedObjectContext.h"

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <unordered_set>

namespace Plinth {

namespace {

// What the store did to a row whose key named a deleted row: the destination's inverse decides.
bool deletionCascades(const Model& model, const EntityDescription& e, const RelationshipDescription& r) {
    for (const auto& inv : model.entityNamed(r.destinationEntity).relationships)
        if (!inv.isForeignKey() && inv.destinationEntity == e.name && inv.inverseName == r.name)
            return inv.deleteRule == DeleteRule::Cascade;
    return false;
}

} // namespace

void ManagedObjectContext::mergeChanges(const ChangeNotification& note) {
    for (const auto& id : note.updated)
        if (auto o = registeredObject(id)) reloadObject(*o, true);
    for (const auto& id : note.deleted)
        if (auto o = registeredObject(id)) forget(*o);
    if (!note.deleted.empty()) followMergedDeletions(note.deleted);
    notifyObservers(note);
}

// An unsaved key here that names a row deleted elsewhere would fail every later save of this
// context on the store's foreign key check: the key follows the store's own action instead
// (set to null, or the object deleted with the row it named).
void ManagedObjectContext::followMergedDeletions(const std::vector<ObjectID>& deleted) {
    if (impl_->changed.empty()) return;
    std::unordered_set<ObjectID> gone;
    std::vector<std::shared_ptr<ManagedObject>> cascade, nulled;
    for (const auto& o : impl_->changed) {
        if (o->isDeleted() || o->context_ != this) continue;
        const EntityDescription& e = *o->entity_;
        bool differs = false;
        for (std::size_t k = 0; k < o->foreignKeys_.size(); ++k) {
            const ObjectID& key = o->foreignKeys_[k];
            if (!o->changedKeys_[k] || key.isNull() || key.isTemporaryID()) continue;
            if (gone.empty()) gone.insert(deleted.begin(), deleted.end());
            if (!gone.count(key)) continue;
            const auto& r = e.relationships[static_cast<std::size_t>(e.foreignKeyRelationships()[k])];
            if (deletionCascades(model(), e, r)) {
                cascade.push_back(o);
                differs = false;
                break;
            }
            o->foreignKeys_[k] = ObjectID();
            differs = true;
        }
        if (differs) nulled.push_back(o);
    }
    // Observers hear of it once the list of changes is no longer walked.
    for (const auto& o : nulled) o->objectDidChange();
    for (const auto& o : cascade) deleteWithRules(o);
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
