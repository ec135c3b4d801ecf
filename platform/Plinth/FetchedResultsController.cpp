#include "platform/Plinth/FetchedResultsController.h"

namespace Plinth {

FetchedResultsControllerBase::FetchedResultsControllerBase(FetchRequestBase request,
                                                           std::shared_ptr<ManagedObjectContext> context,
                                                           std::string cacheName)
    : request_(std::move(request)), context_(std::move(context)), cacheName_(std::move(cacheName)) {}

FetchedResultsControllerBase::~FetchedResultsControllerBase() = default;

void FetchedResultsControllerBase::performFetch() {
    snapshot_ = context_->fetchObjectIDs(request_);
    fetched_ = true;
    if (!observerToken_)
        observerToken_ = context_->addChangeObserver([this](const ChangeNotification&) { contextChanged(); });
    deliver();
}

void FetchedResultsControllerBase::contextChanged() {
    if (!fetched_ || (delegate_.expired() && !onChange_)) return;
    Snapshot fresh;
    try {
        fresh = context_->fetchObjectIDs(request_);
    } catch (const std::exception&) {
        return;  // keep the last snapshot; the next change tries again
    }
    if (fresh == snapshot_) return;
    snapshot_ = std::move(fresh);
    deliver();
}

void FetchedResultsControllerBase::deliver() {
    Snapshot copy = snapshot_;
    if (auto d = delegate_.lock()) d->controllerDidChangeContent(*this, copy);
    if (onChange_) {
        auto callback = onChange_;
        callback(copy);
    }
}

std::vector<std::shared_ptr<ManagedObject>> FetchedResultsControllerBase::fetchedObjectsBase() const {
    std::vector<std::shared_ptr<ManagedObject>> out;
    out.reserve(snapshot_.size());
    for (const auto& id : snapshot_)
        if (auto o = context_->object(id)) out.push_back(std::move(o));
    return out;
}

} // namespace Plinth
