#include "app/coordinator/CoordinatorSettings.h"

namespace mornex::CoordinatorKeys {

const SettingKey<std::string>& analyticsURL() {
    static const SettingKey<std::string> key("analyticsURL", MORNEX_ANALYTICS_URL);
    return key;
}

const SettingKey<std::string>& analyticsAPIKey() {
    static const SettingKey<std::string> key("analyticsAPIKey", MORNEX_ANALYTICS_API_KEY);
    return key;
}

const SettingKey<double>& lastUpdated() {
    static const SettingKey<double> key("lastUpdated", 0.0);
    return key;
}

} // namespace mornex::CoordinatorKeys
