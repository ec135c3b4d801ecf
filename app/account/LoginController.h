#pragma once

// Turns a proof of identity into the signed-in user. This part carries the web sign-in:
// the browser is sent to the provider, and its redirect (code and state) comes back here.
// Main thread only.

#include "app/account/AppleIDAuth.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mornex {
class BaseCoordinator;
class ViewController;
} // namespace mornex

namespace mornex::account {

class LoginController {
public:
    // Opens an address in the user's browser.
    using URLOpener = std::function<void(const std::string&)>;

    // `viewController` presents the errors of a refused sign-in. Without `opener` the desktop
    // opens the address, and a desktop with no browser is told of in the active window.
    LoginController(std::shared_ptr<BaseCoordinator> coordinator, std::shared_ptr<ViewController> viewController,
                    URLOpener opener = {});
    ~LoginController();

    std::function<void()> preProcessBlock, postProcessBlock, cancellationBlock;
    bool isTransitioningToAppleID = false;

    // Has the coordinator find or create the account and make it current. `completion` runs
    // later on the main thread, with the error on failure (not presented here).
    void processLogin(const std::string& identifier, std::function<void(std::exception_ptr)> completion = {});

    // Whether the web sign-in is set up (provider, ids and signing key); without it the
    // provider's button says so.
    static bool isWebSignInAvailable();

    // Starts a web sign-in with a fresh state and nonce; false when it is not set up.
    bool authorizeAppleIDForNotarizedEnv();

    // Completes the web sign-in started last: `completion` gets the user identifier, or the
    // error. The attempt's state and nonce are used once.
    void handleAppleIDRedirect(const std::string& code, const std::string& state,
                               std::function<void(std::optional<std::string>, std::exception_ptr)> completion);

    // The web sign-in client, once made (for tests: the attempt in progress).
    AppleIDAuth* authController() const { return authController_.get(); }

private:
    AppleIDAuth* makeAuthController();

    std::shared_ptr<BaseCoordinator> coordinator_;
    std::shared_ptr<ViewController> viewController_;
    URLOpener opener_;
    std::shared_ptr<AppleIDAuth> authController_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace mornex::account
