/*
 * Gives the data model its run-time form and its SQL. The Model constructor takes over the entity
 * descriptions, fills their name-to-index maps and then checks how they refer to each other; the
 * lookups by name depend on those maps, so they find nothing before that. createTableSQL turns a
 * finished description into its table and indexes, asking the Model for the entities it refers to.
 * Declarations that do not fit together are reported through mornex::fatal, while SQL errors are
 * thrown. Object identifiers, which point at an entity description, get their text form and order
 * here too.
 */
#include "platform/Plinth/Entity.h"

#include <atomic>

#include <sqlite3.h>

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

int EntityDescription::attributeIndex(const std::string& attributeName) const {
    auto it = attributeIndex_.find(attributeName);
    return it == attributeIndex_.end() ? -1 : it->second;
}

// The pointer leads into the description's own vector, so it holds as long as that vector is left
// unchanged.
const AttributeDescription* EntityDescription::attribute(const std::string& attributeName) const {
    int i = attributeIndex(attributeName);
    return i < 0 ? nullptr : &attributes[static_cast<std::size_t>(i)];
}

int EntityDescription::relationshipIndex(const std::string& relationshipName) const {
    auto it = relationshipIndex_.find(relationshipName);
    return it == relationshipIndex_.end() ? -1 : it->second;
}

const RelationshipDescription* EntityDescription::relationship(const std::string& relationshipName) const {
    int i = relationshipIndex(relationshipName);
    return i < 0 ? nullptr : &relationships[static_cast<std::size_t>(i)];
}

// Counts positions among foreign keys alone. With a to-many relationship followed by two to-one
// ones, the last is relationship 2 but foreign key 1. A to-many relationship gives -1, just like
// an unknown name.
int EntityDescription::foreignKeyIndex(const std::string& relationshipName) const {
    int i = relationshipIndex(relationshipName);
    return i < 0 ? -1 : foreignKeyIndexOf_[static_cast<std::size_t>(i)];
}

namespace {
// Has to agree with readColumn, which reads Bool from an integer and Date from a floating-point
// number.
const char* sqlType(AttributeType t) {
    switch (t) {
    case AttributeType::Bool:
    case AttributeType::Int64: return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date: return "REAL";
    case AttributeType::String: return "TEXT";
    case AttributeType::Binary: return "BLOB";
    }
    return "";
}

// Writes a value as SQL text, for DEFAULT clauses, which cannot take bound parameters. Quotes
// inside strings are doubled: it's becomes 'it''s'.
std::string literal(const Value& v) {
    if (std::holds_alternative<bool>(v)) return std::get<bool>(v) ? "1" : "0";
    if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
    if (std::holds_alternative<double>(v)) return std::to_string(std::get<double>(v));
    if (std::holds_alternative<Date>(v)) return std::to_string(std::get<Date>(v).secondsSince1970);
    if (std::holds_alternative<std::string>(v)) {
        std::string out = "'";
        for (char c : std::get<std::string>(v)) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return out + "'";
    }
    return "NULL";
}
} // namespace

// A row counts as a member when the member table holds a row with the same primary key. The
// unqualified key column belongs to the member table, the inner scope, while the alias names the
// outer row. The alias goes in unquoted, so it must be a plain identifier.
std::string AttributeDescription::membershipExpression(const std::string& alias) const {
    return std::string(whenMember ? "" : "NOT ") + "EXISTS (SELECT 1 FROM " + quoteIdentifier(memberTable) + " WHERE " +
           kPrimaryKeyColumn + " = " + alias + "." + kPrimaryKeyColumn + ")";
}

// The table comes first in the result and its indexes after it, so the statements have to run in
// order. AUTOINCREMENT keeps SQLite from giving the key of a deleted row to a new one.
std::vector<std::string> EntityDescription::createTableSQL(const Model& model) const {
    std::vector<std::string> out;
    std::string sql = "CREATE TABLE " + quoteIdentifier(tableName) + " (" + kPrimaryKeyColumn +
                      " INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& a : attributes) {
        // Membership is worked out from another table by membershipExpression, so it has no column
        // here.
        if (a.isMembership()) continue;
        sql += ", " + quoteIdentifier(a.columnName()) + " " + sqlType(a.type);
        if (!isNull(a.defaultValue)) sql += " DEFAULT " + literal(a.defaultValue);
    }
    for (const auto& r : relationships) {
        if (!r.isForeignKey()) continue;
        const EntityDescription& dest = model.entityNamed(r.destinationEntity);
        // The destination's inverse decides what deleting the destination does to this row.
        std::string action = "SET NULL";
        // If a to-many relationship of the destination names this one as its inverse and its rule
        // is Cascade, deleting the destination row deletes this row as well. Any other rule, or no
        // matching inverse, just clears the column.
        for (const auto& inv : dest.relationships)
            if (!inv.isForeignKey() && inv.destinationEntity == name && inv.inverseName == r.name)
                action = inv.deleteRule == DeleteRule::Cascade ? "CASCADE" : "SET NULL";
        // Deferred constraints are checked at commit, so within a transaction a row may be written
        // before the row it refers to.
        sql += ", " + quoteIdentifier(r.foreignKeyColumn) + " INTEGER REFERENCES " + quoteIdentifier(dest.tableName) +
               "(" + kPrimaryKeyColumn + ") ON DELETE " + action + " DEFERRABLE INITIALLY DEFERRED";
    }
    sql += ")";
    out.push_back(sql);
    // SQLite treats nulls as distinct in a unique index, so several rows may lack the key.
    if (!uniqueKey.empty()) {
        const auto* a = attribute(uniqueKey);
        if (!a) mornex::fatal("Unique key " + uniqueKey + " is not an attribute of " + name);
        out.push_back("CREATE UNIQUE INDEX " + quoteIdentifier(tableName + "_" + a->columnName() + "_unique") + " ON " +
                      quoteIdentifier(tableName) + "(" + quoteIdentifier(a->columnName()) + ")");
    }
    // SQLite does not index foreign key columns by itself. Without these, each delete of a
    // destination row would scan this whole table for references.
    for (const auto& r : relationships) {
        if (!r.isForeignKey()) continue;
        out.push_back("CREATE INDEX " + quoteIdentifier(tableName + "_" + r.foreignKeyColumn) + " ON " +
                      quoteIdentifier(tableName) + "(" + quoteIdentifier(r.foreignKeyColumn) + ")");
    }
    return out;
}

