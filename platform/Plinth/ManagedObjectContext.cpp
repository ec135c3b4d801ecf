/*
 * Keeps one live object per record id over a SQLite store and tracks unsaved edits until they are
 * saved or rolled back. Rows become objects along one path: EntitySQLCache builds the SQL for an
 * entity, the context runs it on its own connection, and materializeRow reuses the registered
 * object or makes a new one. The registered map holds weak references and keeps nothing alive,
 * while the changed list holds strong ones, so unsaved work outlives its callers. Objects point
 * back to their context, and that pointer is cleared when they are forgotten or the context is
 * reset or destroyed. A coordinator must be set before the model or the store is used.
 */
#include "platform/Plinth/ManagedObjectContext.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "platform/Plinth/ManagedObjectContextImpl.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

// Binary values travel in the same std::string alternative as text, so the attribute type decides
// the binding: without this branch the bytes would not be stored as a blob. A Binary attribute
// holding another alternative, such as no value, takes the general bind below.
void bindAttribute(Connection& c, sqlite3_stmt* s, int index, const Value& v, AttributeType type) {
    if (type == AttributeType::Binary) {
        if (auto str = std::get_if<std::string>(&v)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may change or go before
            // the statement is stepped. An empty string becomes a zero-length blob, not NULL.
            if (sqlite3_bind_blob64(s, index, str->data(), str->size(), SQLITE_TRANSIENT) != SQLITE_OK) c.fail("bind");
            return;
        }
    }
    c.bind(s, index, v);
}

// Only a permanent id has a row number worth writing. A null id and a temporary one both become
// NULL, so a temporary number can't end up in a key column.
void bindKey(Connection& c, sqlite3_stmt* s, int index, const ObjectID& id) {
    if (id.isNull() || id.isTemporaryID()) {
        if (sqlite3_bind_null(s, index) != SQLITE_OK) c.fail("bind");
    } else if (sqlite3_bind_int64(s, index, id.rowID()) != SQLITE_OK) {
        c.fail("bind");
    }
}

// Builds a JSON array of row numbers for one entity, leaving out null ids, temporary ids and ids
// of other entities. Permanent ids 3 and 8 with a temporary one between them give "[3,8]"; if
// nothing qualifies the result is "[]".
std::string idsJSON(const std::vector<ObjectID>& ids, const EntityDescription& entity) {
    std::string json = "[";
    bool first = true;
    for (const auto& id : ids) {
        if (id.isNull() || id.isTemporaryID() || id.entity() != &entity) continue;
        if (!first) json += ',';
        json += std::to_string(id.rowID());
        // Cleared only after a number has been written, so skipped ids at the front do not leave a
        // leading comma.
        first = false;
    }
    return json + "]";
}


// Reads the current row in the column order that EntitySQLCache::of gives its select list: key,
// attributes, foreign keys. Column 0 is left to the caller, who needs the id first. With two
// attributes and one foreign key, columns 1 and 2 fill the values and column 3 the key. Changing
// the order in one place means changing it in the other.
void readRow(const EntityDescription& e, const Model& model, sqlite3_stmt* s, std::vector<Value>& values,
             std::vector<ObjectID>& keys) {
    int col = 1;
    values.resize(e.attributes.size());
    for (std::size_t i = 0; i < e.attributes.size(); ++i) values[i] = readColumn(s, col++, e.attributes[i].type);
    keys.resize(e.foreignKeyRelationships().size());
    for (std::size_t k = 0; k < keys.size(); ++k, ++col) {
        if (sqlite3_column_type(s, col) == SQLITE_NULL) {
            keys[k] = ObjectID();
        } else {
            const auto& r = e.relationships[static_cast<std::size_t>(e.foreignKeyRelationships()[k])];
            // The key column stores only a row number; the entity half of the id comes from the
            // relationship's destination in the model.
            keys[k] = ObjectID(model.entity(r.destinationEntity), sqlite3_column_int64(s, col), false);
        }
    }
}

