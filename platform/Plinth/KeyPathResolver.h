#pragma once

#include <optional>
#include <string>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/predicate/Predicate.h"

namespace Plinth {

// Maps key paths of a model's entities to SQL over the table alias "t0": described attributes,
// to-one relationships (as their row id) and "self". Paths may cross to-one relationships;
// each crossing adds a LEFT JOIN, and a Boolean read across a missing row is false.
// To-many relationships answer resolveToMany, for correlated subqueries. Anything else is refused.
class KeyPathResolver : public SqlKeyPathResolver {
public:
    explicit KeyPathResolver(const Model& model) : model_(model) {}
    std::optional<SqlColumn> resolve(const std::string& entity, const std::string& keyPath) const override;
    std::optional<ToMany> resolveToMany(const std::string& entity, const std::string& relationship) const override;

private:
    const Model& model_;
};

} // namespace Plinth
