/*
 * Keeps an ordered list of row ids in step with a fetch request, delivering it again when a change
 * alters it. Each fetch first runs prepareWatch, which records the entities the request reads and
 * registers one observer on the context. From then on contextChanged filters the incoming changes
 * and re-runs the query, either inline or on a worker. Both ways end in apply, which decides
 * whether anything differs, and then deliver. The worker touches only captured copies; members are
 * read and written on the context's executor.
 */
#include "platform/Plinth/FetchedResultsController.h"

#include <algorithm>
#include <unordered_set>

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {

// "feed.title" gives {"feed", "title"}. A path without a dot gives one part, and an empty path
// gives one empty part, so the result is never empty.
std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Rows of `root` that reach one of `ids` (rows of the destination) through the to-one `step`.
std::vector<std::int64_t> rowsReaching(Connection& c, const Model& model, const EntityDescription& root,
                                       const RelationshipDescription& step, const std::vector<ObjectID>& ids) {
    const EntityDescription* destination = model.entity(step.destinationEntity);
    if (!destination) return {};
    std::string sql;
    if (step.isForeignKey()) {
        // All ids travel as one JSON parameter, so the statement text does not grow with the
        // number of ids.
        sql = std::string("SELECT ") + kPrimaryKeyColumn + " FROM " + quoteIdentifier(root.tableName) + " WHERE " +
              quoteIdentifier(step.foreignKeyColumn) + " IN (SELECT value FROM json_each(?))";
    } else {
        // For an inverse the key sits in the destination table, so the value of that column is
        // already the row id in `root`.
        const RelationshipDescription* inverse = destination->relationship(step.inverseName);
        if (!inverse || !inverse->isForeignKey()) return {};
        // NULL keys are filtered out because sqlite3_column_int64 would turn them into row id 0.
        sql = "SELECT " + quoteIdentifier(inverse->foreignKeyColumn) + " FROM " + quoteIdentifier(destination->tableName) +
              " WHERE " + kPrimaryKeyColumn + " IN (SELECT value FROM json_each(?)) AND " +
              quoteIdentifier(inverse->foreignKeyColumn) + " IS NOT NULL";
    }
    auto s = c.prepare(sql);
    c.bind(s, 1, Value(idsJSON(ids, *destination)));
    std::vector<std::int64_t> rows;
    while (c.step(s)) rows.push_back(sqlite3_column_int64(s, 0));
    return rows;
}

// The ids of `snapshot` whose rows, or rows they reach in one step, `note` changed; in
// snapshot order.
std::vector<ObjectID> updatedIn(Connection& c, const Model& model, const EntityDescription& root,
                                const std::vector<const RelationshipDescription*>& hops, const ChangeNotification& note,
                                const Snapshot& snapshot) {
    // A set, since a row may be both updated itself and reached through several hops.
    std::unordered_set<std::int64_t> touched;
    for (const auto& id : note.updated)
        if (id.entity() == &root) touched.insert(id.rowID());
    for (const auto* hop : hops) {
        const EntityDescription* destination = model.entity(hop->destinationEntity);
        std::vector<ObjectID> ids;
        // Inserted destinations count too: a new row pointing at a fetched row changes what that
        // row reaches. Deleted ones are not looked up, as their rows can no longer be queried.
        for (const auto* list : {&note.updated, &note.inserted})
            for (const auto& id : *list)
                if (id.entity() == destination) ids.push_back(id);
        if (ids.empty()) continue;
        for (auto row : rowsReaching(c, model, root, *hop, ids)) touched.insert(row);
    }
    // Walking the snapshot, not the set, gives snapshot order and drops touched rows that the
    // request does not match.
    std::vector<ObjectID> out;
    if (touched.empty()) return out;
    for (const auto& id : snapshot)
        if (touched.count(id.rowID())) out.push_back(id);
    return out;
}

// Duplicates may build up across notes; updatedIn gathers row ids in a set, so an id listed twice
// is still reported once.
void append(ChangeNotification& into, const ChangeNotification& note) {
    into.inserted.insert(into.inserted.end(), note.inserted.begin(), note.inserted.end());
    into.updated.insert(into.updated.end(), note.updated.begin(), note.updated.end());
    into.deleted.insert(into.deleted.end(), note.deleted.begin(), note.deleted.end());
}

} // namespace

