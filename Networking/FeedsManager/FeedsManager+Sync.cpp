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
    auto [changeSet, response] =
        client.mainSession()->POST<TUDTOChangeSet>("/2026.2/sync", query, nlohmann::json::object(), decoder);
    if (response.statusCode == 304) return TUDTOChangeSet{};
    if (!changeSet) throw FeedsManager::invalidResponseError();
    return std::move(*changeSet);
}

TUDTOFeedsSet getFeedsByID(FeedsManager& client, const std::string& token, const std::vector<std::int64_t>& feedIDs) {
    const auto userID = requireUserID(client);
    const RARezeroridu::Query query = {{"token", token}, {"userID", std::to_string(userID)}};
    auto [feedsSet, response] =
        client.mainSession()->POST<TUDTOFeedsSet>("/2024.2/feeds", query, nlohmann::json{{"feedIDs", feedIDs}});
    if (response.statusCode == 304) return TUDTOFeedsSet{};
    if (!feedsSet) throw FeedsManager::invalidResponseError();
    return std::move(*feedsSet);
}

} // namespace mornex
