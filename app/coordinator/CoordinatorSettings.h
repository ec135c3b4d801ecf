#pragma once

#include "platform/system/Settings.h"

#include <string>

namespace mornex::CoordinatorKeys {

// "analyticsURL": the event-collection service; empty disables sending.
const SettingKey<std::string>& analyticsURL();
// "analyticsAPIKey": identifies the application to that service; never logged.
const SettingKey<std::string>& analyticsAPIKey();
// "lastUpdated": seconds since 1970 of the last completed sync.
const SettingKey<double>& lastUpdated();

} // namespace mornex::CoordinatorKeys
