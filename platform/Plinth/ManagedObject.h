#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/value/Value.h"
#include "platform/Plinth/predicate/Predicate.h"

namespace Plinth {

class ManagedObjectContext;

// Records are used on their context's executor only. Debug builds check it in the accessors
// and end the program with a message naming the record when it is not; tests may switch the
// check on in other builds.
void setExecutorChecksEnabled(bool on);
extern std::atomic<bool> gExecutorChecks;

// A record living in one context. Record classes derive from it, declare
// `static std::string entityName()` and give typed accessors over value()/setValue() and the
// relationship accessors. Use an object only on its context's executor.
//
// Setters mark the object updated in its context (a no-op when the value does not change).
// Relationships resolve through the owning context.
class ManagedObject : public std::enable_shared_from_this<ManagedObject>, public KeyValueSource, public ToManySource {
public:
    ManagedObject() = default;
    ~ManagedObject() override = default;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    // An object of `entity` in no context, never saved: default values, no relationships, a
    // null id. For records materialised from a value another row stores encoded.
    static std::shared_ptr<ManagedObject> makeTransient(const EntityDescription& entity);

    const ObjectID& objectID() const { return id_; }
    const EntityDescription& entity() const { return *entity_; }
    // Null once the object was deleted from the store, or its context reset or destroyed.
    ManagedObjectContext* managedObjectContext() const { return context_; }

    bool isInserted() const { return state_ == State::Inserted; }
    bool isUpdated() const { return state_ == State::Updated; }
    bool isDeleted() const { return state_ == State::Deleted; }
    bool hasChanges() const { return state_ != State::Clean; }

    // Attributes. Unknown names are a programming error (fatal).
    const Value& value(const std::string& key) const;
    void setValue(const std::string& key, Value v);
    const Value& valueAt(int attributeIndex) const {
        requireExecutor();
        return values_[static_cast<std::size_t>(attributeIndex)];
    }
    void setValueAt(int attributeIndex, Value v);

    // Typed readers (NULL or another type gives the fallback).
    bool boolValue(const std::string& key, bool fallback = false) const;
    std::int64_t intValue(const std::string& key, std::int64_t fallback = 0) const;
    double doubleValue(const std::string& key, double fallback = 0) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<Date> dateValue(const std::string& key) const;

    // To-one relationships (foreign-key side or inverse to-one). Null when none.
    std::shared_ptr<ManagedObject> toOne(const std::string& relationship) const;
    template <class T>
    std::shared_ptr<T> toOneAs(const std::string& relationship) const {
        return std::dynamic_pointer_cast<T>(toOne(relationship));
    }
    // Sets a to-one; on an inverse to-one the destination's foreign key is set (and the
    // previous destination's cleared).
    void setToOne(const std::string& relationship, const std::shared_ptr<ManagedObject>& destination);
    // Object id the foreign key of a to-one holds (null when none), without loading it.
    ObjectID toOneID(const std::string& relationship) const;

    // To-many relationships (inverse of the destination's to-one), store order by row id,
    // including this context's unsaved changes.
    std::vector<std::shared_ptr<ManagedObject>> toMany(const std::string& relationship) const;
    template <class T>
    std::vector<std::shared_ptr<T>> toManyAs(const std::string& relationship) const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : toMany(relationship))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    void addToMany(const std::string& relationship, const std::shared_ptr<ManagedObject>& object);
    void removeFromMany(const std::string& relationship, const std::shared_ptr<ManagedObject>& object);

    // Key-value access for predicates and dictionaries: "title", "metadata.isRead", "self".
    // A missing to-one along the path reads as NULL.
    Value valueForKeyPath(const std::string& keyPath) const override;
    // The records of a to-many relationship, for ANY/ALL and collection operators.
    std::optional<std::vector<std::shared_ptr<const KeyValueSource>>>
    relatedSources(const std::string& relationship) const override;

    // Hooks for record classes.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    // After a setter changed a value or relationship, and after a refresh, merge or fetch gave
    // the live object different stored values (so observers can update).
    virtual void objectDidChange() {}

private:
    friend class ManagedObjectContext;
    friend struct ObjectAccess;
    enum class State { Clean, Inserted, Updated, Deleted };

    void markChanged();
    void requireExecutor() const {
        if (gExecutorChecks.load(std::memory_order_relaxed)) checkExecutor();
    }
    void checkExecutor() const;

    const EntityDescription* entity_ = nullptr;
    ManagedObjectContext* context_ = nullptr;
    ObjectID id_;
    State state_ = State::Clean;
    std::vector<Value> values_;
    std::vector<ObjectID> foreignKeys_;       // by foreign-key index
    std::vector<std::uint8_t> changedValues_;  // attribute index -> changed since last save
    std::vector<std::uint8_t> changedKeys_;    // foreign-key index -> changed since last save
};

} // namespace Plinth
