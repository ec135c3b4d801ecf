/*
 * Keeps the user's push token and the set of feeds with server push, both in the ServiceState
 * passed to the handlers. Each handler first refuses a request without a user, then checks its
 * input, and only then reads or changes the state. The two that change the set take the feed from
 * the body through feedIDOfBody.
 */
#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"

namespace mornex::test {

namespace {

// An absent body object, an absent key and a value that is not an integer all give nullopt, which
// the callers turn into a 400.
std::optional<std::int64_t> feedIDOfBody(const ServiceRequest& request) {
    const auto body = request.json();
    if (!body.is_object() || !body.contains("feedID") || !body["feedID"].is_number_integer()) return std::nullopt;
    return body["feedID"].get<std::int64_t>();
}

} // namespace

void registerPushRoutes(LocalSyncService& service) {
    service.route("PUT", "/2025\\.7/user/token", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto body = request.json();
        if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
            body["token"].get<std::string>().empty())
            return ServiceReply::error(400, "Expected {\"token\": text}");
        // There is one token, so a later request replaces the earlier one.
        state.pushToken = body["token"].get<std::string>();
        return ServiceReply::json({{"status", 1}}, 201);
    });

    // Server push for one of the user's feeds.
    service.route("PUT", "/2025\\.9/user/websub", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        auto feedID = feedIDOfBody(request);
        if (!feedID) return ServiceReply::error(400, "Expected {\"feedID\": id}");
        // Only a feed in the state can be added, so this has to come before the insert.
        if (!state.feed(*feedID)) return ServiceReply::error(404, "Feed not found");
        state.pushSubscriptions.insert(*feedID);
        return ServiceReply::json({{"status", true}}, 201);
    });

    // The feeds with server push; "t" keeps caches out of the way.
    service.route("GET", "/2025\\.9/user/websub", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        // Only the parameter's presence is checked; its value is not used.
        if (!request.queryValue("t")) return ServiceReply::error(400, "Expected the query parameter t");
        // The ids are copied into a vector so that the reply is a plain JSON array, empty when no
        // feed has push.
        return ServiceReply::json(nlohmann::json(std::vector<std::int64_t>(state.pushSubscriptions.begin(),
                                                                           state.pushSubscriptions.end())));
    });

    service.route("DELETE", "/2025\\.9/user/websub", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        auto feedID = feedIDOfBody(request);
        if (!feedID) return ServiceReply::error(400, "Expected {\"feedID\": id}");
        // erase returns how many entries it removed, so 0 means there was no subscription. The
        // feed list is not consulted, so a subscription can be removed even when its feed is gone.
        if (!state.pushSubscriptions.erase(*feedID)) return ServiceReply::error(404, "No push subscription for this feed");
        return ServiceReply::json({{"status", true}});
    });
}

} // namespace mornex::test
