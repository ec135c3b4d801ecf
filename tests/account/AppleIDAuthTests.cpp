/*
 * Follows a sign-in from start to end: the authorize URL, the signed client secret, the exchange
 * of a code for tokens, and the check of the id token's claims. The origin and the clock are
 * passed to the constructor, so requests go to a test endpoint and times are exact. Helpers in the
 * unnamed namespace build tokens from a valid set of claims, and each refusal test changes one
 * thing, so the reason reported can be tied to that change.
 */
#include "app/account/AppleIDAuth.h"
#include "tests/account/TestKeys.h"
#include "tests/account/TokenEndpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>


using mornex::account::AppleIDAuth;
using mornex::account::SignInError;

namespace {

// The fixed present for the tests; token times are written relative to it.
constexpr double kNow = 1'800'000'000;
const std::string kOrigin = "https://id.example";

AppleIDAuth::AppleSignInOptions options(std::string privateKey = {}) {
    return {"app.mornex.web", "TEAM123456", "KEY1234567", std::move(privateKey)};
}

std::string b64url(const std::string& text) { return mornex::test::base64URL(text); }

// Decodes one dot-separated part of a token as JSON: index 0 is the header, 1 the payload. Each
// round moves start just past the next dot. For a last part, find returns npos and substr stops at
// the end of the string. The token must have enough dots, since a missing one would wrap start
// back to 0.
nlohmann::json decodePart(const std::string& token, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
    auto end = token.find('.', start);
    auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(token.substr(start, end - start)),
                                        QByteArray::Base64UrlEncoding);
    return nlohmann::json::parse(bytes.toStdString());
}

// The valid baseline: it expires 600 seconds after kNow and carries the nonce that the decode
// helper below expects by default.
nlohmann::json idClaims() {
    return {{"iss", kOrigin}, {"sub", "001234.user"}, {"aud", "app.mornex.web"}, {"exp", kNow + 600},
            {"iat", kNow - 10}, {"nonce", "N-1"}, {"nonce_supported", true}, {"auth_time", kNow - 10}};
}

std::string idToken(const nlohmann::json& claims) { return b64url(R"({"alg":"RS256"})") + "." + b64url(claims.dump()) + ".sig"; }

// Returns the error so that a test can check its code and texts. If fn throws nothing, the test is
// marked failed and a placeholder with code 0 lets the caller go on; other exception types pass
// through.
template <class F>
SignInError signInError(F&& fn) {
    try {
        fn();
    } catch (const SignInError& e) {
        return e;
    }
    ADD_FAILURE() << "no sign-in error";
    return SignInError(0, "", "");
}

} // namespace

TEST(AppleIDAuth, AuthorizeURLKeepsItsItemOrderAndEncodesEveryValue) {
    AppleIDAuth auth(options(), kOrigin);
    using Scope = AppleIDAuth::Scope;
    // Items left unset must vanish from the query instead of appearing empty. In the second case
    // the nonce "N 1&x=y" becomes "N%201%26x%3Dy"; left raw, its "&" would begin a new item named
    // x.
    struct Case {
        std::set<Scope> scopes;
        std::optional<std::string> state, nonce;
        std::string query;
    } cases[] = {
        {{}, {}, {}, "client_id=app.mornex.web&redirect_uri=https%3A%2F%2Fmornex.app%2Flogin&response_type=code"},
        {{Scope::name, Scope::email}, "S-1", "N 1&x=y",
         "client_id=app.mornex.web&redirect_uri=https%3A%2F%2Fmornex.app%2Flogin&response_type=code"
         "&scope=name%20email&state=S-1&nonce=N%201%26x%3Dy"},
        {{Scope::email}, {}, "n", "client_id=app.mornex.web&redirect_uri=https%3A%2F%2Fmornex.app%2Flogin"
                                  "&response_type=code&scope=email&nonce=n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth.authorizeURL("https://mornex.app/login", c.scopes, c.state, c.nonce),
                  kOrigin + "/auth/authorize?" + c.query);
    }
    AppleIDAuth unset(options(), "");
    EXPECT_EQ(unset.authorizeURL("https://mornex.app/login", {}, "S", "N"), std::nullopt);
}

