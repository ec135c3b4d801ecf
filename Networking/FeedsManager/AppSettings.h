#pragma once

#include <nlohmann/json.hpp>

#include <functional>

namespace mornex {

// Settings the service keeps for the application, with short JSON keys.
struct AppSettings {
    bool restore = true;           // "rstr"
    bool covid = false;            // "cv"
    bool instagramSupport = false; // "igs"
    bool feedlyProxy = false;      // "fdp"

    bool operator==(const AppSettings&) const = default;

    // Every key is required and must hold a JSON Boolean; throws otherwise.
    static AppSettings fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;
};

} // namespace mornex

template <>
struct std::hash<mornex::AppSettings> {
    std::size_t operator()(const mornex::AppSettings& s) const noexcept {
        return (std::size_t(s.restore) << 3) | (std::size_t(s.covid) << 2) | (std::size_t(s.instagramSupport) << 1) |
               std::size_t(s.feedlyProxy);
    }
};