// Builds an entity's statements on first request and returns the stored set afterwards. Entries
// are keyed by the address of the description, so they are valid only as long as the model that
// owns it; setPersistentStoreCoordinator clears them for that reason.
const EntitySQLCache::EntitySQL& EntitySQLCache::of(const EntityDescription& e) {
    auto it = sql_.find(&e);
    if (it != sql_.end()) return it->second;
    EntitySQL q;
    const std::string table = quoteIdentifier(e.tableName);
    const std::string pk = kPrimaryKeyColumn;
    q.columns = "t0." + pk;
    // A membership attribute has no column in the entity's table. Its value is computed by an
    // expression over the row, yet it keeps its place in the list so that positions still match
    // the attributes.
    for (const auto& a : e.attributes)
        q.columns += ", " + (a.isMembership() ? a.membershipExpression("t0") : "t0." + quoteIdentifier(a.columnName()));
    for (int r : e.foreignKeyRelationships())
        q.columns += ", t0." + quoteIdentifier(e.relationships[static_cast<std::size_t>(r)].foreignKeyColumn);
    q.selectByPK = "SELECT " + q.columns + " FROM " + table + " t0 WHERE t0." + pk + " = ?";
    q.deleteByPK = "DELETE FROM " + table + " WHERE " + pk + " = ?";
    if (e.uniqueKeyIndex() >= 0)
        q.uniqueLookup = "SELECT " + pk + " FROM " + table + " WHERE " +
                         quoteIdentifier(e.attributes[static_cast<std::size_t>(e.uniqueKeyIndex())].columnName()) + " = ?";
    q.exists = "SELECT 1 FROM " + table + " WHERE " + pk + " = ?";
    // Both lists are as long as the attribute list so that an attribute's index works directly;
    // entries of ordinary attributes stay empty strings.
    q.addMember.resize(e.attributes.size());
    q.removeMember.resize(e.attributes.size());
    std::string cols, marks;
    for (const auto& a : e.attributes) {
        if (a.isMembership()) {
            // The index is the distance from the start of the attribute array, which works because
            // the loop variable is a reference into that array and not a copy.
            auto i = static_cast<std::size_t>(&a - e.attributes.data());
            // OR IGNORE skips a row that would break a uniqueness constraint instead of failing
            // the statement.
            q.addMember[i] = "INSERT OR IGNORE INTO " + quoteIdentifier(a.memberTable) + " (" + pk + ") VALUES (?)";
            q.removeMember[i] = "DELETE FROM " + quoteIdentifier(a.memberTable) + " WHERE " + pk + " = ?";
            // Membership attributes take no placeholder in the insert, so code binding its
            // parameters must skip them too and then continue with the foreign keys.
            continue;
        }
        cols += (cols.empty() ? "" : ", ") + quoteIdentifier(a.columnName());
        marks += marks.empty() ? "?" : ", ?";
    }
    for (int r : e.foreignKeyRelationships()) {
        const auto& fk = e.relationships[static_cast<std::size_t>(r)].foreignKeyColumn;
        cols += (cols.empty() ? "" : ", ") + quoteIdentifier(fk);
        marks += marks.empty() ? "?" : ", ?";
        // Pushed in the order of foreignKeyRelationships(), so position k here matches position k
        // in an object's foreignKeys_. inverseObjects relies on that.
        q.selectByKey.push_back("SELECT " + q.columns + " FROM " + table + " t0 WHERE t0." + quoteIdentifier(fk) +
                                " = ? ORDER BY t0." + pk);
    }
    // An empty column list is not valid SQL, hence DEFAULT VALUES for an entity with nothing to
    // store. With columns a and b the text ends in ("a", "b") VALUES (?, ?), given double-quoted
    // identifiers.
    q.insert = "INSERT INTO " + table +
               (cols.empty() ? std::string(" DEFAULT VALUES") : " (" + cols + ") VALUES (" + marks + ")");
    return sql_.emplace(&e, std::move(q)).first->second;
}