TEST(AppleIDAuth, ClientSecretIsSignedWithTheKeyAndCarriesTheClaims) {
    auto key = mornex::test::makeP256Key();
    // The extra 0.75 shows that the issue time is cut to whole seconds: iat must be exactly
    // 1'800'000'000.
    AppleIDAuth auth(options(key.privatePEM), kOrigin, [] { return kNow + 0.75; });

    std::string secret = auth.makeClientSecret(15'777'000);
    EXPECT_TRUE(auth.hasAddedKeys());
    EXPECT_TRUE(mornex::test::verifyES256(secret, key.publicPEM));
    // A fresh key pair must not verify the secret, which shows that the check above depends on the
    // key.
    EXPECT_FALSE(mornex::test::verifyES256(secret, mornex::test::makeP256Key().publicPEM));

    EXPECT_EQ(decodePart(secret, 0), nlohmann::json({{"alg", "ES256"}, {"kid", "KEY1234567"}}));
    auto claims = decodePart(secret, 1);
    EXPECT_EQ(claims["iss"], "TEAM123456");
    EXPECT_EQ(claims["aud"], kOrigin);
    EXPECT_EQ(claims["sub"], "app.mornex.web");
    EXPECT_EQ(claims["iat"], 1'800'000'000);
    // The argument of makeClientSecret is a lifetime in seconds counted from iat, not an end time.
    EXPECT_EQ(claims["exp"].get<double>() - claims["iat"].get<double>(), 15'777'000);

    // Later secrets reuse the registered key and are signed afresh.
    std::string second = auth.makeClientSecret(60);
    EXPECT_TRUE(mornex::test::verifyES256(second, key.publicPEM));
}

TEST(AppleIDAuth, KeyThatIsNotAP256PrivateKeyFailsEveryRequest) {
    auto key = mornex::test::makeP256Key();
    // One text isn't a key at all; the other is a real key but the public half, which can't sign.
    for (const std::string& pem : {std::string("not a key"), key.publicPEM}) {
        AppleIDAuth auth(options(pem), kOrigin);
        // The second attempt shows that a failed key isn't taken as registered: it fails the same
        // way and hasAddedKeys stays false.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto error = signInError([&] { auth.makeClientSecret(60); });
            EXPECT_EQ(error.code(), 500);
            EXPECT_FALSE(auth.hasAddedKeys());
        }
    }
}

using mornex::test::TokenEndpoint;
using mornex::test::tokenReply;

TEST(AppleIDAuth, ExchangeSendsTheEncodedFormAndReadsTheReply) {
    TokenEndpoint endpoint;
    AppleIDAuth auth(options(), endpoint.origin());
    endpoint.body = tokenReply("h.p.s");

    // The values hold characters with a meaning of their own in a form body: a raw "+" would be
    // read as a space and a raw "&" would end the field. The endpoint must get them back
    // unchanged.
    auto reply = auth.exchangeCode("secret.with+plus", "c/o=de&x", "https://mornex.app/login?a=b c");
    EXPECT_EQ(reply.idToken, "h.p.s");
    EXPECT_EQ(reply.refreshToken, "R");
    EXPECT_EQ(reply.expiresIn, 3600);
    EXPECT_EQ(endpoint.contentType, "application/x-www-form-urlencoded");
    std::map<std::string, std::string> expected = {{"client_id", "app.mornex.web"},
                                                   {"client_secret", "secret.with+plus"},
                                                   {"grant_type", "authorization_code"},
                                                   {"code", "c/o=de&x"},
                                                   {"redirect_uri", "https://mornex.app/login?a=b c"}};
    EXPECT_EQ(endpoint.form, expected);
}