FetchedResultsControllerBase::FetchedResultsControllerBase(FetchRequestBase request,
                                                           std::shared_ptr<ManagedObjectContext> context,
                                                           std::string cacheName)
    : request_(std::move(request)), context_(std::move(context)), cacheName_(std::move(cacheName)) {}

FetchedResultsControllerBase::~FetchedResultsControllerBase() = default;

// Rebuilds watched_ and hops_ from the current request, so a request replaced by setFetchRequest
// is watched correctly from its next fetch on.
void FetchedResultsControllerBase::prepareWatch() {
    const Model& model = context_->model();
    const EntityDescription* root = model.entity(request_.entityName);
    if (!root) throw mornex::makeError("Cannot fetch the unknown entity " + request_.entityName + ".", 133002);
    // The fetched entity must stay first: contextChanged and runInBackground take it from
    // watched_.front().
    watched_ = {root};
    hops_.clear();
    auto paths = request_.predicate.keyPaths();
    for (const auto& sd : request_.sortDescriptors) paths.push_back(sd.key);
    for (const auto& path : paths) {
        auto parts = splitKeyPath(path);
        const EntityDescription* entity = root;
        // Walks every part but the last. For "feed.title" only "feed" is followed, which adds its
        // destination to watched_; a plain attribute adds nothing.
        for (std::size_t i = 0; i + 1 < parts.size() && entity; ++i) {
            const RelationshipDescription* r = entity->relationship(parts[i]);
            if (!r || r->toMany) break;
            // Only the first step is kept, because rowsReaching maps destination rows back to
            // fetched rows across a single relationship.
            if (i == 0 && std::find(hops_.begin(), hops_.end(), r) == hops_.end()) hops_.push_back(r);
            entity = model.entity(r->destinationEntity);
            if (entity && std::find(watched_.begin(), watched_.end(), entity) == watched_.end()) watched_.push_back(entity);
        }
    }
    // Registered once and kept across fetches; a second registration would run contextChanged
    // twice for each change.
    if (!observerToken_)
        observerToken_ = context_->addChangeObserver([this](const ChangeNotification& note) { contextChanged(note); });
}

void FetchedResultsControllerBase::performFetch() {
    prepareWatch();
    background_ = false;
    // Passing `first` as true forces a delivery even when the result is empty or the same as
    // before.
    apply(context_->fetchObjectIDs(request_), {}, true);
}

void FetchedResultsControllerBase::performFetchInBackground(std::function<void(std::exception_ptr)> onDone) {
    prepareWatch();
    background_ = true;
    if (running_) {
        // The run in flight used the old request: run again once it is back.
        rerunWanted_ = true;
        if (onDone) onDone(nullptr);
        return;
    }
    // Makes the coming run count as a first one, so its snapshot is delivered even if it equals
    // the old one.
    fetched_ = false;
    runInBackground({}, std::move(onDone));
}

// Deletions count here, unlike in updatedIn, since a deleted row can change which ids match or how
// they sort.
bool FetchedResultsControllerBase::touches(const ChangeNotification& note) const {
    for (const auto* list : {&note.inserted, &note.updated, &note.deleted})
        for (const auto& id : *list)
            if (std::find(watched_.begin(), watched_.end(), id.entity()) != watched_.end()) return true;
    return false;
}

void FetchedResultsControllerBase::contextChanged(const ChangeNotification& note) {
    if (delegate_.expired() && !onChange_) return;
    if (!touches(note)) return;
    if (background_) {
        // At most one re-run is queued. Three saves during a run lead to one further run, whose
        // note holds the ids of all three.
        if (running_) {
            rerunWanted_ = true;
            append(pendingNote_, note);
        } else if (fetched_) {
            runInBackground(note, {});
        }
        return;
    }
    if (!fetched_) return;
    // Both queries fill locals first, so a throw from the second cannot leave a new snapshot
    // beside an old list of updates.
    Snapshot fresh;
    std::vector<ObjectID> updated;
    try {
        fresh = context_->fetchObjectIDs(request_);
        updated = updatedIn(context_->conn(), context_->model(), *watched_.front(), hops_, note, fresh);
    } catch (const std::exception&) {
        return;  // keep the last snapshot; the next change tries again
    }
    apply(std::move(fresh), std::move(updated), false);
}