// Only a private-queue context owns an executor. For a main-queue context executor_ stays null, so
// each use of it has to check the type first.
ManagedObjectContext::ManagedObjectContext(ConcurrencyType type, std::string name)
    : name_(std::move(name)), type_(type), impl_(std::make_unique<Impl>()) {
    if (type_ == ConcurrencyType::privateQueue) executor_ = std::make_unique<VIZidivuviv::SerialExecutor>(name_);
}

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::make(ConcurrencyType type, std::string name,
                                                                 std::shared_ptr<StoreCoordinator> coordinator) {
    auto context = std::make_shared<ManagedObjectContext>(type, std::move(name));
    // The coordinator is set after construction because registering needs weak_from_this(), which
    // is still empty while the constructor runs.
    context->setPersistentStoreCoordinator(std::move(coordinator));
    return context;
}

// Objects are detached first, since callers may hold them longer than the context and would
// otherwise keep a dangling pointer to it. That step needs impl_, so it must come before the
// reset.
ManagedObjectContext::~ManagedObjectContext() {
    detachAll();
    impl_.reset();
    if (executor_ && (executor_->isCurrent() || VIZidivuviv::isMainThread())) {
        // Dropped by its own last job, or on the main thread, which never waits: let another
        // thread wait for the executor to finish.
        std::thread([e = std::move(executor_)]() mutable { e.reset(); }).detach();
    }
    // Does nothing when the executor was handed to the thread above or never existed.
    executor_.reset();
}

// Everything derived from the previous coordinator is dropped: the connection, the cached SQL and
// the key path resolver. The published handle is cleared before the connection closes, so later
// calls to openedConnection() get null. Registration is skipped for a context that no shared_ptr
// owns, and for a null coordinator.
void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<StoreCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
    impl_->opened = nullptr;
    impl_->connection.reset();
    impl_->sql.clear();
    impl_->resolver = coordinator_ ? std::make_unique<KeyPathResolver>(coordinator_->model()) : nullptr;
    if (auto self = weak_from_this().lock(); self && coordinator_) coordinator_->registerContext(self);
}

const Model& ManagedObjectContext::model() const {
    if (!coordinator_) mornex::fatal("Context " + name_ + " has no store coordinator");
    return coordinator_->model();
}

const SqlKeyPathResolver& ManagedObjectContext::keyPathResolver() const {
    if (!impl_->resolver) mornex::fatal("Context " + name_ + " has no store coordinator");
    return *impl_->resolver;
}

// Opens the connection on first use and hands out the same one until the coordinator is replaced.
// The raw handle is published in `opened` only once the connection exists, because
// openedConnection() may read it from another thread.
Connection& ManagedObjectContext::conn() {
    if (!impl_->connection) {
        if (!coordinator_) throw mornex::makeError("The context " + name_ + " has no store.", 1);
        impl_->connection = std::make_unique<Connection>(coordinator_->openConnection());
        impl_->opened = impl_->connection->db();
    }
    return *impl_->connection;
}

sqlite3* ManagedObjectContext::connection() { return conn().db(); }

sqlite3* ManagedObjectContext::openedConnection() const { return impl_ ? impl_->opened.load() : nullptr; }

void ManagedObjectContext::releaseIdleMemory() {
    if (impl_->connection) sqlite3_db_release_memory(impl_->connection->db());
    auto& reg = impl_->registered;
    std::erase_if(reg, [](const auto& kv) { return kv.second.expired(); });
    // Erasing entries does not shrink the bucket array; rehash(0) lets the map cut it down to what
    // the remaining entries need.
    reg.rehash(0);
    // The next sweep waits until the map has doubled, with a floor of 4096: 3000 entries left give
    // 6000, while 1000 left give 4096.
    impl_->sweepAt = std::max<std::size_t>(4096, reg.size() * 2);
}

