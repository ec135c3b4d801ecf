#include "platform/Plinth/ManagedObjectContext.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/KeyPathResolver.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {

void bindAttribute(Connection& c, sqlite3_stmt* s, int index, const Value& v, AttributeType type) {
    if (type == AttributeType::Binary) {
        if (auto str = std::get_if<std::string>(&v)) {
            if (sqlite3_bind_blob64(s, index, str->data(), str->size(), SQLITE_TRANSIENT) != SQLITE_OK) c.fail("bind");
            return;
        }
    }
    c.bind(s, index, v);
}

void bindKey(Connection& c, sqlite3_stmt* s, int index, const ObjectID& id) {
    if (id.isNull() || id.isTemporaryID()) {
        if (sqlite3_bind_null(s, index) != SQLITE_OK) c.fail("bind");
    } else if (sqlite3_bind_int64(s, index, id.rowID()) != SQLITE_OK) {
        c.fail("bind");
    }
}

// NULL first, then numbers (Booleans, integers, reals, dates), then text.
int compareValues(const Value& a, const Value& b) {
    auto rank = [](const Value& v) { return isNull(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1; };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 2) {
        int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    auto num = [](const Value& v) -> double {
        if (auto x = std::get_if<bool>(&v)) return *x ? 1 : 0;
        if (auto x = std::get_if<std::int64_t>(&v)) return static_cast<double>(*x);
        if (auto x = std::get_if<double>(&v)) return *x;
        if (auto x = std::get_if<Date>(&v)) return x->secondsSince1970;
        return 0;
    };
    double x = num(a), y = num(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

Value readKind(sqlite3_stmt* s, int column, SqlColumn::Kind kind) {
    switch (kind) {
    case SqlColumn::Kind::integer: return readColumn(s, column, AttributeType::Int64);
    case SqlColumn::Kind::real: return readColumn(s, column, AttributeType::Double);
    case SqlColumn::Kind::boolean: return readColumn(s, column, AttributeType::Bool);
    case SqlColumn::Kind::date: return readColumn(s, column, AttributeType::Date);
    case SqlColumn::Kind::text: return readColumn(s, column, AttributeType::String);
    }
    return {};
}

void addJoins(std::vector<std::string>& into, const std::vector<std::string>& joins) {
    for (const auto& j : joins)
        if (std::find(into.begin(), into.end(), j) == into.end()) into.push_back(j);
}

std::string idsJSON(const std::vector<ObjectID>& ids, const EntityDescription& entity) {
    std::string json = "[";
    bool first = true;
    for (const auto& id : ids) {
        if (id.isNull() || id.isTemporaryID() || id.entity() != &entity) continue;
        if (!first) json += ',';
        json += std::to_string(id.rowID());
        first = false;
    }
    return json + "]";
}

} // namespace

struct ManagedObjectContext::Impl {
    std::unique_ptr<Connection> connection;
    std::unique_ptr<KeyPathResolver> resolver;
    std::unordered_map<ObjectID, std::weak_ptr<ManagedObject>> registered;
    std::size_t sweepAt = 4096;
    // Objects with unsaved changes, in the order they first changed.
    std::vector<std::shared_ptr<ManagedObject>> changed;
    std::vector<std::weak_ptr<ChangeObserver>> observers;
    std::unordered_map<const EntityDescription*, std::string> columns;
    // Objects whose unsaved foreign key points at an id: lets inverse relationships see
    // unsaved changes without scanning every changed object. Entries may be stale; readers check.
    std::unordered_map<ObjectID, std::vector<std::weak_ptr<ManagedObject>>> pendingReferrers;

    const std::string& columnsOf(const EntityDescription& e) {
        auto it = columns.find(&e);
        if (it != columns.end()) return it->second;
        std::string cols = std::string("t0.") + kPrimaryKeyColumn;
        for (const auto& a : e.attributes) cols += ", t0." + quoteIdentifier(a.columnName());
        for (int r : e.foreignKeyRelationships())
            cols += ", t0." + quoteIdentifier(e.relationships[static_cast<std::size_t>(r)].foreignKeyColumn);
        return columns.emplace(&e, std::move(cols)).first->second;
    }

    // Statement texts per entity, built once.
    struct EntitySQL {
        std::string selectByPK, deleteByPK, uniqueLookup, insert;
        std::vector<std::string> selectByKey;  // by foreign-key index
    };
    std::unordered_map<const EntityDescription*, EntitySQL> sql;

    const EntitySQL& sqlOf(const EntityDescription& e) {
        auto it = sql.find(&e);
        if (it != sql.end()) return it->second;
        EntitySQL q;
        const std::string table = quoteIdentifier(e.tableName);
        const std::string pk = kPrimaryKeyColumn;
        q.selectByPK = "SELECT " + columnsOf(e) + " FROM " + table + " t0 WHERE t0." + pk + " = ?";
        q.deleteByPK = "DELETE FROM " + table + " WHERE " + pk + " = ?";
        if (e.uniqueKeyIndex() >= 0)
            q.uniqueLookup = "SELECT " + pk + " FROM " + table + " WHERE " +
                             quoteIdentifier(e.attributes[static_cast<std::size_t>(e.uniqueKeyIndex())].columnName()) +
                             " = ?";
        std::string cols, marks;
        for (const auto& a : e.attributes) {
            cols += (cols.empty() ? "" : ", ") + quoteIdentifier(a.columnName());
            marks += marks.empty() ? "?" : ", ?";
        }
        for (int r : e.foreignKeyRelationships()) {
            const auto& fk = e.relationships[static_cast<std::size_t>(r)].foreignKeyColumn;
            cols += (cols.empty() ? "" : ", ") + quoteIdentifier(fk);
            marks += marks.empty() ? "?" : ", ?";
            q.selectByKey.push_back("SELECT " + columnsOf(e) + " FROM " + table + " t0 WHERE t0." + quoteIdentifier(fk) +
                                    " = ? ORDER BY t0." + pk);
        }
        q.insert = "INSERT INTO " + table + (cols.empty() ? std::string(" DEFAULT VALUES") : " (" + cols + ") VALUES (" + marks + ")");
        return sql.emplace(&e, std::move(q)).first->second;
    }

    void removeChanged(const ManagedObject* o) {
        auto it = std::find_if(changed.begin(), changed.end(), [o](const auto& p) { return p.get() == o; });
        if (it != changed.end()) changed.erase(it);
    }

    bool hasPendingDeletes() const {
        return std::any_of(changed.begin(), changed.end(), [](const auto& o) { return o->isDeleted(); });
    }
};

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type, std::string name)
    : name_(std::move(name)), type_(type), impl_(std::make_unique<Impl>()) {
    if (type_ == ConcurrencyType::privateQueue) executor_ = std::make_unique<VIZidivuviv::SerialExecutor>(name_);
}

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::make(ConcurrencyType type, std::string name,
                                                                 std::shared_ptr<StoreCoordinator> coordinator) {
    auto context = std::make_shared<ManagedObjectContext>(type, std::move(name));
    context->setPersistentStoreCoordinator(std::move(coordinator));
    return context;
}

ManagedObjectContext::~ManagedObjectContext() {
    detachAll();
    impl_.reset();
    if (executor_ && (executor_->isCurrent() || VIZidivuviv::isMainThread())) {
        // Dropped by its own last job, or on the main thread, which never waits: let another
        // thread wait for the executor to finish.
        std::thread([e = std::move(executor_)]() mutable { e.reset(); }).detach();
    }
    executor_.reset();
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<StoreCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
    impl_->connection.reset();
    impl_->columns.clear();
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

Connection& ManagedObjectContext::conn() {
    if (!impl_->connection) {
        if (!coordinator_) throw mornex::makeError("The context " + name_ + " has no store.", 1);
        impl_->connection = std::make_unique<Connection>(coordinator_->openConnection());
    }
    return *impl_->connection;
}

sqlite3* ManagedObjectContext::connection() { return conn().db(); }

void ManagedObjectContext::perform(std::function<void()> fn) {
    if (type_ == ConcurrencyType::mainQueue) VIZidivuviv::postToMain(std::move(fn));
    else executor_->post(std::move(fn));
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
    if (reg.size() >= impl_->sweepAt) {
        std::erase_if(reg, [](const auto& kv) { return kv.second.expired(); });
        impl_->sweepAt = std::max<std::size_t>(4096, reg.size() * 2);
    }
    reg[id] = o;
    return o;
}

namespace {
// Reads the attribute and foreign-key columns following the primary key at column 0.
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
            keys[k] = ObjectID(model.entity(r.destinationEntity), sqlite3_column_int64(s, col), false);
        }
    }
}
} // namespace

