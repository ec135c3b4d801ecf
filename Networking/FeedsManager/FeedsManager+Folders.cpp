#include "Networking/FeedsManager/FeedsManager+Folders.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/Plinth/model/FolderMO.h"

#include <map>

namespace mornex {

using namespace requests;

namespace {

using StatusReply = std::map<std::string, bool>;

void requireWord(const std::string& word) {
    if (trimmed(word).empty()) throw FeedsManager::statusError(411);
}

} // namespace

std::vector<std::string> getFilters(FeedsManager& client) {
    requireUserID(client);
    auto [reply, response] = client.mainSession()->GET<std::map<std::string, std::vector<std::string>>>(
        "/2025.7/user/filters");
    (void)response;
    if (!reply) return {};
    auto it = reply->find("filters");
    return it == reply->end() ? std::vector<std::string>{} : it->second;
}

bool addFilter(FeedsManager& client, const std::string& word) {
    requireWord(word);
    return rawRequest(client, "/2025.7/user/filters", "PUT", {}, nlohmann::json{{"word", word}}).response.statusCode == 201;
}

bool removeFilter(FeedsManager& client, const std::string& word) {
    requireWord(word);
    return rawRequest(client, "/2025.7/user/filters", "DELETE", {{"word", word}}).response.statusCode == 202;
}

std::shared_ptr<Plinth::FolderMO> addFolder(FeedsManager& client, const std::string& title) {
    if (!client.userID() || trimmed(title).empty()) throw FeedsManager::statusError(401);
    if (auto logger = clientLogger()) logger->info("Creating a new folder: " + title);
    auto reply = rawRequest(client, "/2025.7/folder", "PUT", {}, nlohmann::json{{"title", title}});
    // An error reply is never a new folder.
    requireSuccessStatus(reply.response.statusCode);
    const auto object = parseJSON(reply.data);
    if (!object.is_object()) throw makeError("Invalid data received.", 510);
    auto context = client.moc();
    if (!context) throw makeError("The client has no store context.", 500);
    return context->performAndWait([&] {
        auto folder = Plinth::FolderMO::from(object, *context);
        folder->setTitle(title);
        return folder;
    });
}

bool updateFolder(FeedsManager& client, std::int64_t folderID, const std::optional<std::string>& title,
                  const std::optional<std::vector<std::int64_t>>& add,
                  const std::optional<std::vector<std::int64_t>>& del) {
    requireUserID(client);
    nlohmann::json body = {{"folderID", folderID}};
    if (title) body["title"] = *title;
    if (add && !add->empty()) body["add"] = *add;
    if (del && !del->empty()) body["del"] = *del;
    if (auto logger = clientLogger()) logger->info("Updating folder: " + body.dump());
    auto [reply, response] = client.mainSession()->POST<StatusReply>("/2025.7/folder", {}, body);
    (void)response;
    if (!reply) return false;
    auto it = reply->find("status");
    return it != reply->end() && it->second;
}

bool deleteFolder(FeedsManager& client, std::int64_t folderID) {
    requireUserID(client);
    if (auto logger = clientLogger()) logger->info("Deleting folder with id: " + std::to_string(folderID));
    auto reply = rawRequest(client, "/2025.7/folder/" + std::to_string(folderID), "DELETE");
    // A refusal is no deletion, whether or not its body says so.
    const long status = reply.response.statusCode;
    if (status < 200 || status > 299) return false;
    StatusReply decoded;
    try {
        decoded = nlohmann::json::parse(reply.data).get<StatusReply>();
    } catch (const std::exception&) {
        return true;
    }
    auto it = decoded.find("status");
    return it == decoded.end() || it->second;
}

std::string exportOPML(FeedsManager& client) {
    requireUserID(client);
    auto reply = rawRequest(client, "/2025.9/user/opml", "GET");
    // An error page is not the user's subscriptions.
    requireSuccessStatus(reply.response.statusCode);
    if (!requests::isValidUTF8(reply.data)) throw makeError("No file was received when exporting your subscriptions.", 500);
    return reply.data;
}

} // namespace mornex
