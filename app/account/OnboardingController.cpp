/*
 * Takes a new user from choosing an account to the main window. The view's buttons call its
 * delegate, the controller, and results return as callbacks that write to a view model both sides
 * share; its changed signal makes the view refresh its buttons and open or close the notification
 * sheet. A successful login raises the sheet, and enabling or skipping notifications starts a
 * short delay, after which the user is saved if need be and the main scene is shown. The
 * controller's asynchronous callbacks hold it by weak_ptr, so it has to be owned by a shared_ptr
 * for them to reach it.
 */
#include "app/account/OnboardingController.h"

#include "app/account/AccountUI.h"
#include "app/account/LoginController.h"
#include "app/account/SignInSettings.h"
#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/Constants.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace mornex::account {

using VIZidivuviv::assertMainThread;

namespace {

const VIZidivuviv::HVLogger& onboardingLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "Onboarding");
    return log;
}

// Makes a centred, wrapping label from a text that is localized here, so callers pass the
// untranslated string. The scale multiplies the default font's point size: 2.0 doubles it.
QLabel* label(const std::string& text, double pointScale, bool bold, bool secondary) {
    auto* l = new QLabel(QString::fromStdString(localized(text)));
    QFont font = l->font();
    font.setPointSizeF(font.pointSizeF() * pointScale);
    font.setBold(bold);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    if (secondary) {
        // The text colour toned towards the background, not the placeholder grey: it stays
        // at reading contrast on either palette.
        QPalette palette = l->palette();
        const QColor text = palette.color(QPalette::WindowText), back = palette.color(QPalette::Window);
        // Weighted 72 parts text to 28 parts background, per colour channel. Black text on white
        // gives (0 * 72 + 255 * 28) / 100 = 71, a dark grey; white on black gives 183, a light
        // one.
        const auto mix = [](int a, int b) { return (a * 72 + b * 28) / 100; };
        palette.setColor(QPalette::WindowText, QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                                                      mix(text.blue(), back.blue())));
        l->setPalette(palette);
    }
    return l;
}

} // namespace

// --- View model ---

void OnboardingViewModel::setShowPushNotificationsSheet(bool v) {
    // Only a real change emits, so a setter called again with the same value, as happens when
    // several paths close the sheet, does not cause another refresh.
    if (v == showPushNotificationsSheet_) return;
    showPushNotificationsSheet_ = v;
    emit changed();
}

void OnboardingViewModel::setIsConfiguringAccount(bool v) {
    if (v == isConfiguringAccount_) return;
    isConfiguringAccount_ = v;
    emit changed();
}

// --- View ---