// Row at the statement's cursor -> the live object (clean live objects take the row's values).
static std::shared_ptr<ManagedObject> materializeRow(ManagedObjectContext& ctx, const EntityDescription& e,
                                                     sqlite3_stmt* s);

std::shared_ptr<ManagedObject> ManagedObjectContext::registeredObject(const ObjectID& id) const {
    auto it = impl_->registered.find(id);
    if (it == impl_->registered.end()) return nullptr;
    return it->second.lock();
}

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

static std::shared_ptr<ManagedObject> materializeRow(ManagedObjectContext& ctx, const EntityDescription& e,
                                                     sqlite3_stmt* s) {
    return ObjectAccess::materialize(ctx, e, s);
}

std::shared_ptr<ManagedObject> ManagedObjectContext::loadObject(const ObjectID& id) {
    const EntityDescription& e = *id.entity();
    Connection& c = conn();
    auto s = c.prepare(impl_->sqlOf(e).selectByPK);
    sqlite3_bind_int64(s, 1, id.rowID());
    if (!c.step(s)) return nullptr;
    return materializeRow(*this, e, s);
}

std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObject(const std::string& entityName) {
    const EntityDescription& e = model().entityNamed(entityName);
    auto o = makeObject(e, ObjectID::makeTemporary(&e));
    for (std::size_t i = 0; i < e.attributes.size(); ++i) o->values_[i] = e.attributes[i].defaultValue;
    o->state_ = ManagedObject::State::Inserted;
    impl_->changed.push_back(o);
    o->awakeFromInsert();
    return o;
}

