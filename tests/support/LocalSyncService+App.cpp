#include "tests/support/LocalSyncService.h"

namespace mornex::test {

namespace {

// A feed-directory record for one of the service's feeds.
nlohmann::json recommendation(const nlohmann::json& feed) {
    nlohmann::json r = nlohmann::json::object();
    const std::string url = feed.value("url", std::string());
    r["id"] = "feed/" + url;
    r["feedId"] = "feed/" + url;
    r["title"] = feed.value("title", std::string());
    if (feed.contains("summary") && feed["summary"].is_string()) r["description"] = feed["summary"];
    if (feed.contains("favicon") && feed["favicon"].is_string()) r["iconUrl"] = feed["favicon"];
    if (feed.contains("extra") && feed["extra"].is_string()) r["website"] = feed["extra"];
    if (feed.contains("modified") && feed["modified"].is_string()) r["updated"] = feed["modified"];
    r["contentType"] = "article";
    r["language"] = "en";
    return r;
}

} // namespace

void registerAppRoutes(LocalSyncService& service) {
    // The settings the service keeps for the application; "env" names the build's environment.
    service.route("GET", "/2025\\.7/app", [](const ServiceRequest& request, ServiceState& state) {
        const auto env = request.queryValue("env").value_or("");
        if (env != "Sandbox" && env != "ProductionSandbox" && env != "Production")
            return ServiceReply::error(400, "Unknown environment");
        return ServiceReply::json(state.appSettings);
    });

    // The directory record of a feed address the service knows; 204 for one it doesn't.
    service.route("POST", "/2022\\.11/federated", [](const ServiceRequest& request, ServiceState& state) {
        const auto body = request.json();
        if (!body.is_object() || !body.contains("url") || !body["url"].is_string())
            return ServiceReply::error(400, "Missing url");
        const auto url = body["url"].get<std::string>();
        for (const auto& feed : state.feeds)
            if (feed.value("url", std::string()) == url) return ServiceReply::json(recommendation(feed));
        return ServiceReply::empty(204);
    });
}

} // namespace mornex::test
