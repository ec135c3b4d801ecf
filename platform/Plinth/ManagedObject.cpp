/*
 * Holds a record's attribute values and foreign keys in vectors indexed by its entity description,
 * with parallel flags for what changed. Setters store the value, raise the flag and go through
 * markChanged, which tells the context the first time a clean record changes. A relationship is
 * stored only on its foreign-key side; the inverse side asks the context which records point here,
 * and is changed by setting their keys. Key paths are evaluated in memory with the results SQL
 * would give, so predicates agree with store queries.
 */
#include "platform/Plinth/ManagedObject.h"

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

namespace Plinth {

#ifdef NDEBUG
std::atomic<bool> gExecutorChecks{false};
#else
std::atomic<bool> gExecutorChecks{true};
#endif

void setExecutorChecksEnabled(bool on) { gExecutorChecks.store(on); }

// A record in no context belongs to no executor and passes.
void ManagedObject::checkExecutor() const {
    if (context_ && !context_->isOnContextQueue())
        mornex::fatal("The record " + id_.uriRepresentation() + " was used off the executor of its context " +
                      context_->name());
}

namespace {
// Ends in fatal for an unknown name, so callers can use the result as an index without checking
// it.
int requireAttribute(const EntityDescription& e, const std::string& key) {
    int i = e.attributeIndex(key);
    if (i < 0) mornex::fatal("Unknown attribute " + e.name + "." + key);
    return i;
}

const RelationshipDescription& requireRelationship(const EntityDescription& e, const std::string& name) {
    const auto* r = e.relationship(name);
    if (!r) mornex::fatal("Unknown relationship " + e.name + "." + name);
    return *r;
}
} // namespace

// The factory supplies the record class, with plain ManagedObject as the fallback. The record
// keeps a pointer to the entity description, which must outlive it.
std::shared_ptr<ManagedObject> ManagedObject::makeTransient(const EntityDescription& entity) {
    std::shared_ptr<ManagedObject> o = entity.factory ? entity.factory() : std::make_shared<ManagedObject>();
    o->entity_ = &entity;
    o->values_.reserve(entity.attributes.size());
    for (const auto& a : entity.attributes) o->values_.push_back(a.defaultValue);
    o->foreignKeys_.assign(entity.foreignKeyRelationships().size(), ObjectID());
    // Starting flags are zero, so defaults do not count as values that were set.
    o->changedValues_.assign(entity.attributes.size(), 0);
    o->changedKeys_.assign(entity.foreignKeyRelationships().size(), 0);
    return o;
}

// The reference points into values_: a later setter on the same key changes what it shows, so copy
// the value if the old one is needed.
const Value& ManagedObject::value(const std::string& key) const {
    requireExecutor();
    return values_[static_cast<std::size_t>(requireAttribute(*entity_, key))];
}

void ManagedObject::setValue(const std::string& key, Value v) { setValueAt(requireAttribute(*entity_, key), std::move(v)); }

// The index is not range-checked; it must come from the entity's own attribute list.
void ManagedObject::setValueAt(int attributeIndex, Value v) {
    requireExecutor();
    auto i = static_cast<std::size_t>(attributeIndex);
    // An inserted object remembers every field it was given, even one equal to the default:
    // those are the fields an overwrite merge writes into an existing row.
    if (values_[i] == v) {
        if (state_ == State::Inserted) changedValues_[i] = 1;
        return;
    }
    values_[i] = std::move(v);
    changedValues_[i] = 1;
    markChanged();
}

// Only a clean record in a context becomes Updated, so the context is notified once rather than on
// each setter. Inserted and Deleted records keep their state, and the hook runs in either case.
void ManagedObject::markChanged() {
    if (state_ == State::Clean && context_) {
        state_ = State::Updated;
        context_->noteUpdated(*this);
    }
    objectDidChange();
}

bool ManagedObject::boolValue(const std::string& key, bool fallback) const {
    const Value& v = value(key);
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
    return fallback;
}

// A double loses its fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t ManagedObject::intValue(const std::string& key, std::int64_t fallback) const {
    const Value& v = value(key);
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return fallback;
}

// Integers convert, but a Boolean gives the fallback, unlike in intValue.
double ManagedObject::doubleValue(const std::string& key, double fallback) const {
    const Value& v = value(key);
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return fallback;
}

