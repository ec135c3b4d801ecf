#pragma once

#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/ObjectID.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace Plinth {

// A shared cache of value objects by the object id of their record. Thread-safe.
template <class V>
class ValueCache {
public:
    explicit ValueCache(std::size_t capacity = 20000) : capacity_(capacity) {}

    std::shared_ptr<V> get(const ObjectID& id) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : it->second;
    }
    void put(const ObjectID& id, std::shared_ptr<V> value) {
        std::lock_guard lock(mutex_);
        // A full cache starts over rather than growing without bound.
        if (map_.size() >= capacity_ && !map_.count(id)) map_.clear();
        map_[id] = std::move(value);
    }
    void remove(const ObjectID& id) {
        std::lock_guard lock(mutex_);
        map_.erase(id);
    }
    void removeAll() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<ObjectID, std::shared_ptr<V>> map_;
    std::size_t capacity_;
};

// Base of the value classes: plain copies of records that views and sheets hold, mapped
// back to their record through the object id they were made from.
class HVManagedObject {
public:
    virtual ~HVManagedObject() = default;

    // Null for a value that was never made from a stored record.
    const ObjectID& sourceObjectID() const { return sourceID_; }
    bool hasSourceObject() const { return !sourceID_.isNull(); }

    // The record this value was made from, as seen in `context`; null when there is none.
    // Call on the context's executor.
    std::shared_ptr<ManagedObject> getSourceObject(ManagedObjectContext& context) const {
        if (sourceID_.isNull()) return nullptr;
        return context.object(sourceID_);
    }

    // The value of `record`: the cached one (refreshed from the record) when `cache` holds
    // it, else a new one (added to the cache when the record is saved). V provides
    // `void load(const R&)`. Call on the record's context's executor.
    template <class V, class R>
    static std::shared_ptr<V> object(const std::shared_ptr<R>& record, ValueCache<V>* cache) {
        if (!record) return nullptr;
        const ObjectID& id = record->objectID();
        bool cacheable = cache && !id.isNull() && !id.isTemporaryID();
        std::shared_ptr<V> value = cacheable ? cache->get(id) : nullptr;
        if (!value) {
            value = std::make_shared<V>();
            if (cacheable) cache->put(id, value);
        }
        value->load(*record);
        return value;
    }

protected:
    ObjectID sourceID_;
};

} // namespace Plinth
