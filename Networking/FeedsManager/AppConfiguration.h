#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mornex {

// The kind of build talking to the service.
struct AppConfiguration {
    enum Value : std::int64_t { Debug = 0, TestFlight = 1, AppStore = 2 };
    Value value = Debug;

    static std::optional<AppConfiguration> fromRawValue(std::int64_t raw);
    // From the location of a store receipt (the file itself is never read); none: Debug.
    static AppConfiguration forReceipt(const std::optional<std::filesystem::path>& receiptPath);
    // This build (the build option MORNEX_APP_CONFIGURATION, as there is no receipt here).
    static AppConfiguration current();

    std::int64_t rawValue() const { return value; }
    // "Sandbox", "ProductionSandbox" or "Production".
    std::string serverEnvironment() const;

    bool operator==(const AppConfiguration&) const = default;
};

} // namespace mornex

template <>
struct std::hash<mornex::AppConfiguration> {
    std::size_t operator()(const mornex::AppConfiguration& c) const noexcept { return std::hash<std::int64_t>()(c.value); }
};
