/*
 * Answers the user endpoints of the local test service from its in-memory state. Looking up and
 * creating a user go by the UUID in the request, while the other three endpoints act for the user
 * whose signature the service accepted. Each handler makes its checks before it changes anything,
 * so a refusal leaves the state as it was.
 */
#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"

namespace mornex::test {

void registerUserRoutes(LocalSyncService& service) {
    // The user of a UUID; 404 "User not found" for one the service does not know.
    service.route("GET", "/2025\\.7/user", [](const ServiceRequest& request, ServiceState& state) {
        const auto env = request.queryValue("env").value_or("");
        // The value is only checked and plays no part in finding the user. A missing env becomes
        // empty text and gets the 400 too.
        if (env != "Sandbox" && env != "ProductionSandbox" && env != "Production")
            return ServiceReply::error(400, "Unknown environment");
        const auto uuid = request.queryValue("uuid");
        if (!uuid || uuid->empty()) return ServiceReply::error(400, "Expected the query parameter uuid");
        auto* user = state.userByUUID(*uuid);
        if (!user) return ServiceReply::error(404, "User not found");
        return ServiceReply::json(*user);
    });

    // Creates the user of a UUID (201); a UUID it already knows answers that user as it is (200).
    service.route("PUT", "/2025\\.7/user", [](const ServiceRequest& request, ServiceState& state) {
        const auto body = request.json();
        // The tests stop at the first failure, which matters: the const operator[] of
        // nlohmann::json must not be used with a missing key, and a body that is not JSON already
        // fails is_object().
        if (!body.is_object() || !body.contains("uuid") || !body["uuid"].is_string() || body["uuid"].get<std::string>().empty())
            return ServiceReply::error(400, "Expected {\"uuid\": text}");
        const auto uuid = body["uuid"].get<std::string>();
        if (auto* known = state.userByUUID(uuid)) return ServiceReply::json(*known);
        nlohmann::json user = {{"id", state.makeID()}, {"uuid", uuid}, {"status", 1},
                               {"created", area::nowISO8601()}, {"filters", nlohmann::json::array()}};
        state.users.push_back(user);
        return ServiceReply::json(user, 201);
    });

    service.route("POST", "/2025\\.7/user/appleID", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        // A missing userID is an empty optional, which equals no string, so it gets the 403 too. A
        // request signed by user 7 must say userID=7.
        if (request.queryValue("userID") != std::to_string(request.userID))
            return ServiceReply::error(403, "userID does not match the signature");
        const auto body = request.json();
        if (!body.is_object() || !body.contains("sub") || !body["sub"].is_string())
            return ServiceReply::error(400, "Expected {\"sub\": text}");
        (*state.user(request.userID))["appleID"] = body["sub"];
        return ServiceReply::json({{"status", true}}, 202);
    });

    service.route("POST", "/2025\\.7/user/deactivate", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        (*state.user(request.userID))["status"] = 0;
        return ServiceReply::json({{"status", true}});
    });

    // Clears what each reset type names: 1 custom titles, 2 folders, 3 feeds, 4 push, 7 all.
    service.route("POST", "/2025\\.7/user/reset", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto body = request.json();
        if (!body.is_object() || !body.contains("types") || !body["types"].is_array())
            return ServiceReply::error(400, "Expected {\"types\": [integers]}");
        // Checking every type before clearing anything means [1, 9] gets the 400 with the custom
        // titles still there. A type that is not an integer counts as 0 and is refused, so the
        // second loop can call get() without a check.
        for (const auto& type : body["types"]) {
            const auto t = type.is_number_integer() ? type.get<std::int64_t>() : 0;
            if (t != 1 && t != 2 && t != 3 && t != 4 && t != 7) return ServiceReply::error(400, "Unknown reset type");
        }
        for (const auto& type : body["types"]) {
            const auto t = type.get<std::int64_t>();
            if (t == 1 || t == 3 || t == 7) state.customNames.clear();
            if (t == 2 || t == 7) state.folders.clear();
            // Type 3 keeps the folders but empties their feed lists. It also drops the push
            // subscriptions, yet keeps the push token, which only 4 and 7 reset.
            if (t == 3 || t == 7) {
                state.feeds.clear();
                for (auto& folder : state.folders) folder["feedIDs"] = nlohmann::json::array();
                state.pushSubscriptions.clear();
            }
            if (t == 4 || t == 7) {
                state.pushSubscriptions.clear();
                state.pushToken.reset();
            }
            if (t == 7) {
                state.filters.clear();
                state.smartFolders.clear();
            }
        }
        return ServiceReply::json({{"status", true}});
    });
}

} // namespace mornex::test
