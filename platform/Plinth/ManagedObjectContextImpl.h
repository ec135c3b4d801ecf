#pragma once

// Internals shared by the ManagedObjectContext source files; not for use elsewhere.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/KeyPathResolver.h"
#include "platform/Plinth/ManagedObjectContext.h"

namespace Plinth {

// Statement texts of one model's entities, built once per owner (not thread-safe).
class EntitySQLCache {
public:
    struct EntitySQL {
        std::string columns;  // t0.pk, attributes, foreign keys
        std::string selectByPK, deleteByPK, uniqueLookup, insert;
        std::vector<std::string> selectByKey;  // by foreign-key index
        // By attribute index, set for membership attributes: add and remove the row id.
        std::vector<std::string> addMember, removeMember;
        std::string exists;  // whether a row id is stored
    };
    const EntitySQL& of(const EntityDescription& e);
    const std::string& columnsOf(const EntityDescription& e) { return of(e).columns; }
    void clear() { sql_.clear(); }

private:
    std::unordered_map<const EntityDescription*, EntitySQL> sql_;
};

void bindAttribute(Connection& c, sqlite3_stmt* s, int index, const Value& v, AttributeType type);
void bindKey(Connection& c, sqlite3_stmt* s, int index, const ObjectID& id);
// Reads the attribute and foreign-key columns following the primary key at column 0.
void readRow(const EntityDescription& e, const Model& model, sqlite3_stmt* s, std::vector<Value>& values,
             std::vector<ObjectID>& keys);
// The row at the statement's cursor as the live object (clean live objects take its values).
std::shared_ptr<ManagedObject> materializeRow(ManagedObjectContext& ctx, const EntityDescription& e, sqlite3_stmt* s);
// Row ids as one JSON array parameter (for json_each), skipping ids of other entities.
std::string idsJSON(const std::vector<ObjectID>& ids, const EntityDescription& entity);

// The ids a fetch request selects from the store (pending changes not applied). Usable on any
// connection, so a large first fetch can run off the context's executor.
std::vector<ObjectID> queryObjectIDs(Connection& c, const SqlKeyPathResolver& resolver, const EntityDescription& e,
                                     const FetchRequestBase& request);

// The rows one save writes, copied from the objects so that the write can run on another
// thread while the objects stay with their context.
struct SavePlan {
    struct Row {
        const EntityDescription* entity = nullptr;
        ObjectID id;  // temporary for inserts
        std::vector<Value> values;
        std::vector<ObjectID> keys;
        std::vector<std::uint8_t> changedValues, changedKeys;
    };
    std::vector<Row> deleted, inserted, updated;
    MergePolicy policy = MergePolicy::error;
    bool empty() const { return deleted.empty() && inserted.empty() && updated.empty(); }
};

// The objects of a plan's rows, index for index; they stay on the context's executor.
struct PlannedObjects {
    std::vector<std::shared_ptr<ManagedObject>> deleted, inserted, updated;
};

struct SaveOutcome {
    std::unordered_map<ObjectID, ObjectID> permanent;  // temporary -> permanent
    std::unordered_set<ObjectID> merged;               // temporary ids merged into a stored row
    ChangeNotification note;
};

// Writes the plan in one transaction. Throws MornexError; then nothing was written.
SaveOutcome writeSavePlan(Connection& c, EntitySQLCache& sql, const SavePlan& plan);

// One asynchronous save on its way through the store's writer. The writer fills in the outcome;
// the context settles it on its own executor, either when the writer's message arrives or, in
// a blocking save on a worker that meets it, as soon as the outcome is there.
struct AsyncWrite {
    std::shared_ptr<const SavePlan> plan;
    std::shared_ptr<PlannedObjects> objects;
    std::vector<std::function<void(std::exception_ptr)>> callbacks;
    bool settled = false;  // on the context's executor only

    std::mutex mutex;
    std::condition_variable written;
    bool done = false;
    std::shared_ptr<SaveOutcome> outcome;
    std::exception_ptr error;
};

struct ManagedObjectContext::Impl {
    std::unique_ptr<Connection> connection;
    std::atomic<sqlite3*> opened{nullptr};  // connection's handle, for other threads
    std::unique_ptr<KeyPathResolver> resolver;
    EntitySQLCache sql;
    std::unordered_map<ObjectID, std::weak_ptr<ManagedObject>> registered;
    std::size_t sweepAt = 4096;
    // Objects with unsaved changes, in the order they first changed.
    std::vector<std::shared_ptr<ManagedObject>> changed;
    std::vector<std::weak_ptr<ChangeObserver>> observers;
    // Objects whose unsaved foreign key points at an id: lets inverse relationships see
    // unsaved changes without scanning every changed object. Entries may be stale; readers check.
    std::unordered_map<ObjectID, std::vector<std::weak_ptr<ManagedObject>>> pendingReferrers;

    // Asynchronous saves: one write in flight at a time; callers meanwhile wait in line and
    // are served together by the next write.
    bool writing = false;
    std::shared_ptr<AsyncWrite> inFlight;  // while writing
    std::vector<std::function<void(std::exception_ptr)>> waitingSaves;
    // Inserted objects whose row a write in flight is creating: a delete keeps them until the
    // write settles, so the row it makes is deleted by the next save.
    std::unordered_set<const ManagedObject*> insertsInFlight;

    void removeChanged(const ManagedObject* o) {
        auto it = std::find_if(changed.begin(), changed.end(), [o](const auto& p) { return p.get() == o; });
        if (it != changed.end()) changed.erase(it);
    }

    bool hasPendingDeletes() const {
        return std::any_of(changed.begin(), changed.end(), [](const auto& o) { return o->isDeleted(); });
    }
};

} // namespace Plinth