OnboardingView::OnboardingView(OnboardingViewModel& viewModel, OnboardingViewDelegate* delegate, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), delegate_(delegate) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 0);
    layout->addStretch(1);

    auto* icon = new QLabel;
    icon->setPixmap(appIcon(128));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(label("Mornex", 2.0, true, false));
    layout->addWidget(label("Simple, Private, Feed Reader", 1.0, false, true));
    layout->addStretch(1);

    // Asked once and kept, so that the welcome text, the button's visibility and its enabled state
    // agree for the life of this view.
    signInAvailable_ = LoginController::isWebSignInAvailable();
    // Only the ways to an account that are offered here are named.
    welcome_ = label(signInAvailable_ ? "Get started with your Apple ID or create a private ID. Mornex does not collect "
                                        "your personal information or Email ID for this process."
                                      : "Get started by creating a private ID. Mornex makes it up on this computer and "
                                        "does not collect your personal information or Email ID.",
                     0.85, false, true);
    welcome_->setObjectName("welcome");
    // Read with the window's name as it opens.
    setAccessibleDescription(welcome_->text());
    layout->addWidget(welcome_);
    layout->addSpacing(16);
    signInButton_ = new QPushButton(QString::fromStdString(localized("Sign in with Apple")));
    signInButton_->setObjectName("signInWithApple");
    signInButton_->setMinimumHeight(40);
    signInButton_->setMaximumHeight(61);
    layout->addWidget(signInButton_);
    // A provider that is not set up here cannot sign anyone in: its button is left out.
    signInButton_->setVisible(signInAvailable_);
    if (signInAvailable_) layout->addSpacing(16);
    privateIDButton_ = new QPushButton(QString::fromStdString(localized("Create Private ID")));
    privateIDButton_->setObjectName("createPrivateID");
    privateIDButton_->setDefault(true);
    layout->addWidget(privateIDButton_, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    connect(signInButton_, &QPushButton::clicked, this, &OnboardingView::signInWithProvider);
    connect(privateIDButton_, &QPushButton::clicked, this, &OnboardingView::createPrivateID);
    connect(&viewModel_, &OnboardingViewModel::changed, this, &OnboardingView::update);
    // The signal reports only later changes, so the state the view model already has is applied by
    // hand.
    update();
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // Not a dialog, so no default button of its own: Return presses the focused button, else
    // the default one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        auto* button = focused && focused->isVisible() ? focused : privateIDButton_;
        // While an account operation runs the buttons are disabled, so Return starts nothing. The
        // key press is still consumed rather than passed on.
        if (button->isEnabled() && button->isVisible()) button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Brings the widgets in line with the view model and can be called any number of times. A non-null
// pushSheet_ means the sheet is already open, so a change to the busy flag alone neither opens a
// second sheet nor closes the first.
void OnboardingView::update() {
    const bool busy = viewModel_.isConfiguringAccount();
    signInButton_->setEnabled(!busy && signInAvailable_);
    privateIDButton_->setEnabled(!busy);
    if (viewModel_.showPushNotificationsSheet() && !pushSheet_) {
        pushSheet_ = makePushSheet();
        pushSheet_->open();
    } else if (!viewModel_.showPushNotificationsSheet() && pushSheet_) {
        QPointer<QDialog> sheet = pushSheet_;
        // Cleared before done(), whose signals could lead back into this method; by then the view
        // already counts the sheet as closed. Finishing with Accepted keeps the rejected handler
        // out of a close that was asked for in code.
        pushSheet_ = nullptr;
        sheet->done(QDialog::Accepted);
        // Deleted later because this may be running inside one of the sheet's own signals, such as
        // a click on Skip or a rejection.
        sheet->deleteLater();
    }
}

// Builds the sheet without showing it; update() opens it. The view is its parent and so owns it,
// though update() normally deletes it sooner.
QDialog* OnboardingView::makePushSheet() {
    auto* sheet = new QDialog(this);
    sheet->setObjectName("pushNotificationsSheet");
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(400, 240);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    // Where no push reaches this system, what there is to enable is the desktop's own
    // notifications of new articles, which come with the background sync.
    const bool push = RemoteNotifications::shared()->isAvailable();
    const char* heading = push ? "Push Notifications" : "Desktop Notifications";
    // The title names the dialog to a screen reader (and in the window list).
    sheet->setWindowTitle(QString::fromStdString(localized(heading)));
    layout->addWidget(label(heading, 1.3, true, false));
    layout->addWidget(label(push ? "Push Notifications can notify the app when new articles are available near real-time, "
                                   "and when new content is available in the background."
                                 : "Mornex can show a desktop notification when new articles arrive in the feeds and "
                                   "smart folders you choose to be notified about.",
                            1.0, false, true));
    layout->addStretch(1);
    auto* enable = new QPushButton(
        QString::fromStdString(localized(push ? "Enable Push Notifications" : "Enable Desktop Notifications")));
    enable->setObjectName("enablePush");
    enable->setDefault(true);
    auto* skip = new QPushButton(QString::fromStdString(localized("Skip")));
    skip->setObjectName("skipPush");
    skip->setFlat(true);
    layout->addWidget(enable);
    layout->addWidget(skip);
    connect(enable, &QPushButton::clicked, this, &OnboardingView::enablePush);
    connect(skip, &QPushButton::clicked, this, &OnboardingView::skipPush);
    // Closing the sheet some other way returns to the account step.
    connect(sheet, &QDialog::rejected, this, [this] { viewModel_.setShowPushNotificationsSheet(false); });
    return sheet;
}

void OnboardingView::signInWithProvider() {
    // The browser stands in for the system's sign-in dialog, which this desktop lacks: the
    // request goes straight on to the web sign-in.
    viewModel_.setIsConfiguringAccount(true);
    // False means no authorization has been obtained yet, which selects the browser branch.
    handleSignInCompletion(false);
}

// Registers for the outcome and, unless already authorized, starts the web sign-in. The outcome
// itself arrives later, when loginCompleted() on the controller calls the handler set here.
void OnboardingView::handleSignInCompletion(bool authorized) {
    if (!delegate_) return;
    delegate_->recordEvent("Signing in with Apple ID");
    // Set before the sign-in starts, so that an outcome always finds a handler to call.
    delegate_->setLoginCompletionHandler([this](bool success) { handleLoginOutcome(success); });
    if (!authorized) {
        delegate_->recordEvent("Login: Logging in with Apple ID");
        delegate_->loginController().authorizeAppleIDForNotarizedEnv();
        // The rest happens in the browser and may never finish, so the buttons come back at once
        // and the user can try again or create a private ID instead.
        viewModel_.setIsConfiguringAccount(false);
    }
}

void OnboardingView::createPrivateID() {
    viewModel_.setIsConfiguringAccount(true);
    if (!delegate_) return;
    // The account may be ready only after the window has gone. The QPointer is then null and the
    // result is dropped. Posting to the main thread also means the view model is not changed from
    // within the delegate's callback.
    QPointer<OnboardingView> self(this);
    delegate_->createPrivateID([self](bool success) {
        VIZidivuviv::postToMain([self, success] {
            if (self) self->handleLoginOutcome(success);
        });
    });
}

// Both ways of getting an account end here. The busy flag is cleared first, so after a failure the
// buttons work again, and only success moves on to the notification sheet.
void OnboardingView::handleLoginOutcome(bool success) {
    viewModel_.setIsConfiguringAccount(false);
    if (success) viewModel_.setShowPushNotificationsSheet(true);
    else if (delegate_) delegate_->presentLoginFailure();
}

void OnboardingView::enablePush() {
    if (!delegate_) return viewModel_.setShowPushNotificationsSheet(false);
    QPointer<OnboardingView> self(this);
    delegate_->onRegisterForPush([self] {
        if (!self) return;
        // Reached whether registration worked or not, so a failure there does not hold the user
        // back from the main window.
        self->viewModel_.setShowPushNotificationsSheet(false);
        self->delegate_->closeOnboardingAfterDelay();
    });
}

// Leads to the same delayed close as enabling, but without any registration.
void OnboardingView::skipPush() {
    viewModel_.setShowPushNotificationsSheet(false);
    if (delegate_) delegate_->closeOnboardingAfterDelay();
}

// --- Controller ---

OnboardingController::OnboardingController(std::shared_ptr<BaseCoordinator> coordinator,
                                           std::function<void(const std::string&)> opener)
    : coordinator_(std::move(coordinator)), opener_(std::move(opener)) {}

OnboardingController::~OnboardingController() {
    // Later, so a window closed from one of its own signals is not deleted under it.
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
}

// The shared pointer known to the base class is typed as ViewController, hence the cast. Calling
// this on a controller that no shared_ptr owns throws std::bad_weak_ptr.
std::shared_ptr<OnboardingController> OnboardingController::strongSelf() {
    return std::dynamic_pointer_cast<OnboardingController>(shared_from_this());
}

void OnboardingController::loadView() {
    view_ = new OnboardingView(viewModel_, this);
    view_->setObjectName("onboarding");
    view_->setWindowTitle("Mornex");
    // One size, never resized by hand: a window manager frames it without a resize handle
    // along its foot.
    view_->setFixedSize(QSize(preferredWidth, preferredHeight).expandedTo(view_->minimumSizeHint()));
}

OnboardingView* OnboardingController::view() {
    loadViewIfNeeded();
    return view_;
}

void OnboardingController::showWindow() {
    auto* window = view();
    window->show();
    window->raise();
    window->activateWindow();
}

// Created on first use and then kept, so all account operations of this window share one
// LoginController.
LoginController& OnboardingController::loginController() {
    // Errors of a sign-in are shown by this controller, from the sign-in's outcome.
    if (!loginController_) loginController_ = std::make_unique<LoginController>(coordinator_, nullptr, opener_);
    return *loginController_;
}

void OnboardingController::processLogin(const std::string& identifier, std::function<void(std::exception_ptr)> completion) {
    assertMainThread();
    // Forgets the previous attempt, so an old error cannot be shown for a new failure.
    lastLoginError_ = nullptr;
    std::weak_ptr<ViewController> weak = weak_from_this();
    loginController().processLogin(identifier, [weak, completion](std::exception_ptr error) {
        // Stored before the completion runs, because the completion can lead to
        // presentLoginFailure(), which reads it. A success stores null. The completion is called
        // even if the controller has gone.
        if (auto self = std::dynamic_pointer_cast<OnboardingController>(weak.lock())) self->lastLoginError_ = error;
        if (completion) completion(error);
    });
}

void OnboardingController::handleAppleIDRedirect(const std::string& state, const std::string& code,
                                                 std::function<void(std::optional<std::string>, std::exception_ptr)> completion) {
    loginController().handleAppleIDRedirect(code, state, std::move(completion));
}

// Passes the web sign-in's result to the handler the view installed. If no sign-in was started
// from the view there is no handler and the call does nothing.
void OnboardingController::loginCompleted(bool success) {
    if (loginCompletionHandler) loginCompletionHandler(success);
}

void OnboardingController::createPrivateID(std::function<void(bool)> completion) {
    assertMainThread();
    coordinator_->analytics().recordEvent("Creating private ID");
    coordinator_->analytics().recordEvent("Login: Creating private ID");
    // A new identifier for every attempt.
    const std::string identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::weak_ptr<ViewController> weak = weak_from_this();
    // A private ID is logged in through the same path as any other identifier, so its error is
    // also kept for presentLoginFailure(). The completion receives only true or false.
    processLogin(identifier, [weak, completion](std::exception_ptr error) {
        if (!error) return completion(true);
        if (auto self = std::dynamic_pointer_cast<OnboardingController>(weak.lock()))
            self->coordinator_->analytics().recordEvent("Error creating private ID", errorDescription(error));
        completion(false);
    });
}

void OnboardingController::recordEvent(const std::string& name) { coordinator_->analytics().recordEvent(name); }

void OnboardingController::presentLoginFailure() {
    // Taken out as it is read, so one error is shown at most once. With no error recorded,
    // presentError() shows nothing.
    auto error = std::exchange(lastLoginError_, nullptr);
    presentError(error);
}

void OnboardingController::presentError(const std::exception_ptr& error) {
    if (error) account::presentError(view(), error);
}

void OnboardingController::onRegisterForPush(std::function<void()> done) {
    assertMainThread();
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The callback's second argument is ignored: any error is presented first, then done runs in
    // every case, even if the controller no longer exists.
    coordinator_->registerForNotifications(
        [weak, done](std::exception_ptr error, bool) {
            if (auto self = std::dynamic_pointer_cast<OnboardingController>(weak.lock())) self->presentError(error);
            if (done) done();
        },
        true);
}

void OnboardingController::closeOnboardingAfterDelay() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // One second after the sheet closes the work is posted to the main thread, which
    // saveUserAndCloseOnboarding() asserts. The weak pointer is checked only at the end, so a
    // controller destroyed during the wait is simply skipped.
    VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(1.0), [weak] {
        VIZidivuviv::postToMain([weak] {
            if (auto self = std::dynamic_pointer_cast<OnboardingController>(weak.lock())) self->saveUserAndCloseOnboarding();
        });
    });
}

