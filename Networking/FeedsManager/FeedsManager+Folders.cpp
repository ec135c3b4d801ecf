/*
 * Manages the user's filter words and folders on the service and exports the subscriptions as
 * OPML. Arguments are checked before a request is sent. How a refusal is reported differs by
 * function: the two filter changes and deleteFolder return false, updateFolder does so only for a
 * 404, and the others throw. Only addFolder creates a record, in the client's own context, and it
 * makes no save call.
 */
#include "Networking/FeedsManager/FeedsManager+Folders.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/Plinth/model/FolderMO.h"

#include <map>

namespace mornex {

using namespace requests;

namespace {

// A blank word is refused locally with 411. Trimming serves this test only; the word is sent as it
// was given.
void requireWord(const std::string& word) {
    if (trimmed(word).empty()) throw FeedsManager::statusError(411);
}

} // namespace

std::vector<std::string> getFilters(FeedsManager& client) {
    requireUserID(client);
    auto reply = exchange(client, "/2025.7/user/filters", "GET");
    requireSuccessStatus(reply);
    const auto object = parseJSON(reply.data);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    const auto it = object.find("filters");
    // No "filters" key means no words, whereas a key holding something other than an array is an
    // error.
    if (it == object.end()) return {};
    std::vector<std::string> words;
    if (!it->is_array()) throw FeedsManager::invalidResponseError();
    for (const auto& word : *it) {
        // One entry that is not text fails the whole list, so the caller never gets a shortened
        // one.
        if (!word.is_string()) throw FeedsManager::invalidResponseError();
        words.push_back(word.get<std::string>());
    }
    return words;
}

bool addFilter(FeedsManager& client, const std::string& word) {
    requireWord(word);
    // Only 201 means added; any other status, 200 included, gives false.
    return exchange(client, "/2025.7/user/filters", "PUT", {}, nlohmann::json{{"word", word}}).response.statusCode == 201;
}

bool removeFilter(FeedsManager& client, const std::string& word) {
    requireWord(word);
    // Here the one accepted status is 202.
    return exchange(client, "/2025.7/user/filters", "DELETE", {{"word", word}}).response.statusCode == 202;
}

std::shared_ptr<Plinth::FolderMO> addFolder(FeedsManager& client, const std::string& title) {
    // A blank title is refused with the same 401 as a missing user id.
    if (!client.userID() || trimmed(title).empty()) throw FeedsManager::statusError(401);
    if (auto logger = clientLogger()) logger->info("Creating a new folder: " + title);
    auto reply = exchange(client, "/2025.7/folder", "PUT", {}, nlohmann::json{{"title", title}});
    // An error reply is never a new folder.
    requireSuccessStatus(reply);
    const auto object = parseJSON(reply.data);
    if (!object.is_object()) throw badReply("Invalid data received.");
    auto context = client.moc();
    if (!context) throw makeError("The client has no store context.", 500);
    return context->performAndWait([&] {
        auto folder = Plinth::FolderMO::from(object, *context);
        // The title asked for replaces whatever title the reply carried.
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
    // An empty list is treated like an absent one and its key is left out: folder 5 with a new
    // title and an empty `add` sends just "folderID" and "title".
    if (add && !add->empty()) body["add"] = *add;
    if (del && !del->empty()) body["del"] = *del;
    if (auto logger = clientLogger()) logger->info("Updating folder: " + body.dump());
    auto reply = exchange(client, "/2025.7/folder", "POST", {}, body);
    // A folder the service does not have is not updated.
    if (reply.response.statusCode == 404) return false;
    requireSuccessStatus(reply);
    return replyStatus(reply.data, false);
}

// Every status that is no success gives false here, while updateFolder throws for those other than
// 404.
bool deleteFolder(FeedsManager& client, std::int64_t folderID) {
    requireUserID(client);
    if (auto logger = clientLogger()) logger->info("Deleting folder with id: " + std::to_string(folderID));
    auto reply = exchange(client, "/2025.7/folder/" + std::to_string(folderID), "DELETE");
    // A refusal is no deletion, whether or not its body says so.
    if (!isSuccess(reply.response.statusCode)) return false;
    return replyStatus(reply.data, true);
}

std::string exportOPML(FeedsManager& client) {
    requireUserID(client);
    auto reply = exchange(client, "/2025.9/user/opml", "GET");
    // An error page is not the user's subscriptions.
    requireSuccessStatus(reply);
    // A success status alone is not enough: the body must be valid UTF-8 and pass the OPML check,
    // and is then returned unchanged.
    if (!isValidUTF8(reply.data) || !isOPML(reply.data))
        throw badReply("No file was received when exporting your subscriptions.");
    return reply.data;
}

} // namespace mornex
