#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

// The signed-in user.
class UserMO : public ManagedObject {
public:
    static std::string entityName() { return "UserMO"; }
    static FetchRequest<UserMO> fetchRequest() { return FetchRequest<UserMO>(); }

    // A new user from the service's user object: "id" (or "userID"), "uuid", "filters"
    // (list of words), "status", "created".
    static std::shared_ptr<UserMO> from(const nlohmann::json& dictionary, ManagedObjectContext& context);

    std::int64_t userID() const { return intValue("userID"); }
    void setUserID(std::int64_t v) { setValue("userID", v); }
    std::optional<std::string> uuid() const { return stringValue("uuid"); }
    void setUUID(const std::optional<std::string>& v);
    // The keyword filters, in order.
    std::vector<std::string> filters() const;
    void setFilters(const std::vector<std::string>& words);
    std::int64_t status() const { return intValue("status"); }
    std::optional<Date> created() const { return dateValue("created"); }

    // The user as the service's object ("id", "uuid", "filters", "status", "created" as
    // ISO 8601 text); UserMO::from reads it back.
    nlohmann::json toJSON() const;
};

} // namespace Plinth
