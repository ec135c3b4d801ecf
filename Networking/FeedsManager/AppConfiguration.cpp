/*
 * Turns a raw number, a receipt location or this build's own setting into one of three
 * configurations, and a configuration into its environment name.
 */
#include "Networking/FeedsManager/AppConfiguration.h"

#include "platform/system/Constants.h"

namespace mornex {

std::optional<AppConfiguration> AppConfiguration::fromRawValue(std::int64_t raw) {
    // Only 0, 1 and 2 pass; for 3 or -1 the two callers below fall back to AppStore.
    if (raw < 0 || raw > 2) return std::nullopt;
    return AppConfiguration{static_cast<Value>(raw)};
}

AppConfiguration AppConfiguration::forReceipt(const std::optional<std::filesystem::path>& receiptPath) {
    return fromRawValue(appConfiguration(receiptPath)).value_or(AppConfiguration{AppStore});
}

AppConfiguration AppConfiguration::current() {
    return fromRawValue(appConfiguration()).value_or(AppConfiguration{AppStore});
}

std::string AppConfiguration::serverEnvironment() const {
    switch (value) {
    case Debug: return "Sandbox";
    case TestFlight: return "ProductionSandbox";
    case AppStore: return "Production";
    }
    return "Production";
}

} // namespace mornex
