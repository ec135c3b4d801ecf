#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/ObjectID.h"

namespace Plinth {

class FetchedResultsControllerBase;

// The ordered ids of a controller's fetched records.
using Snapshot = std::vector<ObjectID>;

class FetchedResultsControllerDelegate {
public:
    virtual ~FetchedResultsControllerDelegate() = default;
    // `updated`: the ids of the snapshot whose rows (or rows they reach, such as an article's
    // metadata) a save changed since the last delivery, so a list repaints just those.
    virtual void controllerDidChangeContent(FetchedResultsControllerBase& controller, const Snapshot& snapshot,
                                            const std::vector<ObjectID>& updated) {
        (void)updated;
        controllerDidChangeContent(controller, snapshot);
    }
    virtual void controllerDidChangeContent(FetchedResultsControllerBase&, const Snapshot&) {}
};

// Keeps the result of a fetch request current. performFetch() delivers the first snapshot.
// A save of its context or a merge into it re-runs the request (ids only) when, and only when,
// it touched an entity the request reads: its own, or one its predicate or sort keys reach
// through relationships. A snapshot is delivered when the ordered ids changed or rows in it
// were updated. Deliveries happen on the context's executor (the main thread for the view
// context). Use the controller on its context's executor. Without delegate and callback
// nothing is re-run.
class FetchedResultsControllerBase {
public:
    FetchedResultsControllerBase(FetchRequestBase request, std::shared_ptr<ManagedObjectContext> context,
                                 std::string cacheName = {});
    virtual ~FetchedResultsControllerBase();
    FetchedResultsControllerBase(const FetchedResultsControllerBase&) = delete;
    FetchedResultsControllerBase& operator=(const FetchedResultsControllerBase&) = delete;

    // Runs the fetch and delivers the snapshot. Throws MornexError.
    void performFetch();
    // For large requests on the main thread: the fetch, and every re-run after it, runs on a
    // worker with a connection of its own; the snapshot is delivered on the context's executor,
    // then `onDone` is called (with the error, or null). Pending changes of the context are not
    // seen by the query, except that objects it deleted are left out.
    void performFetchInBackground(std::function<void(std::exception_ptr)> onDone = {});

    const FetchRequestBase& fetchRequest() const { return request_; }
    // Replace the request; takes effect with the next performFetch().
    void setFetchRequest(FetchRequestBase request) { request_ = std::move(request); }
    const std::shared_ptr<ManagedObjectContext>& managedObjectContext() const { return context_; }
    const std::string& cacheName() const { return cacheName_; }

    // Held weakly.
    void setDelegate(std::weak_ptr<FetchedResultsControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<FetchedResultsControllerDelegate> delegate() const { return delegate_.lock(); }
    // Called with each delivered snapshot (after the delegate). Empty to clear.
    void setOnChange(std::function<void(const Snapshot&)> callback) { onChange_ = std::move(callback); }

    const Snapshot& snapshot() const { return snapshot_; }
    // The ids of the last delivered snapshot that were updated (see the delegate).
    const std::vector<ObjectID>& updatedIDs() const { return updated_; }
    bool hasFetched() const { return fetched_; }
    // The records of the snapshot in the context, in order (rows gone meanwhile are skipped).
    std::vector<std::shared_ptr<ManagedObject>> fetchedObjectsBase() const;

private:
    void prepareWatch();
    bool touches(const ChangeNotification& note) const;
    void contextChanged(const ChangeNotification& note);
    void runInBackground(ChangeNotification note, std::function<void(std::exception_ptr)> onDone);
    void apply(Snapshot fresh, std::vector<ObjectID> updated, bool first);
    void deliver();

    FetchRequestBase request_;
    std::shared_ptr<ManagedObjectContext> context_;
    std::string cacheName_;
    std::weak_ptr<FetchedResultsControllerDelegate> delegate_;
    std::function<void(const Snapshot&)> onChange_;
    std::shared_ptr<void> observerToken_;
    Snapshot snapshot_;
    std::vector<ObjectID> updated_;
    bool fetched_ = false;

    // Entities whose changes can change the result, and the first steps of key paths that
    // leave the fetched entity (to name the fetched rows that reach an updated row).
    std::vector<const EntityDescription*> watched_;
    std::vector<const RelationshipDescription*> hops_;

    bool background_ = false;
    bool running_ = false;           // a background run is in flight
    bool rerunWanted_ = false;       // changes arrived meanwhile
    ChangeNotification pendingNote_;  // their ids
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

template <class T>
class FetchedResultsController : public FetchedResultsControllerBase {
public:
    FetchedResultsController(FetchRequest<T> request, std::shared_ptr<ManagedObjectContext> context,
                             std::string cacheName = {})
        : FetchedResultsControllerBase(std::move(request), std::move(context), std::move(cacheName)) {}

    std::vector<std::shared_ptr<T>> fetchedObjects() const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : fetchedObjectsBase())
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
};

} // namespace Plinth
