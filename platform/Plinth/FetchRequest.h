#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/value/Value.h"
#include "platform/Plinth/predicate/Predicate.h"

namespace Plinth {

// Sort by a key path: an attribute of the entity or of a to-one destination ("feed.title").
struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

enum class FetchResultType { managedObject, managedObjectID, dictionary, count };

// A dictionary result: property name -> value (to-one properties give the row id, NULL if none).
using Dictionary = std::map<std::string, Value>;

// What to fetch. The default predicate is TRUEPREDICATE. A predicate that does not parse, or
// names a key the entity does not describe, matches nothing.
class FetchRequestBase {
public:
    explicit FetchRequestBase(std::string entityName) : entityName(std::move(entityName)) {}

    std::string entityName;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    std::size_t fetchLimit = 0;      // 0: no limit
    std::size_t fetchOffset = 0;
    std::size_t fetchBatchSize = 0;  // a hint; results are always complete
    FetchResultType resultType = FetchResultType::managedObject;
    // Dictionary results: attribute names (or to-one key paths); empty = every attribute.
    std::vector<std::string> propertiesToFetch;
    // Object fetches also see this context's unsaved changes of the entity: inserts, deletes,
    // and updated objects judged by their current values. Counts see inserts and deletes.
    bool includesPendingChanges = true;
    bool returnsObjectsAsFaults = true;  // accepted for callers; rows are always loaded whole

    void setPredicate(Predicate p) { predicate = std::move(p); }
    void setPredicate(std::string_view format, const std::vector<PredicateArgument>& args = {}) {
        predicate = Predicate::parse(format, args);
    }
};

// A fetch request of record class T (T declares `static std::string entityName()`).
template <class T>
class FetchRequest : public FetchRequestBase {
public:
    FetchRequest() : FetchRequestBase(T::entityName()) {}
    explicit FetchRequest(std::string entityName) : FetchRequestBase(std::move(entityName)) {}
};

// Sets property values on every row of an entity that matches (predicate and/or object ids)
// in one SQL statement, bypassing contexts. Merge the affected ids into contexts with
// ManagedObjectContext::mergeChanges.
class BatchUpdateRequest {
public:
    enum class ResultType { statusOnly, updatedObjectsCount, updatedObjectIDs };

    explicit BatchUpdateRequest(std::string entityName) : entityName(std::move(entityName)) {}

    std::string entityName;
    Predicate predicate;                  // TRUEPREDICATE by default
    std::optional<std::vector<ObjectID>> objectIDs;  // when set, only these rows (AND predicate)
    std::map<std::string, Value> propertiesToUpdate;  // attribute name -> new value
    ResultType resultType = ResultType::statusOnly;
};

// Deletes every row of an entity that matches (predicate and/or object ids) in one SQL
// statement, bypassing contexts. Delete rules act through the schema's foreign keys.
class BatchDeleteRequest {
public:
    enum class ResultType { statusOnly, count, objectIDs };

    explicit BatchDeleteRequest(std::string entityName) : entityName(std::move(entityName)) {}
    explicit BatchDeleteRequest(std::vector<ObjectID> ids);  // entity taken from the ids

    std::string entityName;
    Predicate predicate;
    std::optional<std::vector<ObjectID>> objectIDs;
    ResultType resultType = ResultType::statusOnly;
};

// Result of a batch request: the rows affected (count always; ids when asked for).
struct BatchResult {
    std::int64_t count = 0;
    std::vector<ObjectID> objectIDs;
};

} // namespace Plinth
