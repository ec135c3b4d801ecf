/*
 * Translates key paths into SQL over an entity's table, which the surrounding query must alias as
 * "t0". resolve returns an expression, its kind and the LEFT JOINs it depends on; resolveToMany
 * returns the table and foreign key through which a to-many is read. Nothing is executed here, and
 * a path that the model cannot answer gives nullopt.
 */
#include "platform/Plinth/KeyPathResolver.h"

#include "platform/Plinth/Connection.h"

namespace Plinth {

namespace {
// Binary shares the text kind. The return after the switch covers values outside the enumerators.
SqlColumn::Kind kindOf(AttributeType t) {
    switch (t) {
    case AttributeType::Bool: return SqlColumn::Kind::boolean;
    case AttributeType::Int64: return SqlColumn::Kind::integer;
    case AttributeType::Double: return SqlColumn::Kind::real;
    case AttributeType::Date: return SqlColumn::Kind::date;
    case AttributeType::String:
    case AttributeType::Binary: return SqlColumn::Kind::text;
    }
    return SqlColumn::Kind::text;
}
} // namespace

// Tries the whole path first, as "self", a derived flag or a copied column, since these need no
// join. Only then is it split at the dots and walked relationship by relationship.
std::optional<SqlColumn> KeyPathResolver::resolve(const std::string& entityName, const std::string& keyPath) const {
    const EntityDescription* entity = model_.entity(entityName);
    if (!entity || keyPath.empty()) return std::nullopt;
    SqlColumn column;
    if (keyPath == "self") {
        column.expression = std::string("t0.") + kPrimaryKeyColumn;
        column.kind = SqlColumn::Kind::integer;
        return column;
    }
    if (auto derived = entity->derivedFlags.find(keyPath); derived != entity->derivedFlags.end()) {
        // The parentheses keep operators inside the flag's SQL from binding to whatever the query
        // puts around it.
        column.expression = "(" + derived->second + ")";
        column.kind = SqlColumn::Kind::boolean;
        return column;
    }
    if (auto copy = entity->keyPathColumns.find(keyPath); copy != entity->keyPathColumns.end()) {
        // A membership attribute has no column to read, so such an entry falls through to the
        // ordinary walk.
        if (const auto* a = entity->attribute(copy->second); a && !a->isMembership()) {
            column.expression = "t0." + quoteIdentifier(a->columnName());
            column.kind = kindOf(a->type);
            return column;
        }
    }
    // `alias` is the table read at the current step, and aliasPath grows with each join: "a.b.c"
    // joins j__a, then j__a__b, and reads c from the latter. Different paths to the same table
    // thus keep separate aliases.
    std::string alias = "t0";
    std::string aliasPath = "j";
    bool joined = false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = keyPath.find('.', start);
        std::string part = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Rejects paths such as "a..b" or "a." that have an empty part.
        if (part.empty()) return std::nullopt;
        bool last = dot == std::string::npos;
        if (last) {
            if (part == "self") {
                column.expression = alias + "." + kPrimaryKeyColumn;
                column.kind = SqlColumn::Kind::integer;
                return column;
            }
            if (const auto* a = entity->attribute(part)) {
                column.expression = alias + "." + quoteIdentifier(a->columnName());
                column.kind = kindOf(a->type);
                if (a->isMembership()) {
                    // A missing joined row reads false, like a NULL column does.
                    column.expression = "(" + (joined ? alias + "." + kPrimaryKeyColumn + " IS NOT NULL AND " : std::string()) +
                                        a->membershipExpression(alias) + ")";
                    return column;
                }
                // The LEFT JOIN yields NULL when the destination is missing; 0 makes the flag read
                // false, so comparing it with false still matches.
                if (joined && a->type == AttributeType::Bool)
                    column.expression = "COALESCE(" + column.expression + ", 0)";
                return column;
            }
            const auto* r = entity->relationship(part);
            if (!r || r->toMany) return std::nullopt;
            column.kind = SqlColumn::Kind::integer;
            // The foreign key already holds the destination's row id, so no join is needed.
            if (r->isForeignKey()) {
                column.expression = alias + "." + quoteIdentifier(r->foreignKeyColumn);
                return column;
            }
            // An inverse to-one reads as the row id of the object pointing here.
            const EntityDescription& dest = model_.entityNamed(r->destinationEntity);
            const auto* inverse = dest.relationship(r->inverseName);
            aliasPath += "__" + part;
            column.joins.push_back("LEFT JOIN " + quoteIdentifier(dest.tableName) + " " + aliasPath + " ON " +
                                   aliasPath + "." + quoteIdentifier(inverse->foreignKeyColumn) + " = " + alias + "." +
                                   kPrimaryKeyColumn);
            column.expression = aliasPath + "." + kPrimaryKeyColumn;
            return column;
        }
        const auto* r = entity->relationship(part);
        if (!r || r->toMany) return std::nullopt;
        const EntityDescription& dest = model_.entityNamed(r->destinationEntity);
        aliasPath += "__" + part;
        if (r->isForeignKey()) {
            // LEFT JOIN keeps fetched rows that have no destination; an inner join would drop them
            // from the result.
            column.joins.push_back("LEFT JOIN " + quoteIdentifier(dest.tableName) + " " + aliasPath + " ON " + aliasPath +
                                   "." + kPrimaryKeyColumn + " = " + alias + "." + quoteIdentifier(r->foreignKeyColumn));
        } else {
            const auto* inverse = dest.relationship(r->inverseName);
            column.joins.push_back("LEFT JOIN " + quoteIdentifier(dest.tableName) + " " + aliasPath + " ON " + aliasPath +
                                   "." + quoteIdentifier(inverse->foreignKeyColumn) + " = " + alias + "." +
                                   kPrimaryKeyColumn);
        }
        // The next part is resolved against the table just joined.
        alias = aliasPath;
        joined = true;
        entity = &dest;
        start = dot + 1;
    }
}

// Takes a single relationship name, not a path. The to-many must be backed by a foreign key on the
// destination, whose column holds the owner's row id; otherwise the result is nullopt.
std::optional<SqlKeyPathResolver::ToMany> KeyPathResolver::resolveToMany(const std::string& entityName,
                                                                          const std::string& relationship) const {
    const EntityDescription* entity = model_.entity(entityName);
    const auto* r = entity ? entity->relationship(relationship) : nullptr;
    if (!r || !r->toMany) return std::nullopt;
    const EntityDescription& dest = model_.entityNamed(r->destinationEntity);
    const auto* inverse = dest.relationship(r->inverseName);
    if (!inverse || !inverse->isForeignKey()) return std::nullopt;
    return ToMany{dest.name, quoteIdentifier(dest.tableName), quoteIdentifier(inverse->foreignKeyColumn)};
}

} // namespace Plinth
