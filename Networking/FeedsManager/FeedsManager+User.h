#pragma once

// Account requests: fetch or create the user of a UUID, link an Apple ID, deactivate the
// account and reset parts of it. They block and throw.

#include "Networking/FeedsManager/FeedsManager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Plinth {
class ManagedObjectContext;
class UserMO;
} // namespace Plinth

namespace mornex {

// A coded record holding one user under "user" (required).
struct GetUserResult {
    std::shared_ptr<Plinth::UserMO> user;

    // Makes the user record in `context`; throws when "user" is missing, null or no object.
    static GetUserResult fromJSON(const nlohmann::json& json, Plinth::ManagedObjectContext& context);
    // Call on the user's context.
    nlohmann::json toJSON() const;

    bool operator==(const GetUserResult& other) const { return user == other.user; }
    std::size_t hashValue() const { return std::hash<std::shared_ptr<Plinth::UserMO>>()(user); }
};

// The user of `uuid` as a new, unsaved record in the view context. A service that does not
// know the UUID answers 404 ("User not found"), which is thrown.
std::shared_ptr<Plinth::UserMO> getUser(FeedsManager& client, const std::string& uuid);
// Creates the user of `uuid` and makes its record (unsaved) in `context`. For a UUID the
// service already knows, the record carries the service's values.
std::shared_ptr<Plinth::UserMO> createUser(FeedsManager& client, const std::string& uuid,
                                           const std::shared_ptr<Plinth::ManagedObjectContext>& context);
// True when the service linked the Apple ID subject (202).
bool linkAppleID(FeedsManager& client, const std::string& sub);
// True when the account is deactivated, or there is no account (no UUID) to deactivate;
// false when the service refused. A service that no longer knows the account fails with 404.
bool deactivateAccount(FeedsManager& client);
// Resets the parts named by `types` (raw values of ResetTypes); true for 200, 201 or 202.
bool resetAccount(FeedsManager& client, const std::vector<std::int64_t>& types);

} // namespace mornex

template <>
struct std::hash<mornex::GetUserResult> {
    std::size_t operator()(const mornex::GetUserResult& v) const { return v.hashValue(); }
};