TEST(AppleIDAuth, ExchangeFailuresCarryTheStatusAndTheProvidersReason) {
    TokenEndpoint endpoint;
    AppleIDAuth auth(options(), endpoint.origin());
    // The description comes from the reply's "error" when that is a string. A number, as in the
    // 401 case, or a body that isn't JSON, as in the 500 case, gives "no_reason". The failure
    // reason follows the HTTP status.
    struct Case {
        int status;
        std::string body, type, description, reason;
    } cases[] = {
        {400, R"({"error":"invalid_grant"})", "application/json", "invalid_grant", "bad request"},
        {401, R"({"error":7})", "application/json", "no_reason", "unauthorized"},
        {500, "<html>oops</html>", "text/html", "no_reason", "internal server error"},
    };
    for (const auto& c : cases) {
        endpoint.status = c.status;
        endpoint.body = c.body;
        endpoint.bodyType = c.type;
        auto error = signInError([&] { auth.exchangeCode("s", "c", "r"); });
        EXPECT_EQ(error.code(), c.status);
        EXPECT_EQ(error.localizedDescription(), c.description);
        EXPECT_EQ(error.failureReason(), c.reason);
    }

    endpoint.status = 200;
    // A 200 reply isn't enough by itself: without its refresh token the exchange throws.
    auto incomplete = nlohmann::json::parse(tokenReply("h.p.s"));
    incomplete.erase("refresh_token");
    endpoint.body = incomplete.dump();
    EXPECT_THROW(auth.exchangeCode("s", "c", "r"), std::exception);

    AppleIDAuth unset(options(), "");
    EXPECT_EQ(signInError([&] { unset.exchangeCode("s", "c", "r"); }).failureReason(), "Failed to form token URL");
}

TEST(AppleIDAuth, IdTokenIsAcceptedOnlyWhenItsClaimsCheckOut) {
    AppleIDAuth auth(options(), kOrigin, [] { return kNow; });
    auto decode = [&](const std::string& token, const std::string& nonce = "N-1") {
        AppleIDAuth::AccessTokenResponse response;
        response.idToken = token;
        return auth.decodeIdToken(response, nonce);
    };
    // Makes a token from the valid claims with one of them replaced, or removed when the value is
    // null.
    auto with = [](const char* claim, nlohmann::json value) {
        auto claims = idClaims();
        if (value.is_null()) claims.erase(claim);
        else claims[claim] = value;
        return idToken(claims);
    };

    EXPECT_EQ(decode(idToken(idClaims())), "001234.user");
    EXPECT_EQ(decode("x." + b64url(idClaims().dump())), "001234.user");  // two parts are enough
    EXPECT_EQ(decode(with("at_hash", "h")), "001234.user");
    EXPECT_EQ(decode(with("sub", "a>b?c~")), "a>b?c~");  // payload with "-" or "_" in its Base64

    // Each row expects its own reason. The first three fail before any claim can be read: no
    // second part, a payload that isn't Base64, and bytes that decode but aren't JSON. The expiry
    // row sets exp to kNow itself, so a token is already refused in the second it expires.
    struct Case {
        std::string token, nonce, reason;
    } refused[] = {
        {"onlyonepart", "N-1", "Invalid number of components in id token received in response"},
        {"h.!!!.s", "N-1", "Failed to decode payload from id token received in response"},
        {"h." + b64url("\xff\xfe") + ".s", "N-1", "Failed to decode payload from id token received in response"},
        {with("iss", "https://elsewhere.example"), "N-1", "The id token was not issued by the sign-in service"},
        {with("aud", "another.client"), "N-1", "The id token is meant for another client"},
        {with("exp", kNow), "N-1", "The id token has expired"},
        {idToken(idClaims()), "N-2", "The id token belongs to another sign-in"},
        {with("nonce", ""), "", "The id token belongs to another sign-in"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(signInError([&] { decode(c.token, c.nonce); }).failureReason(), c.reason) << c.token;
    }
    // A missing claim must throw as well, though here the type and reason of the exception are
    // left open.
    for (const char* required : {"nonce", "nonce_supported", "sub"}) {
        EXPECT_THROW(decode(with(required, nullptr)), std::exception) << required;
    }
}
