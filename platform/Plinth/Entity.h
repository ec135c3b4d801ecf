#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Plinth/value/Value.h"

struct sqlite3;

namespace Plinth {

class ManagedObject;

// Column name of every entity table's primary key (the row id of object ids).
inline constexpr const char* kPrimaryKeyColumn = "Z_PK";

enum class AttributeType { Bool, Int64, Double, String, Date, Binary };

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    bool optional = true;
    // Value of a newly inserted object; NULL when unset.
    Value defaultValue;
    // Column in the entity's table; empty means the attribute's name.
    std::string column;
    // Set for a Bool kept as membership of another table instead of a column: the value is
    // `whenMember` exactly when `memberTable` holds a row with the object's row id. Saves add
    // or remove that row (the table's triggers fill its other columns).
    // Lets a flag that flips for thousands of rows at once rewrite only a small table.
    std::string memberTable;
    bool whenMember = true;

    const std::string& columnName() const { return column.empty() ? name : column; }
    bool isMembership() const { return !memberTable.empty(); }
    // SQL of the value for the row `alias`.
    std::string membershipExpression(const std::string& alias) const;
};

// What deleting an object does to the objects reached through one of its relationships.
//  - to-one (foreign-key side): Nullify leaves the destination alone, Cascade deletes it.
//  - inverse (to-many or inverse to-one): Nullify clears their foreign key, Cascade deletes them.
enum class DeleteRule { Nullify, Cascade };

// A relationship is either stored here as a foreign key (a to-one: `foreignKeyColumn` set)
// or is the inverse of the destination's to-one (`inverseName` set, `foreignKeyColumn` empty),
// read through the destination's foreign key; an inverse is to-many or to-one.
struct RelationshipDescription {
    std::string name;
    std::string destinationEntity;
    std::string foreignKeyColumn;
    std::string inverseName;
    bool toMany = false;
    DeleteRule deleteRule = DeleteRule::Nullify;

    bool isForeignKey() const { return !foreignKeyColumn.empty(); }
};

// One entity: its table, attributes, relationships, optional unique key and the record
// class that fetches make.
class EntityDescription {
public:
    std::string name;
    std::string tableName;
    std::vector<AttributeDescription> attributes;
    std::vector<RelationshipDescription> relationships;
    // Attribute whose value is unique among stored rows; inserting an object with an existing
    // key merges into the stored row on save (see ManagedObjectContext::MergePolicy). Empty: none.
    std::string uniqueKey;
    // Makes an empty record of the entity's class; null makes a plain ManagedObject.
    std::function<std::shared_ptr<ManagedObject>()> factory;
    // Key paths across a to-one relationship whose value the store also keeps in a column of
    // this entity, kept in step by the schema's triggers (a missing row reads as the column's
    // default). SQL reads the column instead of joining, so indexes on it serve the query.
    std::unordered_map<std::string, std::string> keyPathColumns;
    // Boolean key paths the store answers from other tables, as SQL over this entity's row
    // "t0" (written by the model, never from input). SQL only: a record in memory has no
    // value for them, so an in-memory evaluation reads them as absent.
    std::unordered_map<std::string, std::string> derivedFlags;

    // Look-ups (valid once the entity belongs to a Model). -1 / null when unknown.
    int attributeIndex(const std::string& attributeName) const;
    const AttributeDescription* attribute(const std::string& attributeName) const;
    const RelationshipDescription* relationship(const std::string& relationshipName) const;
    int relationshipIndex(const std::string& relationshipName) const;
    // Index among the foreign-key (to-one) relationships only, -1 when not one.
    int foreignKeyIndex(const std::string& relationshipName) const;
    const std::vector<int>& foreignKeyRelationships() const { return foreignKeys_; }
    int uniqueKeyIndex() const { return uniqueKeyIndex_; }

    // "CREATE TABLE ..." for this entity: Z_PK INTEGER PRIMARY KEY, one column per attribute,
    // one per foreign key (REFERENCES the destination with the action of its inverse's delete
    // rule, deferred), a UNIQUE index on the unique key and an index per foreign key.
    // For migration steps; `model` resolves destination tables.
    std::vector<std::string> createTableSQL(const class Model& model) const;

private:
    friend class Model;
    std::unordered_map<std::string, int> attributeIndex_;
    std::unordered_map<std::string, int> relationshipIndex_;
    std::vector<int> foreignKeys_;          // relationship indexes of the to-ones
    std::vector<int> foreignKeyIndexOf_;    // relationship index -> foreign-key index or -1
    int uniqueKeyIndex_ = -1;
};

// One migration step: brings the schema from version N to N + 1 inside a transaction the
// store opens for it. Throw MornexError (or let `exec` throw) to fail the step.
using MigrationStep = std::function<void(sqlite3* db)>;

// Runs SQL text (one or more statements, no parameters) and throws MornexError on failure.
void exec(sqlite3* db, const std::string& sql);

// The entity descriptions plus the ordered migration steps. The schema version is the number
// of steps; `PRAGMA user_version` records how many have been applied.
class Model {
public:
    Model(std::vector<EntityDescription> entities, std::vector<MigrationStep> migrationSteps);

    const EntityDescription* entity(const std::string& name) const;
    const EntityDescription& entityNamed(const std::string& name) const;  // fatal when unknown
    const std::vector<std::unique_ptr<EntityDescription>>& entities() const { return entities_; }
    const std::vector<MigrationStep>& migrationSteps() const { return steps_; }
    int schemaVersion() const { return static_cast<int>(steps_.size()); }

private:
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::unordered_map<std::string, const EntityDescription*> byName_;
    std::vector<MigrationStep> steps_;
};

} // namespace Plinth