std::optional<std::string> ManagedObject::stringValue(const std::string& key) const {
    const Value& v = value(key);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

std::optional<Date> ManagedObject::dateValue(const std::string& key) const {
    const Value& v = value(key);
    if (auto d = std::get_if<Date>(&v)) return *d;
    if (auto s = std::get_if<double>(&v)) return Date{*s};
    return std::nullopt;
}

// The foreign-key side answers from the stored key. An inverse to-one has no key here, so the
// record pointing back must be found; an unknown name also takes that path and ends in toOne's
// fatal.
ObjectID ManagedObject::toOneID(const std::string& relationship) const {
    requireExecutor();
    int fk = entity_->foreignKeyIndex(relationship);
    if (fk >= 0) return foreignKeys_[static_cast<std::size_t>(fk)];
    auto o = toOne(relationship);
    return o ? o->objectID() : ObjectID();
}

std::shared_ptr<ManagedObject> ManagedObject::toOne(const std::string& relationship) const {
    requireExecutor();
    const auto& r = requireRelationship(*entity_, relationship);
    if (r.toMany) mornex::fatal("Relationship " + entity_->name + "." + relationship + " is to-many");
    if (!context_) return nullptr;
    if (r.isForeignKey()) {
        const ObjectID& id = foreignKeys_[static_cast<std::size_t>(entity_->foreignKeyIndex(relationship))];
        if (id.isNull()) return nullptr;
        // A temporary id has no stored row, so it is looked up only among the objects the context
        // has registered.
        return id.isTemporaryID() ? context_->registeredObject(id) : context_->object(id);
    }
    // An inverse to-one is read like a to-many; if several records point here, the first is the
    // answer.
    auto all = toMany(relationship);
    return all.empty() ? nullptr : all.front();
}

// On the foreign-key side this stores the destination's id. On the inverse side it calls itself on
// the other records, whose side holds the key, so the recursion is one level deep.
void ManagedObject::setToOne(const std::string& relationship, const std::shared_ptr<ManagedObject>& destination) {
    requireExecutor();
    const auto& r = requireRelationship(*entity_, relationship);
    if (r.toMany) mornex::fatal("Relationship " + entity_->name + "." + relationship + " is to-many");
    if (destination && destination->entity().name != r.destinationEntity)
        mornex::fatal("Relationship " + entity_->name + "." + relationship + " given a " + destination->entity().name);
    // Only the id is stored, and a temporary id cannot be found from another context. A saved
    // object of another context is accepted.
    if (destination && context_ && destination->context_ && destination->context_ != context_ &&
        destination->objectID().isTemporaryID())
        mornex::fatal("Relationship " + entity_->name + "." + relationship +
                      " given an unsaved object of another context");
    if (r.isForeignKey()) {
        auto fk = static_cast<std::size_t>(entity_->foreignKeyIndex(relationship));
        ObjectID id = destination ? destination->objectID() : ObjectID();
        if (foreignKeys_[fk] == id) {
            // An inserted record remembers a key it was given even when it is equal, as setValueAt
            // does for attributes.
            if (state_ == State::Inserted) changedKeys_[fk] = 1;
            return;
        }
        foreignKeys_[fk] = id;
        changedKeys_[fk] = 1;
        markChanged();
        if (context_ && !id.isNull()) context_->notePendingKey(*this, id);
        return;
    }
    auto self = std::const_pointer_cast<ManagedObject>(shared_from_this());
    // Old holders are released before the new one is set, so that two records do not claim this
    // one. Changing from X to Y clears X's key, then points Y here; if Y already pointed here it
    // is left alone. A null destination only clears.
    for (auto& current : toMany(relationship))
        if (current != destination) current->setToOne(r.inverseName, nullptr);
    if (destination) destination->setToOne(r.inverseName, self);
}

// Refuses only the foreign-key side, since toOne and setToOne also use it for an inverse to-one. A
// record in no context gives an empty list.
std::vector<std::shared_ptr<ManagedObject>> ManagedObject::toMany(const std::string& relationship) const {
    requireExecutor();
    const auto& r = requireRelationship(*entity_, relationship);
    if (r.isForeignKey()) mornex::fatal("Relationship " + entity_->name + "." + relationship + " is a to-one");
    if (!context_) return {};
    return context_->inverseObjects(*this, r);
}

// The object's key holds a single id, so adding it here also takes it away from its previous
// owner. A null object is ignored.
void ManagedObject::addToMany(const std::string& relationship, const std::shared_ptr<ManagedObject>& object) {
    const auto& r = requireRelationship(*entity_, relationship);
    if (r.isForeignKey() || !object) return;
    object->setToOne(r.inverseName, std::const_pointer_cast<ManagedObject>(shared_from_this()));
}

void ManagedObject::removeFromMany(const std::string& relationship, const std::shared_ptr<ManagedObject>& object) {
    const auto& r = requireRelationship(*entity_, relationship);
    if (r.isForeignKey() || !object) return;
    // An object that has since moved to another record keeps its new owner.
    if (object->toOneID(r.inverseName) == id_) object->setToOne(r.inverseName, nullptr);
}

// No value means the name is not a to-many relationship; an empty vector means it is one without
// records.
std::optional<std::vector<std::shared_ptr<const KeyValueSource>>>
ManagedObject::relatedSources(const std::string& relationship) const {
    const auto* r = entity_->relationship(relationship);
    if (!r || !r->toMany) return std::nullopt;
    std::vector<std::shared_ptr<const KeyValueSource>> out;
    for (auto& o : toMany(relationship)) out.push_back(std::move(o));
    return out;
}

namespace {

// A flag the store derives from other tables, as SQL reads it for the object's stored row: the
// same answer the store's queries give.
Value storedDerivedFlag(const ManagedObject& object, Connection& connection, const std::string& expression) {
    // A record without a stored row has nothing to evaluate. For a saved one the answer reflects
    // that row, not changes still in memory.
    const ObjectID& id = object.objectID();
    if (id.isNull() || id.isTemporaryID()) return {};
    // The expression is inserted as SQL and may refer to the row through the alias t0; the row id
    // is bound as a parameter.
    const std::string sql = "SELECT (" + expression + ") FROM " + quoteIdentifier(object.entity().tableName) + " t0 WHERE t0." +
                            kPrimaryKeyColumn + " = ?";
    // A store that fails here has its failure noted by the connection; the flag is then unknown.
    try {
        auto s = connection.prepare(sql);
        connection.bind(s, 1, Value(id.rowID()));
        if (!connection.step(s)) return {};
        // SQLite reads a NULL result as 0 here, so it becomes false.
        return sqlite3_column_int(s, 0) != 0;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

// Walks the path one part at a time, and the last part gives the value. For "metadata.isRead" the
// first dot is at 8, so toOne follows "metadata", start becomes 9 and "isRead" is read on the
// record reached. Unknown names and to-many steps give NULL rather than fatal.
Value ManagedObject::valueForKeyPath(const std::string& keyPath) const {
    requireExecutor();
    const ManagedObject* object = this;
    // Keeps the current record alive while object points to it.
    std::shared_ptr<ManagedObject> hold;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = keyPath.find('.', start);
        std::string part = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const EntityDescription& e = *object->entity_;
        if (dot == std::string::npos) {
            // An unsaved record has no row id yet, so "self" reads as NULL.
            if (part == "self") return object->id_.isTemporaryID() ? Value() : Value(object->id_.rowID());
            int a = e.attributeIndex(part);
            // Attributes are tried first, then derived flags, then relationships, so an attribute
            // wins when a name is shared.
            if (a >= 0) return object->values_[static_cast<std::size_t>(a)];
            if (auto derived = e.derivedFlags.find(part); derived != e.derivedFlags.end())
                return object->context_ ? storedDerivedFlag(*object, object->context_->conn(), derived->second) : Value();
            const auto* r = e.relationship(part);
            if (!r || r->toMany) return {};
            ObjectID id = object->toOneID(part);
            if (id.isNull() || id.isTemporaryID()) return {};
            return id.rowID();
        }
        const auto* r = e.relationship(part);
        if (!r || r->toMany) return {};
        auto next = object->toOne(part);
        if (!next) {
            // Same reading as SQL: a Boolean across a missing row is false, anything else NULL.
            if (!object->context_) return {};
            // With no record to follow, the rest of the path is checked against the entity
            // descriptions to learn the type of its last part. If metadata is missing,
            // "metadata.isRead" gives false when isRead is a Boolean attribute, while a text
            // attribute gives NULL.
            const EntityDescription* cursor = object->context_->model().entity(r->destinationEntity);
            std::size_t from = dot + 1;
            while (cursor) {
                std::size_t nextDot = keyPath.find('.', from);
                std::string name = keyPath.substr(from, nextDot == std::string::npos ? std::string::npos : nextDot - from);
                if (nextDot == std::string::npos) {
                    const auto* attr = cursor->attribute(name);
                    return attr && attr->type == AttributeType::Bool ? Value(false) : Value();
                }
                const auto* step = cursor->relationship(name);
                if (!step || step->toMany) return {};
                cursor = object->context_->model().entity(step->destinationEntity);
                from = nextDot + 1;
            }
            return {};
        }
        // The previous record is released only now, after toOne has finished with it, and object
        // is redirected at once.
        hold = std::move(next);
        object = hold.get();
        start = dot + 1;
    }
}

} // namespace Plinth
