#include "Networking/FeedsManager/FeedsManager.h"

namespace mornex {

AppSettings FeedsManager::getAppSettings() {
    const auto environment = AppConfiguration::current().serverEnvironment();
    auto [settings, response] = mainSession()->GET<AppSettings>("/2025.7/app", {{"env", environment}});
    (void)response;
    return settings.value_or(AppSettings{});
}

std::optional<FeedRecommendation> FeedsManager::federated(const std::string& url) {
    auto [recommendation, response] =
        mainSession()->POST<FeedRecommendation>("/2022.11/federated", {}, nlohmann::json{{"url", url}});
    (void)response;
    return recommendation;
}

} // namespace mornex
