/*
 * Turns the stored sign-in settings into the provider options the web sign-in works with.
 * makeAppleIDAuthOptions checks the plain settings first and opens the key file only when they are
 * all filled in, so a half-configured install logs no key warning. loadSigningKey then vets the
 * file before reading it and gives back decoded text.
 */
#include "app/account/SignInSettings.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <QByteArray>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace mornex::account {

namespace SignInKeys {

// The function-local static builds the key on first call, so the order in which translation units
// initialise does not matter.
#define MORNEX_SIGN_IN_KEY(name, stored, fallback)                  \
    const SettingKey<std::string>& name() {                          \
        static const SettingKey<std::string> key(stored, fallback); \
        return key;                                                  \
    }

MORNEX_SIGN_IN_KEY(providerOrigin, "signInProviderOrigin", "")
MORNEX_SIGN_IN_KEY(clientID, "signInClientID", "app.mornex.web")
MORNEX_SIGN_IN_KEY(teamID, "signInTeamID", "")
MORNEX_SIGN_IN_KEY(keyID, "signInKeyID", "")
MORNEX_SIGN_IN_KEY(keyFile, "signInKeyFile", "")
MORNEX_SIGN_IN_KEY(redirectSite, "signInRedirectSite", "https://mornex.app")

#undef MORNEX_SIGN_IN_KEY

} // namespace SignInKeys

namespace {

const VIZidivuviv::HVLogger& signInLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "SignInSettings");
    return log;
}

} // namespace

std::optional<std::string> loadSigningKey(const std::string& path) {
    if (path.empty()) return std::nullopt;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        signInLogger().warning("The signing key file is missing: " + path);
        return std::nullopt;
    }
    // Group and other bits must all be clear: 0600 passes, while 0640 leaves 040 and is refused.
    if ((info.st_mode & 077) != 0) {
        signInLogger().error("The signing key file is readable by others and is not used: " + path);
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (!file || text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    if (text.find("-----BEGIN") != std::string::npos) return text;

    // One line of Base64, padded to a multiple of four.
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    while (text.size() % 4 != 0) text += '=';
    // Ten characters of Base64 have become twelve by now. Decoding stops at a bad character
    // instead of skipping it, so a damaged key yields none rather than garbage.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::optional<AppleIDAuth::AppleSignInOptions> makeAppleIDAuthOptions() {
    AppleIDAuth::AppleSignInOptions options{SignInKeys::clientID().value(), SignInKeys::teamID().value(),
                                            SignInKeys::keyID().value(), {}};
    // The provider's origin is no part of the options, but without it they would be of no use.
    if (options.clientID.empty() || options.teamID.empty() || options.keyID.empty() ||
        SignInKeys::providerOrigin().value().empty())
        return std::nullopt;
    auto key = loadSigningKey(SignInKeys::keyFile().value());
    if (!key) return std::nullopt;
    options.privateKey = std::move(*key);
    return options;
}

// The path is appended as it stands, so the stored site must not end in a slash.
std::string redirectURI() { return SignInKeys::redirectSite().value() + "/login"; }

} // namespace mornex::account