void OnboardingController::saveUserAndCloseOnboarding() {
    assertMainThread();
    coordinator_->analytics().recordEvent("Saving user and closing onboarding");
    auto user = coordinator_->user();
    if (!user) {
        // Nobody is signed in: the account step stays, the main window stays shut.
        onboardingLogger().warning("No signed-in user when closing onboarding");
        viewModel_.setShowPushNotificationsSheet(false);
        viewModel_.setIsConfiguringAccount(false);
        return;
    }
    auto* context = user->managedObjectContext();
    // A temporary ID marks a user object that has not been saved to the store yet. Only then, and
    // only if its context has changes, is a save needed before the main window opens; otherwise
    // closing goes ahead directly.
    if (user->objectID().isTemporaryID() && context && context->hasChanges()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        context->saveAsync([weak](std::exception_ptr error) {
            auto self = std::dynamic_pointer_cast<OnboardingController>(weak.lock());
            if (!self) return;
            // A failed save is reported, but the main window is opened all the same.
            self->presentError(error);
            self->finishClosing();
        });
        return;
    }
    finishClosing();
}

void OnboardingController::finishClosing() {
    Keys::hasShownIntro().setValue(true);
    // Showing the main scene dismisses this controller; it stays alive until the call returns.
    auto keep = strongSelf();
    coordinator_->showMainScene();
}

} // namespace mornex::account
