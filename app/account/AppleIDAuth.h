#pragma once

// The web sign-in client: builds the provider's authorize address, signs the ES256 client
// secret, exchanges the redirect's code at the token endpoint and reads the user out of the
// id token. Holds the signing key in memory only; never logs it or any token.

#include "platform/VIZidivuviv/MornexError.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace mornex::account {

// The client's own failures and the token endpoint's refusals. `message` is the localized
// description; `failureReason` says what went wrong.
class SignInError : public MornexError {
public:
    SignInError(long long code, std::string description, std::string failureReason)
        : MornexError("NSCocoaErrorDomain", code, std::move(description)), failureReason_(std::move(failureReason)) {}
    const std::string& failureReason() const noexcept { return failureReason_; }

private:
    std::string failureReason_;
};

// An error of the client itself: code 500, `reason` as description and failure reason.
SignInError clientError(const std::string& reason);

class AppleIDAuth {
public:
    struct AppleSignInOptions {
        std::string clientID;
        std::string teamID;
        std::string keyID;
        std::string privateKey;  // PEM text of an EC P-256 key
    };

    enum class Scope { name, email };

    struct AccessTokenResponse {
        std::string accessToken;
        double expiresIn = 0;
        std::string idToken;
        std::string refreshToken;
        std::string tokenType;
    };

    struct AppleIdToken {
        std::string iss;
        std::string sub;
        std::string aud;
        double exp = 0;
        double iat = 0;
        std::string nonce;
        bool nonce_supported = false;
        std::optional<std::string> at_hash;
        double auth_time = 0;
    };

    using Clock = std::function<double()>;  // seconds since 1970

    // `providerOrigin` is the identity provider's scheme and host ("https://host"), with no path.
    AppleIDAuth(AppleSignInOptions options, std::string providerOrigin, Clock clock = {});
    ~AppleIDAuth();
    AppleIDAuth(const AppleIDAuth&) = delete;
    AppleIDAuth& operator=(const AppleIDAuth&) = delete;

    const AppleSignInOptions& options() const { return options_; }
    const std::string& providerOrigin() const { return providerOrigin_; }
    bool hasAddedKeys() const { return key_ != nullptr; }

    // The attempt in progress: set by the login controller before the browser opens.
    std::optional<std::string> state;
    std::optional<std::string> nonce;

    std::optional<std::string> authorizeURL(const std::string& redirectURI, const std::set<Scope>& scopes,
                                            const std::optional<std::string>& state,
                                            const std::optional<std::string>& nonce) const;

    // A compact ES256 token valid for `lifetime` seconds. The key is parsed on first success.
    std::string makeClientSecret(double lifetime);

    // Blocks on the network: never call on the main thread.
    AccessTokenResponse exchangeCode(const std::string& clientSecret, const std::string& code,
                                     const std::string& redirectURI) const;

    // The id token's subject, accepted only when it was issued by the provider for this
    // client, has not expired and carries `expectedNonce`.
    std::string decodeIdToken(const AccessTokenResponse& response, const std::string& expectedNonce) const;

private:
    struct Key;
    AppleSignInOptions options_;
    std::string providerOrigin_;
    Clock clock_;
    std::unique_ptr<Key> key_;
};

} // namespace mornex::account
