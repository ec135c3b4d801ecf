#include "Networking/FeedsManager/FeedsManager+Sync.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"

namespace mornex {

using namespace requests;

TUDTOChangeSet sync(FeedsManager& client, const std::string& token, const std::string& tokenID, std::uint64_t page) {
    const auto userID = requireUserID(client);
    const RARezeroridu::Query query = {
        {"token", token}, {"tokenID", tokenID}, {"userID", std::to_string(userID)}, {"page", std::to_string(page)}};
    RARezeroridu::JSONDecoder decoder;
    decoder.dateDecodingStrategy = RARezeroridu::DateCodingStrategy::iso8601;
    auto reply = exchange(client, "/2026.2/sync", "POST", query, nlohmann::json::object());
    if (reply.response.statusCode == 304) return TUDTOChangeSet{};
    requireSuccessStatus(reply.response.statusCode);
    if (reply.data.empty()) throw FeedsManager::invalidResponseError();
    return decodeReply<TUDTOChangeSet>(reply.data, decoder);
}

TUDTOFeedsSet getFeedsByID(FeedsManager& client, const std::string& token, const std::vector<std::int64_t>& feedIDs) {
    const auto userID = requireUserID(client);
    const RARezeroridu::Query query = {{"token", token}, {"userID", std::to_string(userID)}};
    auto reply = exchange(client, "/2024.2/feeds", "POST", query, nlohmann::json{{"feedIDs", feedIDs}});
    if (reply.response.statusCode == 304) return TUDTOFeedsSet{};
    requireSuccessStatus(reply.response.statusCode);
    if (reply.data.empty()) throw FeedsManager::invalidResponseError();
    return decodeReply<TUDTOFeedsSet>(reply.data);
}

} // namespace mornex