// The text may hold several statements; they run in order up to the first that fails, and this
// function does not undo the earlier ones.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed. SQLite may leave it null, and then the
        // connection's own error text is used.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        noteStoreFailure(db, sqlite3_extended_errcode(db), "running " + sql);
        throw mornex::makeError("The store could not run a statement: " + text, sqlite3_errcode(db));
    }
}

Model::Model(std::vector<EntityDescription> entities, std::vector<MigrationStep> migrationSteps)
    : steps_(std::move(migrationSteps)) {
    for (auto& e : entities) {
        // Each entity gets its own heap object, so the pointers in byName_ stay valid while
        // entities_ grows.
        auto entity = std::make_unique<EntityDescription>(std::move(e));
        if (entity->tableName.empty()) entity->tableName = entity->name;
        // A description passed in may be a copy that already carries indexes, so they are rebuilt
        // from nothing.
        entity->attributeIndex_.clear();
        entity->relationshipIndex_.clear();
        entity->foreignKeys_.clear();
        entity->foreignKeyIndexOf_.assign(entity->relationships.size(), -1);
        for (std::size_t i = 0; i < entity->attributes.size(); ++i)
            entity->attributeIndex_[entity->attributes[i].name] = static_cast<int>(i);
        for (std::size_t i = 0; i < entity->relationships.size(); ++i) {
            entity->relationshipIndex_[entity->relationships[i].name] = static_cast<int>(i);
            if (entity->relationships[i].isForeignKey()) {
                // The size before the push is the position the new key will take: the first
                // foreign key gets 0, the next 1.
                entity->foreignKeyIndexOf_[i] = static_cast<int>(entity->foreignKeys_.size());
                entity->foreignKeys_.push_back(static_cast<int>(i));
            }
        }
        entity->uniqueKeyIndex_ = entity->uniqueKey.empty() ? -1 : entity->attributeIndex(entity->uniqueKey);
        byName_[entity->name] = entity.get();
        entities_.push_back(std::move(entity));
    }
    // A second pass, because a relationship may name an entity that comes later in the list; by
    // now they are all registered.
    for (const auto& e : entities_) {
        if (!e->uniqueKey.empty() && e->uniqueKeyIndex_ < 0)
            mornex::fatal("Unique key " + e->uniqueKey + " is not an attribute of " + e->name);
        for (const auto& r : e->relationships) {
            const EntityDescription* dest = entity(r.destinationEntity);
            if (!dest) mornex::fatal("Relationship " + e->name + "." + r.name + " names an unknown entity");
            if (!r.isForeignKey()) {
                const auto* inverse = dest->relationship(r.inverseName);
                // The link is stored only in the foreign key column on the other side, so a
                // to-many relationship needs a to-one inverse that points back to this entity.
                if (!inverse || !inverse->isForeignKey() || inverse->destinationEntity != e->name)
                    mornex::fatal("Relationship " + e->name + "." + r.name + " has no to-one inverse");
            }
        }
    }
}

const EntityDescription* Model::entity(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

const EntityDescription& Model::entityNamed(const std::string& name) const {
    const auto* e = entity(name);
    if (!e) mornex::fatal("Unknown entity " + name);
    return *e;
}

// ---- ObjectID ----

ObjectID ObjectID::makeTemporary(const EntityDescription* entity) {
    // One counter serves all entities and threads, so temporary keys are unique within a run,
    // starting at 1. They begin again in the next run.
    static std::atomic<std::int64_t> counter{0};
    return ObjectID(entity, ++counter, true);
}

const std::string& ObjectID::entityName() const {
    // Static, so that a reference can be returned even for an identifier without an entity.
    static const std::string empty;
    return entity_ ? entity_->name : empty;
}

std::string ObjectID::uriRepresentation() const {
    if (!entity_) return {};
    return "x-mornex://" + entity_->name + "/" + (temporary_ ? "t" : "p") + std::to_string(key_);
}

// Orders by entity name, then permanent before temporary, then by number: p9 comes before p10, and
// both before t1. An identifier without an entity has an empty name and sorts ahead of named ones.
bool ObjectID::operator<(const ObjectID& o) const {
    if (entityName() != o.entityName()) return entityName() < o.entityName();
    if (temporary_ != o.temporary_) return !temporary_;
    return key_ < o.key_;
}

} // namespace Plinth
