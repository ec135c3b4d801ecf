/*
 * Runs the client side of a web sign-in against one identity provider. The steps follow one
 * another: an authorize address sends the user to the provider, a signed client secret and the
 * returned code are traded for tokens, and the id token's claims are checked before its subject is
 * handed out. The parsed signing key is kept between calls, and the clock given at construction
 * dates the secrets and judges expiry. Failures found by the code itself are thrown as
 * SignInError, while malformed JSON surfaces as the JSON library's own exceptions.
 */
#include "app/account/AppleIDAuth.h"

#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cmath>

namespace mornex::account {

namespace {

using RARezeroridu::percentEncode;

// JSON Web Signatures use the URL-safe alphabet without padding, so 32 bytes give 43 characters
// and not 44.
std::string base64URL(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Puts back the padding that tokens leave out: 6 characters get two signs to make 8. A length such
// as 5 would need three, which is no valid Base64, and decoding fails. The abort option matters
// because Qt otherwise skips characters outside the alphabet.
std::optional<std::string> fromBase64URL(std::string text) {
    while (text.size() % 4 != 0) text += '=';
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                 QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded.toStdString();
}

// Qt replaces malformed sequences with U+FFFD while decoding, so bytes that are not UTF-8 come
// back changed and the comparison fails.
bool isUTF8(const std::string& bytes) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return text.toUtf8().toStdString() == bytes;
}

double systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

SignInError clientError(const std::string& reason) { return SignInError(500, reason, reason); }

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so a Key whose parsing threw is destroyed
// without trouble.
struct AppleIDAuth::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

// An empty clock falls back to the system time.
AppleIDAuth::AppleIDAuth(AppleSignInOptions options, std::string providerOrigin, Clock clock)
    : options_(std::move(options)), providerOrigin_(std::move(providerOrigin)),
      clock_(clock ? std::move(clock) : Clock(systemNow)) {}

// Defined here because destroying the unique_ptr needs the complete Key, which the header only
// declares.
AppleIDAuth::~AppleIDAuth() = default;

// The parameters `state` and `nonce` hide the members of the same name: what goes into the address
// is what the caller passes, not the stored attempt.
std::optional<std::string> AppleIDAuth::authorizeURL(const std::string& redirectURI, const std::set<Scope>& scopes,
                                                     const std::optional<std::string>& state,
                                                     const std::optional<std::string>& nonce) const {
    if (!RARezeroridu::isWebAddress(providerOrigin_, false)) return std::nullopt;
    std::string url = providerOrigin_ + "/auth/authorize";
    // Keeps its own `first` flag between calls, so the first pair follows '?' and later ones '&'.
    // Only values are percent-encoded; names must already be fit for a URL.
    auto add = [&url, first = true](const char* name, const std::string& value) mutable {
        url += first ? '?' : '&';
        first = false;
        url += name;
        url += '=';
        url += percentEncode(value);
    };
    add("client_id", options_.clientID);
    add("redirect_uri", redirectURI);
    add("response_type", "code");
    if (!scopes.empty()) {
        std::string names;
        // A std::set iterates in enum order, so both scopes always give "name email", whatever
        // order they were inserted in.
        for (Scope scope : scopes) {
            if (!names.empty()) names += ' ';
            names += scope == Scope::name ? "name" : "email";
        }
        add("scope", names);
    }
    if (state) add("state", *state);
    if (nonce) add("nonce", *nonce);
    return url;
}

namespace {

// Returns a key the caller must free. Text that is no PEM key and a key on another curve end in
// the same error; prime256v1 is OpenSSL's name for P-256.
EVP_PKEY* parseP256Key(const std::string& pem) {
    // The BIO reads straight from the string without copying it, so `pem` has to stay alive until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) throw clientError("Failed to read the signing key");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    char group[64] = {};
    std::size_t length = 0;
    if (!pkey || !EVP_PKEY_is_a(pkey, "EC") ||
        EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
        std::string(group, length) != "prime256v1") {
        EVP_PKEY_free(pkey);
        throw clientError("The signing key is not a P-256 private key");
    }
    return pkey;
}

// ES256 as JSON Web Signatures want it: r and s, 32 bytes each.
std::string signES256(EVP_PKEY* pkey, const std::string& input) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string der;
    std::size_t length = 0;
    // With a null buffer EVP_DigestSign only reports the largest size the signature can have. The
    // second call signs and sets the real length, which can be smaller, hence the second resize.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    if (ok) {
        der.resize(length);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &length,
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
        der.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) throw clientError("Failed to sign the client secret");
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (!sig) throw clientError("Failed to sign the client secret");
    std::string raw(64, '\0');
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to `sig`, so it may be freed only after both are copied out.
    ECDSA_SIG_get0(sig, &r, &s);
    // Pads on the left with zeros: an r of 31 significant bytes still fills bytes 0 to 31, and s
    // starts at byte 32. Unpadded numbers would shift s and spoil the signature.
    BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
}

} // namespace

