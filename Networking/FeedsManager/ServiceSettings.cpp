/*
 * Defines the service's setting keys and picks the base URL, the environment before the stored
 * setting.
 */
#include "Networking/FeedsManager/ServiceSettings.h"

#include <cstdlib>

namespace mornex::ServiceKeys {

const SettingKey<std::string>& serviceURL() {
    static const SettingKey<std::string> key("serviceURL", MORNEX_SERVICE_URL_DEFAULT);
    return key;
}

const SettingKey<std::string>& signingFallbackKey() {
    static const SettingKey<std::string> key("serviceSigningKey", MORNEX_SIGNING_FALLBACK_KEY);
    return key;
}

std::string serviceBaseURL() {
    // The pointer is tested first because getenv returns null for an unset variable.
    if (const char* env = std::getenv("MORNEX_SERVICE_URL"); env && *env) return env;
    return serviceURL().value();
}

} // namespace mornex::ServiceKeys
