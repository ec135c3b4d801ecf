/*
 * Reads the four settings flags from a JSON object and writes them back under the same short keys.
 * Reading is strict: one bad key throws, so no half-read settings come out.
 */
#include "Networking/FeedsManager/AppSettings.h"

#include "platform/VIZidivuviv/MornexError.h"

namespace mornex {

namespace {

bool requiredBool(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    // Nothing is converted: 0, 1, "true" and null are refused just like a missing key.
    if (it == json.end() || !it->is_boolean())
        throw MornexError(kMornexErrorDomain, 4865, std::string("AppSettings: no Boolean under \"") + key + "\"");
    return it->get<bool>();
}

} // namespace

AppSettings AppSettings::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw MornexError(kMornexErrorDomain, 4864, "AppSettings: not a JSON object");
    AppSettings s;
    s.restore = requiredBool(json, "rstr");
    s.covid = requiredBool(json, "cv");
    s.instagramSupport = requiredBool(json, "igs");
    s.feedlyProxy = requiredBool(json, "fdp");
    return s;
}

nlohmann::ordered_json AppSettings::toJSON() const {
    nlohmann::ordered_json j;
    j["rstr"] = restore;
    j["cv"] = covid;
    j["igs"] = instagramSupport;
    j["fdp"] = feedlyProxy;
    return j;
}

} // namespace mornex