std::string AppleIDAuth::makeClientSecret(double lifetime) {
    // Token times are whole seconds: a clock of 1000.7 and a lifetime of 300 give iat 1000 and exp
    // 1300.
    auto iat = static_cast<std::int64_t>(std::floor(clock_()));
    auto exp = iat + static_cast<std::int64_t>(std::llround(lifetime));
    if (!key_) {
        auto key = std::make_unique<Key>();
        key->pkey = parseP256Key(options_.privateKey);
        // Stored only after parsing succeeded. A bad key leaves key_ null, so hasAddedKeys stays
        // false and the next call parses again.
        key_ = std::move(key);
    }
    nlohmann::ordered_json header = {{"alg", "ES256"}, {"kid", options_.keyID}};
    nlohmann::ordered_json payload = {
        {"iss", options_.teamID}, {"iat", iat}, {"exp", exp}, {"aud", providerOrigin_}, {"sub", options_.clientID}};
    // The signature covers the encoded text, so exactly this string must also open the returned
    // token; dumping the JSON again for the result would risk a mismatch.
    std::string input = base64URL(header.dump()) + "." + base64URL(payload.dump());
    return input + "." + base64URL(signES256(key_->pkey, input));
}

// OAuth requires the redirect address here to equal the one sent to the authorize page.
AppleIDAuth::AccessTokenResponse AppleIDAuth::exchangeCode(const std::string& clientSecret, const std::string& code,
                                                           const std::string& redirectURI) const {
    if (!RARezeroridu::isWebAddress(providerOrigin_, false)) throw clientError("Failed to form token URL");
    RARezeroridu::URLRequest request;
    request.url = providerOrigin_ + "/auth/token";
    request.httpMethod = "POST";
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.httpBody = "client_id=" + percentEncode(options_.clientID) + "&client_secret=" + percentEncode(clientSecret) +
                       "&grant_type=authorization_code&code=" + percentEncode(code) +
                       "&redirect_uri=" + percentEncode(redirectURI);

    RARezeroridu::URLSessionConfiguration configuration;
    // A 404 has to come back as a reply for the status branch below to turn it into a SignInError.
    configuration.throwsOnNotFound = false;
    RARezeroridu::HVURLSession session(configuration);
    auto reply = session.send(std::move(request));

    long status = reply.response.statusCode;
    if (status > 299) {
        std::string description = "no_reason";
        // Parsing without exceptions yields a discarded value for a body that is no JSON, which
        // is_object rejects. Such a reply is reported as "no_reason", while
        // {"error":"invalid_grant"} is reported as "invalid_grant".
        auto body = nlohmann::json::parse(reply.data, nullptr, false);
        if (body.is_object() && body.contains("error") && body["error"].is_string()) description = body["error"];
        throw SignInError(status, description, RARezeroridu::localizedStringForStatusCode(status));
    }
    auto json = nlohmann::json::parse(reply.data);  // a body that is no JSON fails here
    AccessTokenResponse response;
    // `at` throws for a missing field, so a partly filled response is never returned.
    response.accessToken = json.at("access_token").get<std::string>();
    response.expiresIn = json.at("expires_in").get<double>();
    response.idToken = json.at("id_token").get<std::string>();
    response.refreshToken = json.at("refresh_token").get<std::string>();
    response.tokenType = json.at("token_type").get<std::string>();
    return response;
}

std::string AppleIDAuth::decodeIdToken(const AccessTokenResponse& response, const std::string& expectedNonce) const {
    auto dot = response.idToken.find('.');
    if (dot == std::string::npos) throw clientError("Invalid number of components in id token received in response");
    auto end = response.idToken.find('.', dot + 1);
    // Takes the text between the first two dots: in "aa.bb.cc" they stand at 2 and 5, which gives
    // "bb". Without a second dot the rest of the token is used.
    auto payload = fromBase64URL(response.idToken.substr(dot + 1, end == std::string::npos ? end : end - dot - 1));
    if (!payload || !isUTF8(*payload)) throw clientError("Failed to decode payload from id token received in response");

    auto json = nlohmann::json::parse(*payload);
    AppleIdToken token;
    token.iss = json.at("iss").get<std::string>();
    token.sub = json.at("sub").get<std::string>();
    token.aud = json.at("aud").get<std::string>();
    token.exp = json.at("exp").get<double>();
    token.iat = json.at("iat").get<double>();
    token.nonce = json.at("nonce").get<std::string>();
    token.nonce_supported = json.at("nonce_supported").get<bool>();
    // The one claim that may be absent; each of the others throws when it is missing or has the
    // wrong type.
    if (json.contains("at_hash")) token.at_hash = json.at("at_hash").get<std::string>();
    token.auth_time = json.at("auth_time").get<double>();

    // The token came over our own TLS exchange with the provider; what it says must still be
    // meant for this client and this attempt.
    if (token.iss != providerOrigin_) throw clientError("The id token was not issued by the sign-in service");
    if (token.aud != options_.clientID) throw clientError("The id token is meant for another client");
    // The expiry second itself is already too late: with exp 1300 a clock of 1299.9 passes and
    // 1300 does not.
    if (token.exp <= clock_()) throw clientError("The id token has expired");
    // An empty expected nonce is refused outright, since it would otherwise match a token whose
    // nonce is empty too.
    if (expectedNonce.empty() || token.nonce != expectedNonce) throw clientError("The id token belongs to another sign-in");
    return token.sub;
}

} // namespace mornex::account
