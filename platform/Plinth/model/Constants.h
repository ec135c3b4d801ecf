#pragma once

#include "platform/system/Settings.h"

#include <string>

namespace Plinth {

// The application group: names the shared container and tags the loggers.
inline constexpr const char* APP_GROUP_ID = "group.com.halvorsoft.mornex";

// Token id of a sync record that never synchronised. Not a decimal integer on purpose:
// such ids are rewritten before the fresh-sync test.
inline constexpr const char* DEFAULT_SYNC_TOKEN_ID = "mornex-default-sync-token";

// Base of favicon addresses: followed by a host name and "&size=64" it addresses the
// 64-point icon of that host. A setting, so a deployment can point it elsewhere.
const mornex::SettingKey<std::string>& feedIconProxyBaseKey();
std::string FEED_ICON_PROXY_BASE();

} // namespace Plinth
