/*
 * Lists, reads, creates, changes and deletes smart folders, kept as JSON records in
 * state.smartFolders. Create and update share two steps that must run in this order: invalidBody
 * checks the request, then apply copies its fields into the record. The predicate is stored as
 * text and is not evaluated here.
 */
#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"

#include <algorithm>

namespace mornex::test {

namespace {

// The body of create and update: {"title": text or null, "predicate": text, "notifyNewArticles": bool}.
std::optional<std::string> invalidBody(const nlohmann::json& body) {
    // Tests run in order and the first problem is the one reported. Each key is looked up only
    // after contains has found it, as [] on a const object requires.
    if (!body.is_object()) return "Expected a JSON object";
    // Null is accepted but a missing title is not, so an update must always send the complete set
    // of fields.
    if (!body.contains("title") || !(body["title"].is_string() || body["title"].is_null())) return "title must be text or null";
    if (!body.contains("predicate") || !body["predicate"].is_string()) return "predicate must be text";
    if (!body.contains("notifyNewArticles") || !body["notifyNewArticles"].is_boolean())
        return "notifyNewArticles must be a Boolean";
    return std::nullopt;
}

void apply(nlohmann::json& folder, const nlohmann::json& body) {
    // Null is stored as empty text, so a record written here always has a text title. The id,
    // userID and created fields are not touched, which lets create and update share this function.
    folder["title"] = body["title"].is_string() ? body["title"].get<std::string>() : std::string();
    folder["predicate"] = body["predicate"];
    folder["notifyNewArticles"] = body["notifyNewArticles"];
    folder["modified"] = area::nowISO8601();
}

} // namespace

void registerSmartFolderRoutes(LocalSyncService& service) {
    service.route("GET", "/2022\\.10/smartFolders", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        return ServiceReply::json(state.smartFolders);
    });

    service.route("GET", "/2022\\.10/smartFolders/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        auto* folder = state.smartFolder(area::parseInt(request.pathParameters[0]).value_or(0));
        // The three routes with an id treat an unknown one differently: GET answers 404, while PUT
        // and DELETE answer with status false.
        if (!folder) return ServiceReply::error(404, "Smart folder not found");
        return ServiceReply::json(*folder);
    });

    service.route("POST", "/2022\\.10/smartFolders", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto body = request.json();
        // Comes before makeID, so a refused request takes no id.
        if (auto problem = invalidBody(body)) return ServiceReply::error(400, *problem);
        // These fields are set once, at creation; apply then adds the editable ones and modified.
        // The finished record is both stored and returned, so the client learns its id.
        nlohmann::json folder = {{"userID", request.userID}, {"id", state.makeID()}, {"created", area::nowISO8601()}};
        apply(folder, body);
        state.smartFolders.push_back(folder);
        return ServiceReply::json(folder, 201);
    });

    service.route("PUT", "/2022\\.10/smartFolders/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto body = request.json();
        // The body is checked before the folder is looked up, so a bad body gives 400 even for an
        // unknown id.
        if (auto problem = invalidBody(body)) return ServiceReply::error(400, *problem);
        auto* folder = state.smartFolder(area::parseInt(request.pathParameters[0]).value_or(0));
        if (!folder) return ServiceReply::json({{"status", false}});
        // Edits the stored record through the pointer; no separate write back is needed.
        apply(*folder, body);
        return ServiceReply::json({{"status", true}});
    });

    service.route("DELETE", "/2022\\.10/smartFolders/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto id = area::parseInt(request.pathParameters[0]).value_or(0);
        // The number of removed records decides the status, so deleting the same folder a second
        // time gives false and not an error.
        const auto removed = std::erase_if(state.smartFolders, [&](const auto& f) { return area::idOf(f) == id; });
        return ServiceReply::json({{"status", removed > 0}});
    });
}

} // namespace mornex::test
