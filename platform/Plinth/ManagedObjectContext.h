#pragma once

#include <atomic>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/TaskContext.h"

namespace Plinth {

class Connection;
struct SavePlan;
struct SaveOutcome;
struct PlannedObjects;
struct AsyncWrite;

// How a save resolves an inserted object whose unique key already exists in the store.
//  - error: the save fails with a MornexError and nothing is written.
//  - overwrite: the stored row is updated with the attributes and to-ones the inserted object
//    set (the saving context wins field by field; fields it never set keep their stored value).
//  - keepStore: the stored row stays as it is; the inserted object takes its values.
// In both merging policies the inserted object takes the stored row's permanent id.
// Updates of existing objects write only the fields that changed.
enum class MergePolicy { error, overwrite, keepStore };

// A scratch pad of records over the store, with its own SQLite connection, its own executor
// (the main thread for main-queue contexts, a serial executor otherwise) and its identity map.
// Use it, and its objects, only on its executor: perform / performAndWait.
class ManagedObjectContext : public VIZidivuviv::TaskContext,
                             public std::enable_shared_from_this<ManagedObjectContext> {
public:
    enum class ConcurrencyType { mainQueue, privateQueue };

    // A context without a store coordinator (give it one before use) ...
    ManagedObjectContext(ConcurrencyType type, std::string name);
    // ... or with one; it registers for did-save notifications.
    static std::shared_ptr<ManagedObjectContext> make(ConcurrencyType type, std::string name,
                                                      std::shared_ptr<StoreCoordinator> coordinator);
    ~ManagedObjectContext() override;
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    const std::string& name() const { return name_; }
    ConcurrencyType concurrencyType() const { return type_; }

    std::shared_ptr<StoreCoordinator> persistentStoreCoordinator() const { return coordinator_; }
    void setPersistentStoreCoordinator(std::shared_ptr<StoreCoordinator> coordinator);
    const Model& model() const;

    // --- Executor ---
    // Queues `fn` on the context's executor.
    void perform(std::function<void()> fn);
    // Runs `fn` on the context's executor and waits (inline when already there). A main-queue
    // context hops to the main thread without deadlocking; a private one must not be waited
    // for from the main thread.
    template <class F>
    auto performAndWait(F&& fn) -> std::invoke_result_t<F> {
        if (type_ == ConcurrencyType::mainQueue)
            return VIZidivuviv::runOnMainQueueWithoutDeadlocking(std::forward<F>(fn));
        return executor_->run(std::forward<F>(fn));
    }
    bool isOnContextQueue() const;

    // --- Settings ---
    MergePolicy mergePolicy() const { return mergePolicy_; }
    void setMergePolicy(MergePolicy p) { mergePolicy_ = p; }
    // Merge other contexts' saves (on this context's executor) as they happen.
    bool automaticallyMergesChangesFromParent() const { return autoMerge_; }
    void setAutomaticallyMergesChangesFromParent(bool on) { autoMerge_ = on; }
    bool shouldDeleteInaccessibleFaults() const { return deleteInaccessibleFaults_; }
    void setShouldDeleteInaccessibleFaults(bool on) { deleteInaccessibleFaults_ = on; }

    // --- Objects ---
    std::shared_ptr<ManagedObject> insertNewObject(const std::string& entityName);
    template <class T>
    std::shared_ptr<T> insertNew() { return std::static_pointer_cast<T>(insertNewObject(T::entityName())); }

    // The live object of `id`, loading it from the store; null when the row does not exist.
    std::shared_ptr<ManagedObject> object(const ObjectID& id);
    // Same, but throws MornexError when the row does not exist.
    std::shared_ptr<ManagedObject> existingObject(const ObjectID& id);
    // The live object of `id` when this context holds one, else null (no store access).
    std::shared_ptr<ManagedObject> registeredObject(const ObjectID& id) const;

    // Marks the object deleted (applying delete rules); the row goes on save.
    void deleteObject(const std::shared_ptr<ManagedObject>& object);
    // Reloads the object's values from the store; with mergeChanges, unsaved changes are kept
    // on top, otherwise they are dropped. An object whose row is gone is dropped from the context.
    void refresh(const std::shared_ptr<ManagedObject>& object, bool mergeChanges);
    // refresh(object, true) for every live object.
    void refreshAllObjects();

    bool hasChanges() const;
    std::vector<std::shared_ptr<ManagedObject>> insertedObjects() const;
    std::vector<std::shared_ptr<ManagedObject>> updatedObjects() const;
    std::vector<std::shared_ptr<ManagedObject>> deletedObjects() const;

    // Writes every change in one transaction. Throws MornexError; on failure nothing is
    // written and the context keeps its changes. Temporary ids become permanent. A row that
    // another context deleted meanwhile fails the save, whatever the merge policy.
    // Meant for worker threads: on the main thread it never waits for the write lock and
    // fails at once (code 134040) while another writer holds it; use saveAsync there.
    // An earlier saveAsync of this context still being written is waited for first, then this
    // save runs (and serves the saveAsync calls waiting behind it); on the main thread, which
    // never waits, the save is queued behind it instead and its failure is only logged, the
    // changes kept: a caller that must learn the outcome uses saveAsync on the main thread and
    // PersistenceController::save from a worker.
    void save();
    // Hands the changes to the store's writer executor and calls `onDone` (with the error, or
    // null) back on this context's executor once they are written; the context stays usable
    // meanwhile. Changes made after the call are kept for a later save. Saves asked for while
    // one is being written are written together next, in order.
    void saveAsync(std::function<void(std::exception_ptr)> onDone);
    // save() when there are changes; answers whether it saved.
    bool saveIfNeeded();
    // save(); on failure rollback() and answer false.
    bool saveOrRollback();
    // Drops every unsaved change (inserted objects leave, others get their stored values).
    void rollback();
    // Forgets every object (live objects are detached) and every change.
    void reset();

    // --- Queries ---
    template <class T>
    std::vector<std::shared_ptr<T>> fetch(const FetchRequest<T>& request) {
        std::vector<std::shared_ptr<T>> out;
        auto objects = fetchObjects(request);
        out.reserve(objects.size());
        for (auto& o : objects)
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    std::vector<std::shared_ptr<ManagedObject>> fetchObjects(const FetchRequestBase& request);
    // Ids only (no objects made). Store state; pending deletes excluded, pending inserts not.
    std::vector<ObjectID> fetchObjectIDs(const FetchRequestBase& request);
    // Rows as dictionaries of propertiesToFetch (store state).
    std::vector<Dictionary> fetchDictionaries(const FetchRequestBase& request);
    // SELECT COUNT of the request, honouring limit and offset, plus pending inserts that
    // match and minus pending deletes when includesPendingChanges.
    std::int64_t count(const FetchRequestBase& request);

    // Batch requests: one SQL statement each, in their own transaction. The affected ids are
    // not merged anywhere by themselves: pass them to mergeChanges.
    BatchResult execute(const BatchUpdateRequest& request);
    BatchResult execute(const BatchDeleteRequest& request);

    // --- Merging ---
    // Applies changes saved elsewhere to this context's live objects (call on its executor):
    // updated objects are reloaded (keeping unsaved changes on top), deleted ones dropped.
    // Then change observers (fetched-results controllers) run.
    void mergeChanges(const ChangeNotification& note);
    // Merges `note` into each context on its own executor: inline when already there; a
    // main-queue context on the main thread, waiting for it; a private context by queueing the
    // merge ahead of any later work performed on it.
    static void mergeChanges(const ChangeNotification& note,
                             const std::vector<std::shared_ptr<ManagedObjectContext>>& contexts);

    // Runs after every save of this context and every merge into it, on its executor.
    using ChangeObserver = std::function<void(const ChangeNotification&)>;
    // The observer lives while the returned token does.
    std::shared_ptr<void> addChangeObserver(ChangeObserver observer);

    // --- Store access (for stores that need plain SQL) ---
    // The context's own connection; opened on first use. Use on the context's executor.
    sqlite3* connection();
    // That connection if it is open, else null; from any thread.
    sqlite3* openedConnection() const;
    // Gives back what the context keeps while idle: the pages its connection caches, and the
    // identity map's entries of objects nobody holds any more (each keeps its object's memory
    // until it goes). On the context's executor.
    void releaseIdleMemory();
    // Entries of the identity map, those of objects let go included.
    std::size_t registeredObjectCount() const;
    // Maps (entity, key path) to SQL for compiled predicates and sorts.
    const SqlKeyPathResolver& keyPathResolver() const;

private:
    friend class ManagedObject;
    friend class FetchedResultsControllerBase;
    friend struct ObjectAccess;
    friend class SqlStatement;
    struct Impl;

    Connection& conn();
    std::shared_ptr<ManagedObject> makeObject(const EntityDescription& entity, const ObjectID& id);
    std::shared_ptr<ManagedObject> loadObject(const ObjectID& id);
    void noteUpdated(ManagedObject& object);
    void notePendingKey(ManagedObject& object, const ObjectID& target);
    std::vector<std::shared_ptr<ManagedObject>> inverseObjects(const ManagedObject& owner,
                                                               const RelationshipDescription& relationship);
    void deleteWithRules(const std::shared_ptr<ManagedObject>& object);
    void reloadObject(ManagedObject& object, bool keepChanges);
    void forget(ManagedObject& object);
    void followMergedDeletions(const std::vector<ObjectID>& deleted);
    void forgetRegistration(ManagedObject& object);
    SavePlan gatherSavePlan(PlannedObjects& objects) const;
    void settleSave(const SavePlan& plan, const PlannedObjects& objects, const SaveOutcome& outcome);
    void startAsyncWrite();
    // Settles the write in flight with its outcome and tells those who asked for it.
    void finishAsyncWrite(AsyncWrite& write);
    // Waits for the write in flight, off the main thread, and settles it.
    void settleWriteInFlight();
    void notifyObservers(const ChangeNotification& note);
    void detachAll();

    std::string name_;
    ConcurrencyType type_;
    std::shared_ptr<StoreCoordinator> coordinator_;
    std::unique_ptr<VIZidivuviv::SerialExecutor> executor_;
    std::unique_ptr<Impl> impl_;
    MergePolicy mergePolicy_ = MergePolicy::error;
    std::atomic<bool> autoMerge_{false};
    bool deleteInaccessibleFaults_ = true;
};

} // namespace Plinth