std::shared_ptr<ManagedObject> ManagedObjectContext::object(const ObjectID& id) {
    if (id.isNull()) return nullptr;
    if (auto live = registeredObject(id)) return live;
    if (id.isTemporaryID()) return nullptr;
    return loadObject(id);
}

std::shared_ptr<ManagedObject> ManagedObjectContext::existingObject(const ObjectID& id) {
    auto o = object(id);
    if (!o || o->isDeleted())
        throw mornex::makeError("The record " + id.uriRepresentation() + " does not exist in the store.", 133000);
    return o;
}

void ManagedObjectContext::noteUpdated(ManagedObject& object) { impl_->changed.push_back(object.shared_from_this()); }

void ManagedObjectContext::notePendingKey(ManagedObject& object, const ObjectID& target) {
    impl_->pendingReferrers[target].push_back(object.weak_from_this());
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::inverseObjects(const ManagedObject& owner,
                                                                                 const RelationshipDescription& r) {
    const EntityDescription& d = model().entityNamed(r.destinationEntity);
    auto k = static_cast<std::size_t>(d.foreignKeyIndex(r.inverseName));
    std::vector<std::shared_ptr<ManagedObject>> out;
    std::unordered_set<const ManagedObject*> seen;
    const ObjectID& me = owner.objectID();
    if (!me.isTemporaryID()) {
        Connection& c = conn();
        auto s = c.prepare(impl_->sqlOf(d).selectByKey[k]);
        sqlite3_bind_int64(s, 1, me.rowID());
        while (c.step(s)) {
            auto o = materializeRow(*this, d, s);
            seen.insert(o.get());
            if (!o->isDeleted() && o->foreignKeys_[k] == me) out.push_back(std::move(o));
        }
    }
    auto pending = impl_->pendingReferrers.find(me);
    if (pending != impl_->pendingReferrers.end())
        for (const auto& weak : pending->second) {
            auto o = weak.lock();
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

void ManagedObjectContext::deleteWithRules(const std::shared_ptr<ManagedObject>& object) {
    if (!object || object->isDeleted() || object->context_ != this) return;
    const EntityDescription& e = *object->entity_;
    // Gather related objects before the object leaves the relationships.
    std::vector<std::pair<const RelationshipDescription*, std::vector<std::shared_ptr<ManagedObject>>>> related;
    for (const auto& r : e.relationships) {
        if (r.isForeignKey()) {
            if (r.deleteRule == DeleteRule::Cascade)
                if (auto d = object->toOne(r.name)) related.push_back({&r, {d}});
        } else {
            related.push_back({&r, inverseObjects(*object, r)});
        }
    }
    if (object->isInserted()) {
        object->state_ = ManagedObject::State::Deleted;
        forget(*object);
    } else {
        if (object->state_ == ManagedObject::State::Clean) impl_->changed.push_back(object);
        object->state_ = ManagedObject::State::Deleted;
    }
    for (auto& [r, objects] : related) {
        for (auto& o : objects) {
            if (r->isForeignKey() || r->deleteRule == DeleteRule::Cascade) deleteWithRules(o);
            else if (!o->isDeleted()) o->setToOne(r->inverseName, nullptr);
        }
    }
}

void ManagedObjectContext::forget(ManagedObject& object) {
    impl_->removeChanged(&object);
    auto it = impl_->registered.find(object.id_);
    if (it != impl_->registered.end()) {
        auto live = it->second.lock();
        if (!live || live.get() == &object) impl_->registered.erase(it);
    }
    object.context_ = nullptr;
}

void ManagedObjectContext::reloadObject(ManagedObject& object, bool keepChanges) {
    if (object.id_.isTemporaryID() || object.context_ != this) return;
    const EntityDescription& e = *object.entity_;
    Connection& c = conn();
    auto s = c.prepare(impl_->sqlOf(e).selectByPK);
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
        rollback();
        return false;
    }
}

// ---- save ----

void ManagedObjectContext::save() {
    if (impl_->changed.empty()) return;
    Connection& c = conn();
    std::vector<std::shared_ptr<ManagedObject>> inserted, updated, deleted;
    for (auto& o : impl_->changed) {
        if (o->isInserted()) inserted.push_back(o);
        else if (o->isUpdated()) updated.push_back(o);
        else if (o->isDeleted()) deleted.push_back(o);
    }
    std::unordered_map<ObjectID, ObjectID> permanent;
    std::vector<const ManagedObject*> merged;
    struct DeferredKey { const ManagedObject* object; std::size_t key; };
    std::vector<DeferredKey> deferred;
    ChangeNotification note;

    auto resolve = [&](const ObjectID& id) -> ObjectID {
        if (!id.isTemporaryID()) return id;
        auto it = permanent.find(id);
        return it == permanent.end() ? ObjectID() : it->second;
    };
    auto updateRow = [&](const ManagedObject& o, std::int64_t row) {
        const EntityDescription& e = *o.entity_;
        std::string sql = "UPDATE " + quoteIdentifier(e.tableName) + " SET ";
        bool any = false;
        for (std::size_t i = 0; i < e.attributes.size(); ++i)
            if (o.changedValues_[i]) {
                sql += std::string(any ? ", " : "") + quoteIdentifier(e.attributes[i].columnName()) + " = ?";
                any = true;
            }
        for (std::size_t k = 0; k < o.foreignKeys_.size(); ++k)
            if (o.changedKeys_[k]) {
                const auto& r = e.relationships[static_cast<std::size_t>(e.foreignKeyRelationships()[k])];
                sql += std::string(any ? ", " : "") + quoteIdentifier(r.foreignKeyColumn) + " = ?";
                any = true;
            }
        if (!any) return;
        sql += std::string(" WHERE ") + kPrimaryKeyColumn + " = ?";
        auto s = c.prepare(sql);
        int n = 1;
        for (std::size_t i = 0; i < e.attributes.size(); ++i)
            if (o.changedValues_[i]) bindAttribute(c, s, n++, o.values_[i], e.attributes[i].type);
        for (std::size_t k = 0; k < o.foreignKeys_.size(); ++k)
            if (o.changedKeys_[k]) {
                ObjectID target = resolve(o.foreignKeys_[k]);
                if (o.foreignKeys_[k].isTemporaryID() && target.isNull()) deferred.push_back({&o, k});
                bindKey(c, s, n++, target);
            }
        sqlite3_bind_int64(s, n, row);
        c.step(s);
    };

    c.exec("BEGIN IMMEDIATE");
    try {
        for (auto& o : deleted) {
            const EntityDescription& e = *o->entity_;
            auto s = c.prepare(impl_->sqlOf(e).deleteByPK);
            sqlite3_bind_int64(s, 1, o->id_.rowID());
            c.step(s);
            note.deleted.push_back(o->id_);
        }
        for (auto& o : inserted) {
            const EntityDescription& e = *o->entity_;
            std::optional<std::int64_t> existing;
            int uk = e.uniqueKeyIndex();
            if (uk >= 0 && !isNull(o->values_[static_cast<std::size_t>(uk)])) {
                const auto& a = e.attributes[static_cast<std::size_t>(uk)];
                auto s = c.prepare(impl_->sqlOf(e).uniqueLookup);
                bindAttribute(c, s, 1, o->values_[static_cast<std::size_t>(uk)], a.type);
                if (c.step(s)) existing = sqlite3_column_int64(s, 0);
            }
            if (existing) {
                if (mergePolicy_ == MergePolicy::error)
                    throw mornex::makeError("Could not save: a " + e.name + " with this " + e.uniqueKey +
                                                " already exists.",
                                            133021);
                if (mergePolicy_ == MergePolicy::overwrite) updateRow(*o, *existing);
                permanent[o->id_] = ObjectID(&e, *existing, false);
                merged.push_back(o.get());
                continue;
            }
            auto s = c.prepare(impl_->sqlOf(e).insert);
            int n = 1;
            for (std::size_t i = 0; i < e.attributes.size(); ++i)
                bindAttribute(c, s, n++, o->values_[i], e.attributes[i].type);
            for (std::size_t k = 0; k < o->foreignKeys_.size(); ++k) {
                ObjectID target = resolve(o->foreignKeys_[k]);
                if (o->foreignKeys_[k].isTemporaryID() && target.isNull()) deferred.push_back({o.get(), k});
                bindKey(c, s, n++, target);
            }
            c.step(s);
            permanent[o->id_] = ObjectID(&e, sqlite3_last_insert_rowid(c.db()), false);
        }
        for (auto& o : updated) {
            updateRow(*o, o->id_.rowID());
            note.updated.push_back(o->id_);
        }
        for (const auto& d : deferred) {
            const EntityDescription& e = *d.object->entity_;
            const auto& r = e.relationships[static_cast<std::size_t>(e.foreignKeyRelationships()[d.key])];
            auto s = c.prepare("UPDATE " + quoteIdentifier(e.tableName) + " SET " + quoteIdentifier(r.foreignKeyColumn) +
                               " = ? WHERE " + kPrimaryKeyColumn + " = ?");
            bindKey(c, s, 1, resolve(d.object->foreignKeys_[d.key]));
            sqlite3_bind_int64(s, 2, resolve(d.object->id_).rowID());
            c.step(s);
        }
        c.exec("COMMIT");
    } catch (const mornex::MornexError&) {
        sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    } catch (const std::exception& e) {
        sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw mornex::makeError(std::string("Could not save: ") + e.what(), 134030);
    }

    // Committed: temporary ids become permanent, changes become the stored state.
    auto& reg = impl_->registered;
    std::vector<std::shared_ptr<ManagedObject>> displaced;
    for (auto& o : inserted) {
        ObjectID perm = permanent.at(o->id_);
        reg.erase(o->id_);
        auto it = reg.find(perm);
        if (it != reg.end())
            if (auto other = it->second.lock(); other && other != o) displaced.push_back(other);
        reg[perm] = o;
        o->id_ = perm;
        if (std::find(merged.begin(), merged.end(), o.get()) == merged.end()) note.inserted.push_back(perm);
        else note.updated.push_back(perm);
    }
    auto settle = [&](ManagedObject& o) {
        for (auto& key : o.foreignKeys_)
            if (key.isTemporaryID()) key = resolve(key);
        std::fill(o.changedValues_.begin(), o.changedValues_.end(), 0);
        std::fill(o.changedKeys_.begin(), o.changedKeys_.end(), 0);
        o.state_ = ManagedObject::State::Clean;
    };
    for (auto& o : inserted) settle(*o);
    for (auto& o : updated) settle(*o);
    impl_->changed.clear();
    impl_->pendingReferrers.clear();
    for (auto& o : deleted) {
        o->context_ = this;
        forget(*o);
    }
    for (auto& o : inserted)
        if (std::find(merged.begin(), merged.end(), o.get()) != merged.end()) reloadObject(*o, false);
    for (auto& o : displaced)
        if (o->context_ == this) reloadObject(*o, true);
    if (coordinator_) coordinator_->didSave(this, note);
    notifyObservers(note);
}

// ---- merging ----

void ManagedObjectContext::mergeChanges(const ChangeNotification& note) {
    for (const auto& id : note.updated)
        if (auto o = registeredObject(id)) reloadObject(*o, true);
    for (const auto& id : note.deleted)
        if (auto o = registeredObject(id)) forget(*o);
    notifyObservers(note);
}

void ManagedObjectContext::mergeChanges(const ChangeNotification& note,
                                        const std::vector<std::shared_ptr<ManagedObjectContext>>& contexts) {
    for (const auto& ctx : contexts) {
        if (!ctx) continue;
        if (ctx->isOnContextQueue()) {
            ctx->mergeChanges(note);
        } else if (ctx->type_ == ConcurrencyType::mainQueue) {
            VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { ctx->mergeChanges(note); });
        } else {
            // Queued, not awaited: anything later performed on that context runs after the
            // merge, and two private contexts merging into each other cannot deadlock.
            ctx->perform([ctx, note] { ctx->mergeChanges(note); });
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

// ---- queries ----

namespace {
struct SelectParts {
    std::string from;     // FROM ... joins WHERE ...
    std::string orderBy;  // " ORDER BY ..." or empty
    std::vector<Value> bindings;
};

SelectParts buildSelect(const FetchRequestBase& r, const EntityDescription& e, const SqlKeyPathResolver& resolver,
                        bool withOrder, const std::vector<std::string>& extraJoins = {}) {
    SelectParts p;
    SqlWhere where = r.predicate.compileToSQL(e.name, resolver);
    std::vector<std::string> joins = extraJoins;
    addJoins(joins, where.joins);
    if (withOrder && !r.sortDescriptors.empty()) {
        p.orderBy = " ORDER BY ";
        for (const auto& sd : r.sortDescriptors) {
            auto col = resolver.resolve(e.name, sd.key);
            if (!col) throw mornex::makeError("Cannot sort " + e.name + " by the unknown key " + sd.key + ".", 133001);
            addJoins(joins, col->joins);
            p.orderBy += col->expression + (sd.ascending ? " ASC, " : " DESC, ");
        }
        p.orderBy += std::string("t0.") + kPrimaryKeyColumn;
    }
    p.from = " FROM " + quoteIdentifier(e.tableName) + " t0";
    for (const auto& j : joins) p.from += " " + j;
    p.from += " WHERE " + where.whereClause;
    p.bindings = std::move(where.bindings);
    return p;
}

std::string limitClause(std::size_t limit, std::size_t offset) {
    if (limit == 0 && offset == 0) return {};
    return " LIMIT " + (limit == 0 ? std::string("-1") : std::to_string(limit)) + " OFFSET " + std::to_string(offset);
}
} // namespace

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::fetchObjects(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot fetch the unknown entity " + request.entityName + ".", 133002);
    // Unsaved changes of this entity: inserts that match join the result; updated objects are
    // judged by their current values (in or out); deleted ones never appear.
    std::vector<std::shared_ptr<ManagedObject>> pending;
    std::unordered_set<const ManagedObject*> leaving;
    std::size_t updatedCount = 0;
    if (request.includesPendingChanges)
        for (auto& o : impl_->changed) {
            if (o->entity_ != e || o->isDeleted()) continue;
            bool matches = request.predicate.evaluate(*o, e->name, *impl_->resolver);
            if (o->isUpdated()) ++updatedCount;
            if (matches) pending.push_back(o);
            else if (o->isUpdated()) leaving.insert(o.get());
        }
    bool adjusted = !pending.empty() || !leaving.empty();
    std::size_t limit = request.fetchLimit, offset = request.fetchOffset;
    if (adjusted) {
        if (limit > 0) limit += offset + updatedCount;
        offset = 0;
    }
    auto parts = buildSelect(request, *e, *impl_->resolver, true);
    Connection& c = conn();
    auto s = c.prepare("SELECT " + impl_->columnsOf(*e) + parts.from + parts.orderBy + limitClause(limit, offset));
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::vector<std::shared_ptr<ManagedObject>> out;
    while (c.step(s)) {
        auto o = materializeRow(*this, *e, s);
        if (!o->isDeleted() && !leaving.count(o.get())) out.push_back(std::move(o));
    }
    if (!adjusted) return out;
    std::unordered_set<const ManagedObject*> present;
    for (const auto& o : out) present.insert(o.get());
    for (auto& o : pending)
        if (!present.count(o.get())) out.push_back(o);
    if (!request.sortDescriptors.empty()) {
        std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
            for (const auto& sd : request.sortDescriptors) {
                int cmp = compareValues(a->valueForKeyPath(sd.key), b->valueForKeyPath(sd.key));
                if (cmp != 0) return sd.ascending ? cmp < 0 : cmp > 0;
            }
            return false;
        });
    }
    std::size_t from = std::min(request.fetchOffset, out.size());
    std::size_t to = request.fetchLimit ? std::min(out.size(), from + request.fetchLimit) : out.size();
    return std::vector<std::shared_ptr<ManagedObject>>(out.begin() + static_cast<std::ptrdiff_t>(from),
                                                       out.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<ObjectID> ManagedObjectContext::fetchObjectIDs(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot fetch the unknown entity " + request.entityName + ".", 133002);
    auto parts = buildSelect(request, *e, *impl_->resolver, true);
    Connection& c = conn();
    auto s = c.prepare(std::string("SELECT t0.") + kPrimaryKeyColumn + parts.from + parts.orderBy +
                       limitClause(request.fetchLimit, request.fetchOffset));
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::vector<ObjectID> out;
    bool filter = impl_->hasPendingDeletes();
    while (c.step(s)) {
        ObjectID id(e, sqlite3_column_int64(s, 0), false);
        if (filter)
            if (auto o = registeredObject(id); o && o->isDeleted()) continue;
        out.push_back(id);
    }
    return out;
}

std::vector<Dictionary> ManagedObjectContext::fetchDictionaries(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot fetch the unknown entity " + request.entityName + ".", 133002);
    std::vector<std::string> names = request.propertiesToFetch;
    if (names.empty())
        for (const auto& a : e->attributes) names.push_back(a.name);
    std::vector<SqlColumn> columns;
    std::vector<std::string> joins;
    std::string select;
    for (const auto& n : names) {
        auto col = impl_->resolver->resolve(e->name, n);
        if (!col) throw mornex::makeError("Cannot fetch the unknown property " + n + " of " + e->name + ".", 133001);
        addJoins(joins, col->joins);
        select += (select.empty() ? "" : ", ") + col->expression;
        columns.push_back(std::move(*col));
    }
    auto parts = buildSelect(request, *e, *impl_->resolver, true, joins);
    std::string sql = "SELECT " + select + parts.from + parts.orderBy + limitClause(request.fetchLimit, request.fetchOffset);
    Connection& c = conn();
    auto s = c.prepare(sql);
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::vector<Dictionary> out;
    while (c.step(s)) {
        Dictionary d;
        for (std::size_t i = 0; i < names.size(); ++i) d[names[i]] = readKind(s, static_cast<int>(i), columns[i].kind);
        out.push_back(std::move(d));
    }
    return out;
}

std::int64_t ManagedObjectContext::count(const FetchRequestBase& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot count the unknown entity " + request.entityName + ".", 133002);
    bool pendingAware = request.includesPendingChanges && hasChanges();
    auto parts = buildSelect(request, *e, *impl_->resolver, false);
    std::string sql;
    bool limited = request.fetchLimit > 0 || request.fetchOffset > 0;
    if (limited && !pendingAware)
        sql = std::string("SELECT COUNT(*) FROM (SELECT t0.") + kPrimaryKeyColumn + parts.from +
              limitClause(request.fetchLimit, request.fetchOffset) + ")";
    else
        sql = "SELECT COUNT(*)" + parts.from;
    Connection& c = conn();
    auto s = c.prepare(sql);
    for (std::size_t i = 0; i < parts.bindings.size(); ++i) c.bind(s, static_cast<int>(i + 1), parts.bindings[i]);
    std::int64_t n = c.step(s) ? sqlite3_column_int64(s, 0) : 0;
    if (!pendingAware) return n;
    for (auto& o : impl_->changed) {
        if (o->entity_ != e) continue;
        if (o->isInserted() && request.predicate.evaluate(*o, e->name, *impl_->resolver)) ++n;
        if (o->isDeleted() && request.predicate.evaluate(*o, e->name, *impl_->resolver)) --n;
    }
    n = std::max<std::int64_t>(0, n - static_cast<std::int64_t>(request.fetchOffset));
    if (request.fetchLimit > 0) n = std::min<std::int64_t>(n, static_cast<std::int64_t>(request.fetchLimit));
    return n;
}

// ---- batch requests ----

namespace {

// The rows a batch statement acts on: the table's alias and its WHERE clause. Without joins
// the condition filters the table directly (no row-id list to build and search first); with
// joins the rows are chosen by a sub-select. With `byIDs` the ids travel as one JSON parameter.
std::pair<std::string, std::string> batchRows(const EntityDescription& e, const SqlWhere& where, bool byIDs) {
    std::string cond = where.whereClause;
    if (byIDs) cond = "(" + cond + std::string(") AND t0.") + kPrimaryKeyColumn + " IN (SELECT value FROM json_each(?))";
    if (where.joins.empty()) return {" AS t0", " WHERE " + cond};
    std::string filter = std::string(" WHERE ") + kPrimaryKeyColumn + " IN (SELECT t0." + kPrimaryKeyColumn + " FROM " +
                         quoteIdentifier(e.tableName) + " t0";
    for (const auto& j : where.joins) filter += " " + j;
    return {"", filter + " WHERE " + cond + ")"};
}

} // namespace

BatchResult ManagedObjectContext::execute(const BatchUpdateRequest& request) {
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot update the unknown entity " + request.entityName + ".", 133002);
    BatchResult result;
    if (request.propertiesToUpdate.empty()) return result;
    std::string set;
    std::vector<std::pair<const AttributeDescription*, const Value*>> values;
    for (const auto& [name, value] : request.propertiesToUpdate) {
        const auto* a = e->attribute(name);
        if (!a) throw mornex::makeError("Cannot update the unknown property " + name + " of " + e->name + ".", 133001);
        set += (set.empty() ? "" : ", ") + quoteIdentifier(a->columnName()) + " = ?";
        values.push_back({a, &value});
    }
    SqlWhere where = request.predicate.compileToSQL(e->name, *impl_->resolver);
    const auto [alias, filter] = batchRows(*e, where, request.objectIDs.has_value());
    std::string sql = "UPDATE " + quoteIdentifier(e->tableName) + alias + " SET " + set + filter;
    bool wantIDs = request.resultType == BatchUpdateRequest::ResultType::updatedObjectIDs;
    if (wantIDs) sql += std::string(" RETURNING ") + kPrimaryKeyColumn;
    Connection& c = conn();
    auto s = c.prepare(sql);
    int n = 1;
    for (const auto& [a, v] : values) bindAttribute(c, s, n++, *v, a->type);
    for (const auto& b : where.bindings) c.bind(s, n++, b);
    if (request.objectIDs) c.bind(s, n++, Value(idsJSON(*request.objectIDs, *e)));
    while (c.step(s))
        if (wantIDs) result.objectIDs.emplace_back(e, sqlite3_column_int64(s, 0), false);
    result.count = wantIDs ? static_cast<std::int64_t>(result.objectIDs.size()) : sqlite3_changes64(c.db());
    return result;
}

BatchDeleteRequest::BatchDeleteRequest(std::vector<ObjectID> ids)
    : entityName(ids.empty() ? std::string() : ids.front().entityName()), objectIDs(std::move(ids)) {}

BatchResult ManagedObjectContext::execute(const BatchDeleteRequest& request) {
    BatchResult result;
    if (request.entityName.empty()) return result;
    const EntityDescription* e = model().entity(request.entityName);
    if (!e) throw mornex::makeError("Cannot delete from the unknown entity " + request.entityName + ".", 133002);
    SqlWhere where = request.predicate.compileToSQL(e->name, *impl_->resolver);
    const auto [alias, filter] = batchRows(*e, where, request.objectIDs.has_value());
    std::string sql = "DELETE FROM " + quoteIdentifier(e->tableName) + alias + filter;
    bool wantIDs = request.resultType == BatchDeleteRequest::ResultType::objectIDs;
    if (wantIDs) sql += std::string(" RETURNING ") + kPrimaryKeyColumn;
    Connection& c = conn();
    auto s = c.prepare(sql);
    int n = 1;
    for (const auto& b : where.bindings) c.bind(s, n++, b);
    if (request.objectIDs) c.bind(s, n++, Value(idsJSON(*request.objectIDs, *e)));
    while (c.step(s))
        if (wantIDs) result.objectIDs.emplace_back(e, sqlite3_column_int64(s, 0), false);
    result.count = wantIDs ? static_cast<std::int64_t>(result.objectIDs.size()) : sqlite3_changes64(c.db());
    return result;
}

} // namespace Plinth
