#pragma once

#include "platform/system/Settings.h"

#include <string>

namespace mornex::ServiceKeys {

// "serviceURL": the sync service's address; the environment variable MORNEX_SERVICE_URL,
// when set and not empty, wins over it.
const SettingKey<std::string>& serviceURL();
// "serviceSigningKey": the key that signs requests while no user is signed in.
const SettingKey<std::string>& signingFallbackKey();

// The base URL the client talks to.
std::string serviceBaseURL();

} // namespace mornex::ServiceKeys
