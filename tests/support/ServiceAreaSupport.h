#pragma once

// Small helpers shared by the service's request areas.

#include "tests/support/LocalSyncService.h"

#include <charconv>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>

namespace mornex::test::area {

inline std::optional<std::int64_t> parseInt(const std::string& text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The signed-in user's id, or a 401 reply for a request signed without one.
inline std::optional<ServiceReply> refuseWithoutUser(const ServiceRequest& request) {
    if (request.userID <= 0) return ServiceReply::error(401, "A signed-in user is required");
    return std::nullopt;
}

inline std::int64_t idOf(const nlohmann::json& object) {
    auto it = object.find("id");
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The current time as ISO 8601 text, to the second.
inline std::string nowISO8601() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

} // namespace mornex::test::area