std::size_t ManagedObjectContext::registeredObjectCount() const { return impl_->registered.size(); }

// The wrapper captures a copy of the name, not the context, so logging a failure does not depend
// on the context still existing when the block runs.
void ManagedObjectContext::perform(std::function<void()> fn) {
    // Nobody waits for the block, so nobody could handle its failure: a store that fails under
    // it (a damaged page) is logged instead of ending the process.
    auto guarded = [name = name_, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            static const VIZidivuviv::HVLogger log("Mornex", "ManagedObjectContext");
            log.error("A block on the context " + name + " failed: " + mornex::errorDescription(e));
        }
    };
    if (type_ == ConcurrencyType::mainQueue) VIZidivuviv::postToMain(std::move(guarded));
    else executor_->post(std::move(guarded));
}

bool ManagedObjectContext::isOnContextQueue() const {
    return type_ == ConcurrencyType::mainQueue ? VIZidivuviv::isMainThread() : executor_->isCurrent();
}

// ---- objects ----

std::shared_ptr<ManagedObject> ManagedObjectContext::makeObject(const EntityDescription& entity, const ObjectID& id) {
    std::shared_ptr<ManagedObject> o = entity.factory ? entity.factory() : std::make_shared<ManagedObject>();
    if (!o) mornex::fatal("The record factory of " + entity.name + " made nothing");
    o->entity_ = &entity;
    o->context_ = this;
    o->id_ = id;
    o->values_.assign(entity.attributes.size(), Value());
    o->foreignKeys_.assign(entity.foreignKeyRelationships().size(), ObjectID());
    o->changedValues_.assign(entity.attributes.size(), 0);
    o->changedKeys_.assign(entity.foreignKeyRelationships().size(), 0);
    auto& reg = impl_->registered;
    // Entries of released objects stay in the map until swept. Sweeping only at a threshold that
    // is then reset to twice the survivors keeps the cost per new object small.
    if (reg.size() >= impl_->sweepAt) {
        std::erase_if(reg, [](const auto& kv) { return kv.second.expired(); });
        impl_->sweepAt = std::max<std::size_t>(4096, reg.size() * 2);
    }
    reg[id] = o;
    return o;
}


// An entry whose object has been released gives null, just like a missing one, so callers need not
// tell them apart.
std::shared_ptr<ManagedObject> ManagedObjectContext::registeredObject(const ObjectID& id) const {
    auto it = impl_->registered.find(id);
    if (it == impl_->registered.end()) return nullptr;
    return it->second.lock();
}

// Turns the statement's current row into an object while keeping one live object per id. A
// registered object without unsaved changes takes the row's values and is told only if something
// differs. One with changes is returned untouched, so a fetch can't overwrite edits. An
// unregistered id gets a new object, whose awakeFromFetch runs after its values are in place. The
// statement must already stand on a row and select the columns in EntitySQL order.
struct ObjectAccess {
    static std::shared_ptr<ManagedObject> materialize(ManagedObjectContext& ctx, const EntityDescription& e,
                                                      sqlite3_stmt* s) {
        ObjectID id(&e, sqlite3_column_int64(s, 0), false);
        if (auto live = ctx.registeredObject(id)) {
            if (!live->hasChanges()) {
                std::vector<Value> values;
                std::vector<ObjectID> keys;
                readRow(e, ctx.model(), s, values, keys);
                if (values != live->values_ || keys != live->foreignKeys_) {
                    live->values_ = std::move(values);
                    live->foreignKeys_ = std::move(keys);
                    live->objectDidChange();
                }
            }
            return live;
        }
        auto o = ctx.makeObject(e, id);
        readRow(e, ctx.model(), s, o->values_, o->foreignKeys_);
        o->awakeFromFetch();
        return o;
    }
};

