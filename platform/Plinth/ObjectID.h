#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Plinth {

class EntityDescription;

// Identifies one record: its entity plus its row id. Objects inserted and not yet saved carry
// a temporary id (unique in the process) that becomes permanent on their first save.
// URI form: "x-mornex://<Entity>/p<row>" (permanent) or "x-mornex://<Entity>/t<n>".
// A default-constructed id is null.
class ObjectID {
public:
    ObjectID() = default;
    ObjectID(const EntityDescription* entity, std::int64_t key, bool temporary)
        : entity_(entity), key_(key), temporary_(temporary) {}

    static ObjectID makeTemporary(const EntityDescription* entity);

    bool isNull() const { return entity_ == nullptr; }
    explicit operator bool() const { return entity_ != nullptr; }
    bool isTemporaryID() const { return temporary_; }
    const EntityDescription* entity() const { return entity_; }
    const std::string& entityName() const;
    // The row id (Z_PK) of a permanent id; the temporary counter of a temporary one.
    std::int64_t rowID() const { return key_; }

    std::string uriRepresentation() const;

    bool operator==(const ObjectID& o) const {
        return entity_ == o.entity_ && key_ == o.key_ && temporary_ == o.temporary_;
    }
    bool operator!=(const ObjectID& o) const { return !(*this == o); }
    bool operator<(const ObjectID& o) const;

    std::size_t hash() const {
        return std::hash<const void*>()(entity_) ^ (std::hash<std::int64_t>()(key_) * 31u) ^ (temporary_ ? 0x9e37u : 0u);
    }

private:
    const EntityDescription* entity_ = nullptr;
    std::int64_t key_ = 0;
    bool temporary_ = false;
};

} // namespace Plinth

template <>
struct std::hash<Plinth::ObjectID> {
    std::size_t operator()(const Plinth::ObjectID& id) const noexcept { return id.hash(); }
};
