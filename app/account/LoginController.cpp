/*
 * Runs the web sign-in and turns the resulting identifier into the current user.
 * authorizeAppleIDForNotarizedEnv stores a new state and nonce and opens the browser;
 * handleAppleIDRedirect checks the returning state, exchanges the code and hands an identifier to
 * its completion. processLogin is a separate step that the caller starts with such an identifier.
 * Work that finishes later checks alive_ before it touches the controller.
 */
#include "app/account/LoginController.h"

#include "app/account/SignInSettings.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/ui/ExternalOpen.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QApplication>
#include <QUrl>
#include <QUuid>

namespace mornex::account {

namespace {

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "LoginController");
    return log;
}

// About half a year, the longest the provider accepts.
constexpr double kClientSecretLifetime = 15'777'000;

std::string randomToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

} // namespace

LoginController::LoginController(std::shared_ptr<BaseCoordinator> coordinator,
                                 std::shared_ptr<ViewController> viewController, URLOpener opener)
    : coordinator_(std::move(coordinator)), viewController_(std::move(viewController)), opener_(std::move(opener)) {
    // An empty std::function throws when called, so a default is put in place here and opener_ can
    // be used without a check.
    if (!opener_) {
        // The sign-in starts from a click in the active window: a refusal is told there.
        opener_ = [](const std::string& url) { openExternally(QApplication::activeWindow(), QUrl(QString::fromStdString(url))); };
    }
}

LoginController::~LoginController() { *alive_ = false; }

// Order for the caller's hooks: preProcessBlock first, then on success setupUser, postProcessBlock
// and the completion, or on failure cancellationBlock and the completion.
void LoginController::processLogin(const std::string& identifier, std::function<void(std::exception_ptr)> completion) {
    VIZidivuviv::assertMainThread();
    // The account identifier is a credential: it never reaches events or logs.
    coordinator_->analytics().recordEvent("Login: Processing");
    if (preProcessBlock) preProcessBlock();
    // Posted rather than called, so the completion never runs inside processLogin itself. It
    // captures no controller, so it still arrives if the controller is destroyed in between.
    auto finish = [completion](std::exception_ptr error) {
        if (completion) VIZidivuviv::postToMain([completion, error] { completion(error); });
    };
    if (isTransitioningToAppleID) {
        auto error = std::make_exception_ptr(makeError("An unknown error has occurred.", 500));
        if (viewController_) viewController_->presentError(error);
        if (cancellationBlock) cancellationBlock();
        finish(error);
        // Cleared after one refusal, so the next call goes through to the coordinator.
        isTransitioningToAppleID = false;
        return;
    }
    // The controller holds the only lasting reference, so lock() fails once it is destroyed. The
    // answer is then dropped, hooks and completion included.
    std::weak_ptr<bool> alive = alive_;
    coordinator_->processUUID(identifier, true, [this, alive, finish](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
        if (!alive.lock()) return;
        if (user && !error) {
            coordinator_->setupUser(user, false);
            if (postProcessBlock) postProcessBlock();
            finish(nullptr);
        } else {
            if (cancellationBlock) cancellationBlock();
            // A missing user without an error still counts as failure, so the completion gets a
            // 500 error and not a null one that would read as success.
            finish(error ? error : std::make_exception_ptr(makeError("An unknown error has occurred.", 500)));
        }
    });
}

bool LoginController::isWebSignInAvailable() { return makeAppleIDAuthOptions().has_value(); }

// Makes the client on first use and keeps it, since the state and nonce of the attempt live in it.
// Without options nothing is kept, and the next call tries again.
AppleIDAuth* LoginController::makeAuthController() {
    if (!authController_) {
        auto options = makeAppleIDAuthOptions();
        if (!options) return nullptr;
        authController_ = std::make_shared<AppleIDAuth>(std::move(*options), SignInKeys::providerOrigin().value());
    }
    return authController_.get();
}

// Each start overwrites the previous state and nonce, so only the attempt started last can be
// completed.
bool LoginController::authorizeAppleIDForNotarizedEnv() {
    VIZidivuviv::assertMainThread();
    AppleIDAuth* auth = makeAuthController();
    if (!auth) {
        logger().error("Web sign-in is not set up");
        return false;
    }
    // Both are unguessable and belong to this attempt only.
    auth->state = randomToken();
    auth->nonce = randomToken();
    auto url = auth->authorizeURL(redirectURI(), {}, auth->state, auth->nonce);
    if (!url) {
        logger().error("Failed to form url for logging in via Apple ID Rest API");
        return false;
    }
    // The address carries the attempt's state and nonce: it is not logged.
    logger().info("Formed url for logging in via Apple ID Rest API");
    opener_(*url);
    return true;
}

void LoginController::handleAppleIDRedirect(const std::string& code, const std::string& state,
                                            std::function<void(std::optional<std::string>, std::exception_ptr)> completion) {
    VIZidivuviv::assertMainThread();
    AppleIDAuth* auth = authController_.get();
    // The pointer and the optional are tested before they are read. A redirect with no attempt
    // waiting fails here just like one with the wrong state.
    if (!auth || !auth->state || *auth->state != state || !auth->nonce) {
        auto error = std::make_exception_ptr(clientError("State does not match"));
        VIZidivuviv::postToMain([completion = std::move(completion), error] { completion(std::nullopt, error); });
        return;
    }
    std::string nonce = *auth->nonce;
    // Used up before the exchange begins, so a second redirect with the same state is refused. If
    // a later step fails, the user has to start a new sign-in.
    auth->state.reset();
    auth->nonce.reset();

    // Signing is quick and keeps the key on this thread; only the exchange waits elsewhere.
    std::string secret;
    try {
        secret = auth->makeClientSecret(kClientSecretLifetime);
    } catch (...) {
        auto error = std::current_exception();
        VIZidivuviv::postToMain([completion = std::move(completion), error] { completion(std::nullopt, error); });
        return;
    }
    // The background work holds its own reference, so the client outlives a controller destroyed
    // during the exchange.
    std::shared_ptr<AppleIDAuth> client = authController_;
    VIZidivuviv::runAsync(
        [client, secret = std::move(secret), code, nonce, redirect = redirectURI()] {
            auto reply = client->exchangeCode(secret, code, redirect);
            return client->decodeIdToken(reply, nonce);
        },
        [alive = std::weak_ptr<bool>(alive_), completion = std::move(completion)](std::optional<std::string> identifier,
                                                                                  std::exception_ptr error) {
            if (!alive.lock()) return;
            if (error) logger().error("Web sign-in failed: " + errorDescription(error));
            // An error comes with an empty identifier. The completion is called without a check,
            // so unlike in processLogin it must not be empty.
            completion(error ? std::nullopt : std::move(identifier), error);
        });
}

} // namespace mornex::account