std::shared_ptr<ManagedObject> materializeRow(ManagedObjectContext& ctx, const EntityDescription& e,
                                                     sqlite3_stmt* s) {
    return ObjectAccess::materialize(ctx, e, s);
}

// Reads the store without looking at registered objects first, and needs a permanent, non-null id.
// object() makes both checks before calling it.
std::shared_ptr<ManagedObject> ManagedObjectContext::loadObject(const ObjectID& id) {
    const EntityDescription& e = *id.entity();
    Connection& c = conn();
    auto s = c.prepare(impl_->sql.of(e).selectByPK);
    sqlite3_bind_int64(s, 1, id.rowID());
    if (!c.step(s)) return nullptr;
    return materializeRow(*this, e, s);
}

std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObject(const std::string& entityName) {
    const EntityDescription& e = model().entityNamed(entityName);
    auto o = makeObject(e, ObjectID::makeTemporary(&e));
    // Defaults go straight into the values without setting the changed flags, so they don't count
    // as fields the caller set.
    for (std::size_t i = 0; i < e.attributes.size(); ++i) o->values_[i] = e.attributes[i].defaultValue;
    o->state_ = ManagedObject::State::Inserted;
    // This strong reference keeps an unsaved insert alive even if the caller drops the returned
    // pointer. It is in place, with the state, before awakeFromInsert runs.
    impl_->changed.push_back(o);
    o->awakeFromInsert();
    return o;
}

std::shared_ptr<ManagedObject> ManagedObjectContext::object(const ObjectID& id) {
    if (id.isNull()) return nullptr;
    if (auto live = registeredObject(id)) return live;
    // A temporary id has no row, so if no live object carries it there is nothing to load.
    if (id.isTemporaryID()) return nullptr;
    return loadObject(id);
}

// Stricter than object(), which can still return an object marked deleted but not yet saved; here
// that counts as missing.
std::shared_ptr<ManagedObject> ManagedObjectContext::existingObject(const ObjectID& id) {
    auto o = object(id);
    if (!o || o->isDeleted())
        throw mornex::makeError("The record " + id.uriRepresentation() + " does not exist in the store.", 133000);
    return o;
}

// Appends without looking for an earlier entry, so a second call for a listed object would list it
// twice.
void ManagedObjectContext::noteUpdated(ManagedObject& object) { impl_->changed.push_back(object.shared_from_this()); }

// Remembers which objects were pointed at a target in memory, where a store query can't find them.
// Entries are only hints: inverseObjects checks each one again.
void ManagedObjectContext::notePendingKey(ManagedObject& object, const ObjectID& target) {
    impl_->pendingReferrers[target].push_back(object.weak_from_this());
}

// Finds the objects that point at `owner`, combining the store with unsaved edits. Stored
// referrers come first in primary key order, then pending ones in the order they were noted. If
// rows 4 and 5 refer to the owner, 5 has been moved elsewhere in memory and a new object has been
// pointed here, the result is 4 and the new object. The inverse must be a foreign key of the
// destination entity, as its index is used unchecked.
std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::inverseObjects(const ManagedObject& owner,
                                                                                 const RelationshipDescription& r) {
    const EntityDescription& d = model().entityNamed(r.destinationEntity);
    auto k = static_cast<std::size_t>(d.foreignKeyIndex(r.inverseName));
    std::vector<std::shared_ptr<ManagedObject>> out;
    std::unordered_set<const ManagedObject*> seen;
    const ObjectID& me = owner.objectID();
    if (!me.isTemporaryID()) {
        Connection& c = conn();
        auto s = c.prepare(impl_->sql.of(d).selectByKey[k]);
        sqlite3_bind_int64(s, 1, me.rowID());
        while (c.step(s)) {
            auto o = materializeRow(*this, d, s);
            seen.insert(o.get());
            // The row matched in the store, but the live object may since have been deleted or
            // pointed elsewhere, so its own key decides.
            if (!o->isDeleted() && o->foreignKeys_[k] == me) out.push_back(std::move(o));
        }
    }
    auto pending = impl_->pendingReferrers.find(me);
    if (pending != impl_->pendingReferrers.end())
        for (const auto& weak : pending->second) {
            auto o = weak.lock();
            // A noted object may have been released, detached, deleted or retargeted since, and it
            // may already have come from the store query.
            if (o && o->context_ == this && o->entity_ == &d && !o->isDeleted() && o->foreignKeys_[k] == me &&
                !seen.count(o.get())) {
                seen.insert(o.get());
                out.push_back(std::move(o));
            }
        }
    return out;
}

void ManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object) {
    if (!object || object->context_ != this) return;
    deleteWithRules(object);
}

// Marks the object deleted and then applies the delete rules to its neighbours, recursively. The
// state is set before the recursion, so a cycle of cascades ends at the isDeleted check.
void ManagedObjectContext::deleteWithRules(const std::shared_ptr<ManagedObject>& object) {
    if (!object || object->isDeleted() || object->context_ != this) return;
    const EntityDescription& e = *object->entity_;
    // Gather related objects before the object leaves the relationships.
    std::vector<std::pair<const RelationshipDescription*, std::vector<std::shared_ptr<ManagedObject>>>> related;
    for (const auto& r : e.relationships) {
        if (r.isForeignKey()) {
            // A to-one needs work only when it cascades; under other rules the key simply goes
            // with the row.
            if (r.deleteRule == DeleteRule::Cascade)
                if (auto d = object->toOne(r.name)) related.push_back({&r, {d}});
        } else {
            related.push_back({&r, inverseObjects(*object, r)});
        }
    }
    // An insert that no save has in hand leaves the context at once, because there is no row to
    // remove. One listed in insertsInFlight is only marked, and stays registered and attached.
    if (object->isInserted() && !impl_->insertsInFlight.count(object.get())) {
        object->state_ = ManagedObject::State::Deleted;
        forget(*object);
    } else if (object->isInserted()) {
        object->state_ = ManagedObject::State::Deleted;
    } else {
        // An object in another state is already on the changed list, so only a clean one is added.
        if (object->state_ == ManagedObject::State::Clean) impl_->changed.push_back(object);
        object->state_ = ManagedObject::State::Deleted;
    }
    for (auto& [r, objects] : related) {
        for (auto& o : objects) {
            // For objects on the inverse side, any rule except Cascade clears their key. The
            // deleted check matters because an earlier cascade in this loop may have reached the
            // same object.
            if (r->isForeignKey() || r->deleteRule == DeleteRule::Cascade) deleteWithRules(o);
            else if (!o->isDeleted()) o->setToOne(r->inverseName, nullptr);
        }
    }
}

void ManagedObjectContext::forget(ManagedObject& object) {
    impl_->removeChanged(&object);
    forgetRegistration(object);
}

void ManagedObjectContext::forgetRegistration(ManagedObject& object) {
    auto it = impl_->registered.find(object.id_);
    if (it != impl_->registered.end()) {
        auto live = it->second.lock();
        // The id may meanwhile belong to a different live object, whose entry must stay.
        if (!live || live.get() == &object) impl_->registered.erase(it);
    }
    object.context_ = nullptr;
}

