/*
 * Fetches, creates, links, deactivates and resets the user's account on the service. getUser and
 * createUser share one path: the UUID is checked, userObject turns the reply into a JSON object or
 * throws, and UserMO::from makes the record on the executor of its context. The other requests
 * return a bool drawn from the status code, with deactivateAccount also reading the reply's body.
 * GetUserResult converts a user to and from JSON under the key "user".
 */
#include "Networking/FeedsManager/FeedsManager+User.h"

#include "Networking/FeedsManager/AppConfiguration.h"
#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/UserMO.h"

#include <chrono>

namespace mornex {

using namespace requests;

namespace {

void requireUUID(const std::string& uuid) {
    // Runs before anything is sent, so an empty UUID does not reach the service.
    if (uuid.empty()) throw makeError("An invalid or no authentication ID was provided.", 501);
}

// The user object of a get or create reply; an error reply is never a user.
nlohmann::json userObject(const RARezeroridu::RawReply& reply) {
    // Placed ahead of the general status check to give an unknown user its own message.
    if (reply.response.statusCode == 404) throw makeError("User not found", 404);
    requireSuccessStatus(reply);
    auto object = parseJSON(reply.data);
    // Valid JSON of another kind, such as an array or a bare string, is refused with 417 before
    // UserMO::from sees it.
    if (!object.is_object()) throw FeedsManager::statusError(417);
    return object;
}

} // namespace

GetUserResult GetUserResult::fromJSON(const nlohmann::json& json, Plinth::ManagedObjectContext& context) {
    auto it = json.is_object() ? json.find("user") : json.end();
    // A null "user" counts as missing and gives 4865; a value of the wrong type, such as a number,
    // gives 4864 below.
    if (!json.is_object() || it == json.end() || it->is_null())
        throw MornexError(kMornexErrorDomain, 4865, "GetUserResult: the required key \"user\" is missing.");
    if (!it->is_object()) throw MornexError(kMornexErrorDomain, 4864, "GetUserResult: \"user\" is not an object.");
    return GetUserResult{Plinth::UserMO::from(*it, context)};
}

nlohmann::json GetUserResult::toJSON() const {
    nlohmann::json user = {{"id", this->user->userID()}, {"filters", this->user->filters()}, {"status", this->user->status()}};
    // "uuid" and "created" are left out when the record has none, not written as null; "created"
    // is a number of seconds since 1970.
    if (auto uuid = this->user->uuid()) user["uuid"] = *uuid;
    if (auto created = this->user->created()) user["created"] = created->secondsSince1970;
    return {{"user", user}};
}

std::shared_ptr<Plinth::UserMO> getUser(FeedsManager& client, const std::string& uuid) {
    requireUUID(uuid);
    const RARezeroridu::Query query = {{"uuid", uuid}, {"env", AppConfiguration::current().serverEnvironment()}};
    const auto object = userObject(exchange(client, "/2025.7/user", "GET", query));
    auto context = Plinth::PersistenceController::shared()->viewContext();
    return context->performAndWait([&] { return Plinth::UserMO::from(object, *context); });
}

std::shared_ptr<Plinth::UserMO> createUser(FeedsManager& client, const std::string& uuid,
                                           const std::shared_ptr<Plinth::ManagedObjectContext>& context) {
    requireUUID(uuid);
    // Not const, because three keys are overwritten before the record is made; the others pass
    // through as the service sent them.
    auto object = userObject(exchange(client, "/2025.7/user", "PUT", {}, nlohmann::json{{"uuid", uuid}}));
    // A created user starts active, now, with no filters, whatever the reply says.
    object["created"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    object["status"] = 1;
    object["filters"] = nlohmann::json::array();
    if (!context) throw makeError("No store context was given for the user.", 500);
    return context->performAndWait([&] { return Plinth::UserMO::from(object, *context); });
}

bool linkAppleID(FeedsManager& client, const std::string& sub) {
    const auto userID = client.userID();
    // Both a missing user id and an empty `sub` fail with 401 before a request is made.
    if (!userID || sub.empty()) throw FeedsManager::statusError(401);
    auto reply = exchange(client, "/2025.7/user/appleID", "POST", {{"userID", std::to_string(*userID)}},
                            nlohmann::json{{"sub", sub}});
    // Other statuses, 200 included, give false and do not throw.
    return reply.response.statusCode == 202;
}

bool deactivateAccount(FeedsManager& client) {
    // Without the user id the request would go out signed as nobody and be refused.
    if (!client.userUUID() || !client.userID()) return true;
    auto reply = exchange(client, "/2025.7/user/deactivate", "POST");
    // The service no longer knows the account: callers tell that apart from a refusal.
    if (reply.response.statusCode == 404) throw FeedsManager::statusError(404);
    // A refusal is no deactivation, whether or not its body says so.
    if (!isSuccess(reply.response.statusCode)) return false;
    return replyStatus(reply.data, true);
}

bool resetAccount(FeedsManager& client, const std::vector<std::int64_t>& types) {
    const long status =
        exchange(client, "/2025.7/user/reset", "POST", {}, nlohmann::json{{"types", types}}).response.statusCode;
    // Other success codes, such as 204, count as a failed reset.
    return status == 200 || status == 201 || status == 202;
}

} // namespace mornex
