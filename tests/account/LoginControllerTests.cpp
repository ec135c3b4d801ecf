/*
 * Drives the web sign-in from the opened provider address to the redirect that answers it. The
 * fixture points the sign-in settings at its own TokenEndpoint and collects opened addresses
 * instead of starting a browser. A test starts an attempt, reads the state and nonce out of the
 * collected address and plays the browser's part through redirect(). A redirect is accepted only
 * with the state of the latest attempt, and the id token only with that attempt's nonce, so
 * start() has to come before lastAttempt().
 */
#include "app/account/LoginController.h"
#include "app/account/SignInSettings.h"
#include "tests/account/TestKeys.h"
#include "tests/account/TokenEndpoint.h"
#include "tests/support/TestSupport.h"

#include "platform/VIZidivuviv/MainThread.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

#include <fstream>

using namespace mornex::account;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

// What the completion handler reported. An empty failure means that no error was passed; a refused
// sign-in leaves identifier unset.
struct Outcome {
    std::optional<std::string> identifier;
    std::string failure;
};

class WebSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = mornex::test::testHome() + "/web-sign-in.pem";
        // The stream is a temporary, so the key is flushed and the file closed at the end of this
        // statement, before a setting names the path.
        std::ofstream(path, std::ios::trunc) << mornex::test::makeP256Key().privatePEM;
        ::chmod(path.c_str(), 0600);
        SignInKeys::providerOrigin().setValue(endpoint.origin());
        SignInKeys::teamID().setValue("TEAM123456");
        SignInKeys::keyID().setValue("KEY1234567");
        SignInKeys::keyFile().setValue(path);
        login = runOnMainQueueWithoutDeadlocking(
            [this] { return std::make_shared<LoginController>(nullptr, nullptr, [this](const std::string& url) { opened.push_back(url); }); });
    }
    void TearDown() override {
        // The controller's callback captures this fixture, so the controller is released first, on
        // the main queue where it was made.
        runOnMainQueueWithoutDeadlocking([this] { login.reset(); });
        for (auto* k : {&SignInKeys::providerOrigin(), &SignInKeys::teamID(), &SignInKeys::keyID(), &SignInKeys::keyFile()})
            k->reset();
    }

    // The state and nonce of the address last opened.
    std::pair<std::string, std::string> lastAttempt() const {
        // back() needs at least one opened address: call this only after a successful start().
        QUrlQuery query(QUrl(QString::fromStdString(opened.back())));
        return {query.queryItemValue("state").toStdString(), query.queryItemValue("nonce").toStdString()};
    }

    Outcome redirect(const std::string& code, const std::string& state) {
        // Shared with the handler, which may still run after the wait below has given up and this
        // function has returned.
        auto outcome = std::make_shared<Outcome>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        runOnMainQueueWithoutDeadlocking([&] {
            login->handleAppleIDRedirect(code, state, [outcome, done](std::optional<std::string> identifier, std::exception_ptr error) {
                outcome->identifier = identifier;
                if (error) outcome->failure = mornex::errorDescription(error);
                *done = true;
            });
        });
        EXPECT_TRUE(mornex::test::waitUntil([&] { return done->load(); }));
        return *outcome;
    }

    void start() { ASSERT_TRUE(runOnMainQueueWithoutDeadlocking([this] { return login->authorizeAppleIDForNotarizedEnv(); })); }

    mornex::test::TokenEndpoint endpoint;
    std::vector<std::string> opened;
    std::shared_ptr<LoginController> login;
};

} // namespace

TEST_F(WebSignIn, RedirectOfTheLatestAttemptSignsInOnce) {
    // Runs when the token is requested, not here, so lastAttempt() yields the second attempt's
    // nonce although nothing has been opened yet.
    endpoint.idClaims = [&](const std::map<std::string, std::string>&) {
        return nlohmann::json{{"iss", endpoint.origin()}, {"sub", "user-42"}, {"aud", "app.mornex.web"},
                              {"exp", 4'000'000'000.0}, {"iat", 0}, {"nonce", lastAttempt().second},
                              {"nonce_supported", true}, {"auth_time", 0}};
    };
    start();
    auto first = lastAttempt();
    start();
    auto second = lastAttempt();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(first.first, second.first);
    EXPECT_NE(first.second, second.second);
    EXPECT_EQ(opened.back().rfind(endpoint.origin() + "/auth/authorize?client_id=app.mornex.web&redirect_uri=", 0), 0u);

    EXPECT_EQ(redirect("code-1", first.first).failure, "State does not match");
    // The state is compared before the code is exchanged, so a stale redirect costs no request.
    EXPECT_EQ(endpoint.requests, 0);

    auto signedIn = redirect("code-2", second.first);
    EXPECT_EQ(signedIn.identifier, "user-42") << signedIn.failure;
    EXPECT_EQ(endpoint.form["code"], "code-2");
    EXPECT_EQ(endpoint.form["redirect_uri"], "https://mornex.app/login");

    // The same redirect again finds the attempt used up.
    EXPECT_EQ(redirect("code-2", second.first).failure, "State does not match");
    EXPECT_EQ(endpoint.requests, 1);
}

TEST_F(WebSignIn, RedirectBeforeAnyAttemptOrWithoutSetUpFails) {
    EXPECT_EQ(redirect("code", "S").failure, "State does not match");
    EXPECT_EQ(endpoint.requests, 0);

    // The other three settings stay valid, so the key file that does not exist is what makes the
    // web sign-in unavailable.
    SignInKeys::keyFile().setValue(mornex::test::testHome() + "/no-such-key.pem");
    runOnMainQueueWithoutDeadlocking([this] {
        EXPECT_FALSE(LoginController::isWebSignInAvailable());
        EXPECT_FALSE(login->authorizeAppleIDForNotarizedEnv());
    });
    EXPECT_TRUE(opened.empty());
}

TEST_F(WebSignIn, TokenFromAnotherAttemptIsRefused) {
    endpoint.idClaims = [&](const std::map<std::string, std::string>&) {
        return nlohmann::json{{"iss", endpoint.origin()}, {"sub", "user-42"}, {"aud", "app.mornex.web"},
                              {"exp", 4'000'000'000.0}, {"iat", 0}, {"nonce", "someone else's"},
                              {"nonce_supported", true}, {"auth_time", 0}};
    };
    start();
    // The state is the right one and only the nonce differs, so the refusal comes from the token
    // check and not from the state check.
    auto outcome = redirect("code", lastAttempt().first);
    EXPECT_EQ(outcome.identifier, std::nullopt);
    EXPECT_EQ(outcome.failure, "The id token belongs to another sign-in");
}
