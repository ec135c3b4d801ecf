#pragma once

// The window a user without an account sees first: sign in with the provider in the browser
// or make up a private identifier, then the push-notification step, then the main window.
// Every account operation goes through the controller's LoginController. Main thread only.

#include "app/coordinator/ui/PaneCommands.h"
#include "app/coordinator/ui/ViewControllers.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
class QLabel;
class QPushButton;

namespace mornex {
class BaseCoordinator;
}

namespace mornex::account {

class LoginController;

class OnboardingViewModel : public QObject {
    Q_OBJECT
public:
    // While true the push-notification sheet is shown; closing the sheet clears it.
    bool showPushNotificationsSheet() const { return showPushNotificationsSheet_; }
    void setShowPushNotificationsSheet(bool v);
    // True while an account operation started from the view is under way.
    bool isConfiguringAccount() const { return isConfiguringAccount_; }
    void setIsConfiguringAccount(bool v);

signals:
    void changed();

private:
    bool showPushNotificationsSheet_ = false;
    bool isConfiguringAccount_ = false;
};

// How the view reaches its host.
class OnboardingViewDelegate {
public:
    virtual ~OnboardingViewDelegate() = default;
    virtual LoginController& loginController() = 0;
    virtual void setLoginCompletionHandler(std::function<void(bool)> handler) = 0;
    // `completion` gets true when the account exists and has been set up.
    virtual void createPrivateID(std::function<void(bool)> completion) = 0;
    // `done` runs once the registration attempt has ended, whatever its outcome.
    virtual void onRegisterForPush(std::function<void()> done) = 0;
    virtual void closeOnboardingAfterDelay() = 0;
    // Shows why the last sign-in failed, when it is known.
    virtual void presentLoginFailure() = 0;
    virtual void recordEvent(const std::string& name) = 0;
};

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(OnboardingViewModel& viewModel, OnboardingViewDelegate* delegate, QWidget* parent = nullptr);

    QPushButton* signInButton() const { return signInButton_; }
    QPushButton* privateIDButton() const { return privateIDButton_; }
    // The push-notification sheet while it is shown, else null.
    QDialog* pushSheet() const { return pushSheet_; }
    QLabel* welcome() const { return welcome_; }

    void handleSignInCompletion(bool authorized);
    void handleLoginOutcome(bool success);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void signInWithProvider();
    void createPrivateID();
    void enablePush();
    void skipPush();
    void update();
    QDialog* makePushSheet();

    OnboardingViewModel& viewModel_;
    OnboardingViewDelegate* delegate_;
    QPushButton* signInButton_ = nullptr;
    QLabel* welcome_ = nullptr;
    QPushButton* privateIDButton_ = nullptr;
    QPointer<QDialog> pushSheet_;
    bool signInAvailable_ = false;
};

class OnboardingController : public mornex::OnboardingController, public OnboardingCommands, public OnboardingViewDelegate {
public:
    // `opener` opens the web sign-in in a browser (the desktop's unless given).
    explicit OnboardingController(std::shared_ptr<BaseCoordinator> coordinator, std::function<void(const std::string&)> opener = {});
    ~OnboardingController() override;

    OnboardingViewModel& viewModel() { return viewModel_; }
    // The onboarding window, made on first use.
    OnboardingView* view();
    // Brings the window to the front.
    void showWindow();

    LoginController& loginController() override;
    std::function<void(bool)> loginCompletionHandler;
    void setLoginCompletionHandler(std::function<void(bool)> handler) override { loginCompletionHandler = std::move(handler); }
    void createPrivateID(std::function<void(bool)> completion) override;
    void onRegisterForPush(std::function<void()> done) override;
    void closeOnboardingAfterDelay() override;
    void saveUserAndCloseOnboarding();
    void presentLoginFailure() override;
    void recordEvent(const std::string& name) override;

    void presentError(const std::exception_ptr& error) override;

    // The sign-in links' side.
    void processLogin(const std::string& identifier, std::function<void(std::exception_ptr)> completion) override;
    void handleAppleIDRedirect(const std::string& state, const std::string& code,
                               std::function<void(std::optional<std::string>, std::exception_ptr)> completion) override;
    void setConfiguringAccount(bool configuring) override { viewModel_.setIsConfiguringAccount(configuring); }
    void setShowPushNotificationsSheet(bool show) override { viewModel_.setShowPushNotificationsSheet(show); }
    void loginCompleted(bool success) override;

    static constexpr int preferredWidth = 540;
    static constexpr int preferredHeight = 490;

protected:
    void loadView() override;

private:
    void finishClosing();
    std::shared_ptr<OnboardingController> strongSelf();

    std::shared_ptr<BaseCoordinator> coordinator_;
    std::function<void(const std::string&)> opener_;
    OnboardingViewModel viewModel_;
    QPointer<OnboardingView> view_;
    std::unique_ptr<LoginController> loginController_;
    // Shown when the outcome of the sign-in that failed reaches the view.
    std::exception_ptr lastLoginError_;
};

} // namespace mornex::account
