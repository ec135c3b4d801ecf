#pragma once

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
    virtual void controllerDidChangeContent(FetchedResultsControllerBase& controller, const Snapshot& snapshot) = 0;
};

// Keeps the result of a fetch request current. performFetch() delivers the first snapshot;
// after every save of its context and every merge into it the request runs again (ids only)
// and a snapshot is delivered when, and only when, the ordered ids changed. Deliveries happen
// on the context's executor (the main thread for the view context). Use the controller on
// its context's executor. Without delegate and callback nothing is re-run.
class FetchedResultsControllerBase {
public:
    FetchedResultsControllerBase(FetchRequestBase request, std::shared_ptr<ManagedObjectContext> context,
                                 std::string cacheName = {});
    virtual ~FetchedResultsControllerBase();
    FetchedResultsControllerBase(const FetchedResultsControllerBase&) = delete;
    FetchedResultsControllerBase& operator=(const FetchedResultsControllerBase&) = delete;

    // Runs the fetch and delivers the snapshot. Throws MornexError.
    void performFetch();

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
    bool hasFetched() const { return fetched_; }
    // The records of the snapshot in the context, in order (rows gone meanwhile are skipped).
    std::vector<std::shared_ptr<ManagedObject>> fetchedObjectsBase() const;

private:
    void contextChanged();
    void deliver();

    FetchRequestBase request_;
    std::shared_ptr<ManagedObjectContext> context_;
    std::string cacheName_;
    std::weak_ptr<FetchedResultsControllerDelegate> delegate_;
    std::function<void(const Snapshot&)> onChange_;
    std::shared_ptr<void> observerToken_;
    Snapshot snapshot_;
    bool fetched_ = false;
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
