#pragma once

// Where the web sign-in finds the provider and its credentials. Only the client id has a
// built-in value; the operator supplies the rest. The signing key lives in a file of its own
// (owner-only), never in the settings file or the program.

#include "app/account/AppleIDAuth.h"
#include "platform/system/Settings.h"

#include <optional>
#include <string>

namespace mornex::account {

namespace SignInKeys {
const SettingKey<std::string>& providerOrigin();  // "signInProviderOrigin": "https://host"
const SettingKey<std::string>& clientID();        // "signInClientID"
const SettingKey<std::string>& teamID();          // "signInTeamID"
const SettingKey<std::string>& keyID();           // "signInKeyID"
const SettingKey<std::string>& keyFile();         // "signInKeyFile": path of the signing key
const SettingKey<std::string>& redirectSite();    // "signInRedirectSite": "https://host"
} // namespace SignInKeys

// The signing key's PEM text from `path`: the PEM itself, or one line of Base64 of it. None
// when the file is missing, unreadable, readable by others than its owner, or empty.
std::optional<std::string> loadSigningKey(const std::string& path);

// The client's options from the settings, or none when any of them (the key included) is missing.
std::optional<AppleIDAuth::AppleSignInOptions> makeAppleIDAuthOptions();

// The redirect page both the authorize address and the code exchange use.
std::string redirectURI();

} // namespace mornex::account
