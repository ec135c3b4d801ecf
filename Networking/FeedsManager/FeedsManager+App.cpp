#include "Networking/FeedsManager/FeedsManager.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"

namespace mornex {

using namespace requests;

AppSettings FeedsManager::getAppSettings() {
    const auto environment = AppConfiguration::current().serverEnvironment();
    auto reply = exchange(*this, "/2025.7/app", "GET", {{"env", environment}});
    if (reply.response.statusCode == 304) return AppSettings{};
    requireSuccessStatus(reply);
    // Settings the service cannot describe leave the application on its defaults.
    try {
        return decodeReply<AppSettings>(reply.data);
    } catch (const MornexError&) {
        return AppSettings{};
    }
}

std::optional<FeedRecommendation> FeedsManager::federated(const std::string& url) {
    // Only an absolute web address is worth asking about.
    if (!RARezeroridu::isWebAddress(url)) throw makeError("\"" + url + "\" is not a valid feed address.", 400);
    auto reply = exchange(*this, "/2022.11/federated", "POST", {}, nlohmann::json{{"url", url}});
    const long status = reply.response.statusCode;
    // No record for the address: 204 or 404.
    if (status == 204 || status == 404) return std::nullopt;
    requireSuccessStatus(status);
    if (reply.data.empty()) return std::nullopt;
    return decodeReply<FeedRecommendation>(reply.data);
}

} // namespace mornex
