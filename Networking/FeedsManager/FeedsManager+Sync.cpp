/*
 * Fetches pages of changes since a token, and the service's records for given feed ids. `sync` is
 * syncReply followed by decodeSyncReply; a caller may run the two itself, since decoding needs
 * neither the client nor the network. A 304 travels between them as an empty optional and ends as
 * an empty change set.
 */
#include "Networking/FeedsManager/FeedsManager+Sync.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"

namespace mornex {

using namespace requests;

std::optional<std::string> syncReply(FeedsManager& client, const std::string& token, const std::string& tokenID,
                                     std::uint64_t page) {
    // Throws before a request is built when the client has no user id.
    const auto userID = requireUserID(client);
    const RARezeroridu::Query query = {
        {"token", token}, {"tokenID", tokenID}, {"userID", std::to_string(userID)}, {"page", std::to_string(page)}};
    auto request = client.mainSession()->makeRequest("/2026.2/sync", "POST", query, nlohmann::json::object());
    // Asking for a page changes nothing on the service: the pages of a sync share a connection.
    request.safeToSendTwice = true;
    auto reply = exchange(client, std::move(request));
    if (reply.response.statusCode == 304) return std::nullopt;
    requireSuccessStatus(reply);
    if (reply.data.empty()) throw FeedsManager::invalidResponseError();
    // `reply.data` is a member, which a plain return would copy; the move spares copying a whole
    // page.
    return std::move(reply.data);
}

TUDTOChangeSet decodeSyncReply(const std::optional<std::string>& bytes) {
    if (!bytes) return TUDTOChangeSet{};
    RARezeroridu::JSONDecoder decoder;
    decoder.dateDecodingStrategy = RARezeroridu::DateCodingStrategy::iso8601;
    return decodeReply<TUDTOChangeSet>(*bytes, decoder);
}

TUDTOChangeSet sync(FeedsManager& client, const std::string& token, const std::string& tokenID, std::uint64_t page) {
    return decodeSyncReply(syncReply(client, token, tokenID, page));
}

TUDTOFeedsSet getFeedsByID(FeedsManager& client, const std::string& token, const std::vector<std::int64_t>& feedIDs) {
    const auto userID = requireUserID(client);
    const RARezeroridu::Query query = {{"token", token}, {"userID", std::to_string(userID)}};
    auto reply = exchange(client, "/2024.2/feeds", "POST", query, nlohmann::json{{"feedIDs", feedIDs}});
    // A 304 is not a success status, so it has to be handled before requireSuccessStatus throws on
    // it.
    if (reply.response.statusCode == 304) return TUDTOFeedsSet{};
    requireSuccessStatus(reply);
    if (reply.data.empty()) throw FeedsManager::invalidResponseError();
    return decodeReply<TUDTOFeedsSet>(reply.data);
}

} // namespace mornex
