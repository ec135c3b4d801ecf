/*
 * Holds the setting for the favicon address base, created on first use, and asks it for its value
 * on each call.
 */
#include "platform/Plinth/model/Constants.h"

#include "platform/system/Settings.h"

namespace Plinth {

const mornex::SettingKey<std::string>& feedIconProxyBaseKey() {
    static const mornex::SettingKey<std::string> key("feedIconProxyBase",
                                                      "https://icons.mornex.app/favicon?host=");
    return key;
}

std::string FEED_ICON_PROXY_BASE() { return feedIconProxyBaseKey().value(); }

} // namespace Plinth