void FetchedResultsControllerBase::runInBackground(ChangeNotification note,
                                                   std::function<void(std::exception_ptr)> onDone) {
    running_ = true;
    auto context = context_;
    auto coordinator = context->persistentStoreCoordinator();
    if (!coordinator) throw mornex::makeError("The context " + context->name() + " has no store.", 1);
    // The request, root and hops are copied because the members may change on the context's
    // executor while the worker runs. The weak pointer to alive_ tells later whether `this` still
    // exists.
    VIZidivuviv::WorkerPool::shared().post([this, weak = std::weak_ptr<char>(alive_), context, coordinator,
                                            model = coordinator->sharedModel(), request = request_,
                                            root = watched_.front(), hops = hops_, note = std::move(note),
                                            onDone = std::move(onDone)]() mutable {
        Snapshot ids;
        std::vector<ObjectID> updated;
        std::exception_ptr error;
        try {
            coordinator->withReader([&](Connection& c) {
                KeyPathResolver resolver(*model);
                ids = queryObjectIDs(c, resolver, *root, request);
                updated = updatedIn(c, *model, *root, hops, note, ids);
            });
        } catch (...) {
            // Carried as a pointer so that the failure reaches onDone on the context's executor
            // instead of ending on the worker.
            error = std::current_exception();
        }
        context->perform([this, weak, ids = std::move(ids), updated = std::move(updated), error,
                          onDone = std::move(onDone)]() mutable {
            // Must come before any use of a member: alive_ dies with the controller, and `this`
            // would then dangle. In that case onDone is not called.
            if (!weak.lock()) return;  // the controller is gone
            // Cleared before delivering, so a callback that asks for another background fetch
            // starts it at once.
            running_ = false;
            // Has to be read before apply, which sets fetched_.
            bool first = !fetched_;
            if (!error) apply(std::move(ids), std::move(updated), first);
            if (onDone) onDone(error);
            if (rerunWanted_ && background_ && fetched_) {
                rerunWanted_ = false;
                ChangeNotification next = std::move(pendingNote_);
                // A moved-from vector has no guaranteed content, so the note is reset explicitly
                // before new ids are added to it.
                pendingNote_ = {};
                runInBackground(std::move(next), {});
            }
        });
    });
}

void FetchedResultsControllerBase::apply(Snapshot fresh, std::vector<ObjectID> updated, bool first) {
    // With no unsaved changes there can be no pending deletions, which spares a look-up per id.
    if (context_->hasChanges()) {
        // Objects deleted in this context but not saved yet are no longer part of the result.
        auto deleted = [this](const ObjectID& id) {
            auto o = context_->registeredObject(id);
            return o && o->isDeleted();
        };
        std::erase_if(fresh, deleted);
        std::erase_if(updated, deleted);
    }
    // If the ids stay {1, 2, 3} but row 2 was edited, `updated` is {2} and the snapshot still goes
    // out. With the same ids and no updates nothing is delivered.
    if (!first && fresh == snapshot_ && updated.empty()) return;
    snapshot_ = std::move(fresh);
    updated_ = std::move(updated);
    fetched_ = true;
    deliver();
}

void FetchedResultsControllerBase::deliver() {
    // Works on copies, because a listener may fetch again and replace snapshot_ and updated_ while
    // it is still reading them.
    Snapshot copy = snapshot_;
    auto updated = updated_;
    if (auto d = delegate_.lock()) d->controllerDidChangeContent(*this, copy, updated);
    if (onChange_) {
        // The copy keeps the function alive if it calls setOnChange on this controller while
        // running.
        auto callback = onChange_;
        callback(copy);
    }
}

// The result can be shorter than the snapshot, so an index into one need not fit the other.
std::vector<std::shared_ptr<ManagedObject>> FetchedResultsControllerBase::fetchedObjectsBase() const {
    std::vector<std::shared_ptr<ManagedObject>> out;
    out.reserve(snapshot_.size());
    for (const auto& id : snapshot_)
        if (auto o = context_->object(id)) out.push_back(std::move(o));
    return out;
}

} // namespace Plinth