// Rereads one object's row field by field. With keepChanges, fields flagged as changed keep their
// unsaved value and their flag while the rest follow the store. Without it the flags are cleared
// and the object becomes clean, which also takes back a pending delete. If the row is gone the
// object is forgotten along with its changes.
void ManagedObjectContext::reloadObject(ManagedObject& object, bool keepChanges) {
    if (object.id_.isTemporaryID() || object.context_ != this) return;
    const EntityDescription& e = *object.entity_;
    Connection& c = conn();
    auto s = c.prepare(impl_->sql.of(e).selectByPK);
    sqlite3_bind_int64(s, 1, object.id_.rowID());
    if (!c.step(s)) {
        forget(object);
        return;
    }
    std::vector<Value> values;
    std::vector<ObjectID> keys;
    readRow(e, model(), s, values, keys);
    bool differs = false;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(keepChanges && object.changedValues_[i]) && object.values_[i] != values[i]) {
            object.values_[i] = std::move(values[i]);
            differs = true;
        }
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!(keepChanges && object.changedKeys_[k]) && object.foreignKeys_[k] != keys[k]) {
            object.foreignKeys_[k] = keys[k];
            differs = true;
        }
    if (!keepChanges) {
        std::fill(object.changedValues_.begin(), object.changedValues_.end(), 0);
        std::fill(object.changedKeys_.begin(), object.changedKeys_.end(), 0);
        // rollback() sets the state to Clean and empties the list beforehand, so this search is
        // skipped there.
        if (object.state_ != ManagedObject::State::Clean) {
            object.state_ = ManagedObject::State::Clean;
            impl_->removeChanged(&object);
        }
    }
    if (differs) object.objectDidChange();
}

void ManagedObjectContext::refresh(const std::shared_ptr<ManagedObject>& object, bool mergeChanges) {
    if (object && object->context_ == this) reloadObject(*object, mergeChanges);
}

void ManagedObjectContext::refreshAllObjects() {
    // Strong references are collected first because reloading can erase map entries, which would
    // upset a loop running over the map itself.
    std::vector<std::shared_ptr<ManagedObject>> live;
    live.reserve(impl_->registered.size());
    for (auto& [id, weak] : impl_->registered)
        if (auto o = weak.lock()) live.push_back(std::move(o));
    for (auto& o : live) reloadObject(*o, true);
}

bool ManagedObjectContext::hasChanges() const { return !impl_->changed.empty(); }

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::insertedObjects() const {
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (auto& o : impl_->changed)
        if (o->isInserted()) out.push_back(o);
    return out;
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::updatedObjects() const {
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (auto& o : impl_->changed)
        if (o->isUpdated()) out.push_back(o);
    return out;
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::deletedObjects() const {
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (auto& o : impl_->changed)
        if (o->isDeleted()) out.push_back(o);
    return out;
}

// Takes the list out of the context before touching any object, so the context already counts as
// unchanged while the reloads run. Inserted objects are detached; updated and deleted ones return
// to their stored values.
void ManagedObjectContext::rollback() {
    auto changed = std::move(impl_->changed);
    impl_->changed.clear();
    impl_->pendingReferrers.clear();
    for (auto& o : changed) {
        if (o->isInserted()) {
            o->state_ = ManagedObject::State::Clean;
            forget(*o);
            continue;
        }
        o->state_ = ManagedObject::State::Clean;
        std::fill(o->changedValues_.begin(), o->changedValues_.end(), 0);
        std::fill(o->changedKeys_.begin(), o->changedKeys_.end(), 0);
        reloadObject(*o, false);
    }
}

// Leaves the connection and the cached SQL alone, so after reset() the context can load objects
// again at once. Objects still held by callers keep their values but no longer belong to a
// context.
void ManagedObjectContext::detachAll() {
    if (!impl_) return;
    for (auto& [id, weak] : impl_->registered)
        if (auto o = weak.lock()) o->context_ = nullptr;
    for (auto& o : impl_->changed) o->context_ = nullptr;
    impl_->registered.clear();
    impl_->changed.clear();
    impl_->pendingReferrers.clear();
}

void ManagedObjectContext::reset() { detachAll(); }

// False means there was nothing to save; a failed save is reported by the exception from save().
bool ManagedObjectContext::saveIfNeeded() {
    if (!hasChanges()) return false;
    save();
    return true;
}

bool ManagedObjectContext::saveOrRollback() {
    try {
        save();
        return true;
    } catch (const std::exception&) {
        // A failure here costs every unsaved change in the context, not only the one that caused
        // it.
        rollback();
        return false;
    }
}

} // namespace Plinth
