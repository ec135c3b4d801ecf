/*
 * Runs the first-launch onboarding against a test service, from the account step through the
 * notifications sheet to the main window. The fixture installs a factory on the coordinator and
 * then starts it, which presents an OnboardingController whose opened addresses land in a vector.
 * Helpers fetch that controller anew and touch its widgets through onMain, while the test waits
 * for the service's answers and moves the clock with advance(). Leaving the sheet starts a
 * one-second delay, after which onboarding closes, the main window shows and hasShownIntro is set;
 * without a user none of this happens.
 */
#include "tests/account/AccountWindowsTestSupport.h"

#include "app/account/OnboardingController.h"
#include "app/account/SignInSettings.h"
#include "app/coordinator/ui/ExternalOpen.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "tests/account/TestKeys.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QPushButton>

#include <sys/stat.h>

#include <fstream>

namespace account_test {
namespace {

using mornex::account::OnboardingController;

// Starts with onboarding already presented and nobody signed in. Tests that need a user without
// going through the buttons call signIn() themselves.
class OnboardingTest : public AccountWindowsTest {
protected:
    void SetUp() override {
        AccountWindowsTest::SetUp();
        // Set to true first, so that a false value read later proves that presenting onboarding
        // cleared it, whatever the default is.
        Keys::hasShownIntro().setValue(true);
        // The factory is stored in the coordinator itself; capturing a shared pointer there would
        // form a cycle and keep the coordinator alive.
        std::weak_ptr<MacCoordinator> weak = coordinator;
        onMain([&] {
            coordinator->makeOnboardingController = [weak, this]() -> std::shared_ptr<mornex::OnboardingController> {
                return std::make_shared<OnboardingController>(weak.lock(), [this](const std::string& url) { opened.push_back(url); });
            };
        });
        // Has to follow the factory, because starting without a user already builds and presents
        // the onboarding.
        split = startCoordinator();
    }
    void TearDown() override {
        onMain([&] { split.reset(); });
        using namespace mornex::account::SignInKeys;
        // Harmless for tests that set none of these, and needed after setUpWebSignIn(), whose
        // provider would otherwise show up in the next test.
        for (auto* k : {&providerOrigin(), &teamID(), &keyID(), &keyFile()}) k->reset();
        AccountWindowsTest::TearDown();
    }

    // The presented onboarding, or null.
    std::shared_ptr<OnboardingController> onboarding() {
        // Searched again on every call, so the answer turns null once onboarding has been
        // dismissed. Callers that go on to use the result need it to be presented.
        return onMain([&]() -> std::shared_ptr<OnboardingController> {
            for (const auto& c : split->presentedViewControllers())
                if (auto o = std::dynamic_pointer_cast<OnboardingController>(c)) return o;
            return nullptr;
        });
    }
    // Takes the view's getter as a member pointer, so that the button is looked up on the view of
    // the onboarding presented now.
    void click(QPushButton* (mornex::account::OnboardingView::*button)() const) {
        auto o = onboarding();
        onMain([&] { (o->view()->*button)()->click(); });
    }
    void clickInPushSheet(const char* name) {
        auto o = onboarding();
        // Needs the sheet to exist and to hold a button with this object name; wait for
        // pushSheetShown() or open the sheet first.
        onMain([&] { o->view()->pushSheet()->findChild<QPushButton*>(name)->click(); });
    }
    bool pushSheetShown() {
        auto o = onboarding();
        return onMain([&] { return o->view()->pushSheet() && o->view()->pushSheet()->isVisible(); });
    }
    // Whether the two account buttons are enabled.
    std::pair<bool, bool> accountButtons() {
        auto o = onboarding();
        return onMain([&] { return std::pair{o->view()->signInButton()->isEnabled(), o->view()->privateIDButton()->isEnabled()}; });
    }
    std::vector<std::string> events() {
        return onMain([&] { return coordinator->analytics().pendingEventNames(); });
    }
    bool recorded(const std::string& event) {
        auto e = events();
        return std::find(e.begin(), e.end(), event) != e.end();
    }

    // Web sign-in set up with a key of its own; the settings go at TearDown.
    void setUpWebSignIn() {
        const std::string keyPath = test::testHome() + "/onboarding-key.pem";
        // Written and closed within this statement, so the file is complete before keyFile names
        // it.
        std::ofstream(keyPath, std::ios::trunc) << test::makeP256Key().privatePEM;
        ::chmod(keyPath.c_str(), 0600);
        using namespace mornex::account::SignInKeys;
        providerOrigin().setValue("https://provider.example");
        teamID().setValue("TEAM123456");
        keyID().setValue("KEY1234567");
        keyFile().setValue(keyPath);
    }

    std::shared_ptr<ViewController> split;
    std::vector<std::string> opened;
};

TEST_F(OnboardingTest, PrivateIDSignsUpAndHandsOverToTheMainWindow) {
    ASSERT_TRUE(onboarding());
    EXPECT_FALSE(Keys::hasShownIntro().value());
    EXPECT_FALSE(onMain([&] { return window->isVisible(); }));

    auto o = onboarding();
    // Click and checks share one main-thread block, so the service's answer cannot be handled in
    // between and enable the buttons again.
    onMain([&] {
        o->view()->privateIDButton()->click();
        // Both buttons wait for the account.
        EXPECT_FALSE(o->view()->privateIDButton()->isEnabled());
        EXPECT_FALSE(o->view()->signInButton()->isEnabled());
    });
    ASSERT_TRUE(test::waitUntil([&] { return pushSheetShown(); }));
    EXPECT_EQ(accountButtons().second, true);

    // The service made the account under a new upper-case UUID, and it is the current user.
    auto created = service->withState([](test::ServiceState& s) { return s.users.size() == 2 ? s.users[1]["uuid"].get<std::string>() : ""; });
    // 32 hex digits and 4 hyphens make 36 characters. Unless the service holds exactly two users,
    // created is empty and the test stops here.
    ASSERT_EQ(created.size(), 36u);
    EXPECT_EQ(QString::fromStdString(created).toUpper().toStdString(), created);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->user() && coordinator->user()->uuid() == created; }); }));

    clickInPushSheet("skipPush");
    EXPECT_FALSE(pushSheetShown());
    // Pins the closing delay from both sides: at 0.99 s onboarding is still up, and the next 0.01
    // s completes the second and closes it.
    advance(0.99);
    EXPECT_TRUE(onboarding());
    EXPECT_FALSE(onMain([&] { return window->isVisible(); }));
    advance(0.01);

    EXPECT_FALSE(onboarding());
    EXPECT_TRUE(onMain([&] { return window->isVisible(); }));
    EXPECT_FALSE(onMain([&] { return coordinator->isPresentingOnboarding(); }));
    EXPECT_TRUE(Keys::hasShownIntro().value());
    // Skipping never asked for notifications.
    EXPECT_TRUE(notifications->authorizationRequests().empty());
    // The user is in the store, as a fresh context reads it.
    auto stored = store->backgroundContext()->performAndWait([&] {
        auto user = Plinth::UserStore::shared().getUser(*store->backgroundContext());
        return user ? user->uuid().value_or("") : "";
    });
    EXPECT_EQ(stored, created);
    for (const char* event : {"Creating private ID", "Login: Creating private ID", "Saving user and closing onboarding"})
        EXPECT_TRUE(recorded(event)) << event;
    // The identifier must not leak into the names of the analytics events, so every recorded name
    // is searched for it.
    for (const auto& event : events()) EXPECT_EQ(event.find(created), std::string::npos) << event;
}

TEST_F(OnboardingTest, ItsTextsNameOnlyWhatThisComputerOffers) {
    // No push reaches a Linux desktop, and no sign-in provider is set up here.
    RemoteNotifications::setShared(std::make_shared<UnavailableRemoteNotifications>());
    auto o = onboarding();
    // Copied out as a std::string inside the block, so that the label is read on the main thread
    // only.
    const auto welcome = onMain([&] { return o->view()->welcome()->text().toStdString(); });
    EXPECT_EQ(welcome.find("Apple"), std::string::npos) << welcome;
    EXPECT_NE(welcome.find("private ID"), std::string::npos) << welcome;

    click(&mornex::account::OnboardingView::privateIDButton);
    ASSERT_TRUE(test::waitUntil([&] { return pushSheetShown(); }));
    const auto texts = onMain([&] {
        std::vector<std::string> out;
        // Labels are gathered before buttons, so texts.front() below is the sheet's first label,
        // its heading.
        for (auto* l : o->view()->pushSheet()->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
        for (auto* b : o->view()->pushSheet()->findChildren<QPushButton*>()) out.push_back(b->text().toStdString());
        return out;
    });
    EXPECT_EQ(texts.front(), "Desktop Notifications");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Enable Desktop Notifications"), texts.end());
    for (const auto& text : texts) {
        EXPECT_EQ(text.find("Push"), std::string::npos) << text;
        EXPECT_EQ(text.find("real-time"), std::string::npos) << text;
    }
    // Puts the fixture's own notifications object back in place of the unavailable one.
    RemoteNotifications::setShared(remote);
}

TEST_F(OnboardingTest, FailedSignInStaysOnTheAccountStepAndSaysWhy) {
    // With the service stopped the account request fails, which leads to the error path instead of
    // the sheet.
    service->stop();
    click(&mornex::account::OnboardingView::privateIDButton);
    ASSERT_TRUE(test::waitUntil([&] { return !alertTexts().empty(); }));
    EXPECT_EQ(accountButtons().second, true);
    EXPECT_FALSE(pushSheetShown());
    EXPECT_TRUE(recorded("Error creating private ID"));
    // Twice the one-second closing delay, so a close scheduled by mistake would have happened by
    // now.
    advance(2);
    EXPECT_TRUE(onboarding());
    EXPECT_FALSE(onMain([&] { return window->isVisible(); }));
    EXPECT_FALSE(Keys::hasShownIntro().value());
}

TEST_F(OnboardingTest, ClosingWithoutAUserKeepsTheMainWindowShut) {
    auto o = onboarding();
    // Closing is asked for directly, with nobody signed in: the call has to leave the onboarding
    // up and its private ID button usable.
    onMain([&] { o->saveUserAndCloseOnboarding(); });
    EXPECT_TRUE(onboarding());
    EXPECT_FALSE(onMain([&] { return window->isVisible(); }));
    EXPECT_FALSE(Keys::hasShownIntro().value());
    EXPECT_EQ(accountButtons().second, true);
}

TEST_F(OnboardingTest, FailedPushRegistrationIsShownAndOnboardingStillCloses) {
    // Authorization is answered with a refusal and an error; the error's text is what the alert
    // must show.
    notifications->setAuthorizationAnswer(false, std::make_exception_ptr(makeError("Notifications are off", 1)));
    signIn();
    auto o = onboarding();
    // Opens the sheet directly, since signIn() supplied the user without going through the account
    // buttons.
    onMain([&] { o->setShowPushNotificationsSheet(true); });
    ASSERT_TRUE(pushSheetShown());
    clickInPushSheet("enablePush");
    // No time passes, so the alert and the hidden sheet are checked before the closing delay has
    // run.
    advance(0);
    EXPECT_EQ(notifications->authorizationRequests().size(), 1u);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"Notifications are off"});
    EXPECT_FALSE(pushSheetShown());
    advance(1.0);
    EXPECT_FALSE(onboarding());
    EXPECT_TRUE(onMain([&] { return window->isVisible(); }));
}

TEST_F(OnboardingTest, ProviderButtonOpensTheWebSignInOnlyWhenItIsSetUp) {
    // No key: no provider button, and the private identifier is still offered.
    auto o = onboarding();
    onMain([&] {
        // isVisibleTo asks whether the button would show if its view did, so the answer does not
        // depend on the window being up.
        EXPECT_FALSE(o->view()->signInButton()->isVisibleTo(o->view()));
        EXPECT_FALSE(o->view()->signInButton()->isEnabled());
        EXPECT_TRUE(o->view()->privateIDButton()->isEnabled());
    });

    setUpWebSignIn();
    // The presented onboarding was built before the settings existed, so a second controller is
    // built to see them.
    auto fresh = onMain([&] { return std::make_shared<OnboardingController>(coordinator, [this](const std::string& url) { opened.push_back(url); }); });
    onMain([&] {
        auto* button = fresh->view()->signInButton();
        EXPECT_TRUE(button->isVisibleTo(fresh->view()));
        EXPECT_NE(fresh->view()->welcome()->text().indexOf("Apple ID"), -1);
        EXPECT_TRUE(button->isEnabled());
        button->click();
        // The browser takes over; the buttons are free again at once.
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(fresh->view()->privateIDButton()->isEnabled());
    });
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test; the query that
    // follows is left open.
    EXPECT_EQ(opened[0].rfind("https://provider.example/auth/authorize?", 0), 0u);
    EXPECT_TRUE(recorded("Login: Logging in with Apple ID"));
    // The controller owns widgets, so its last reference is dropped on the main thread.
    onMain([&] { fresh.reset(); });
}

// With no browser set, the web sign-in says so in the window instead of doing nothing.
TEST_F(OnboardingTest, WebSignInSaysWhenNoBrowserIsSet) {
    setUpWebSignIn();
    std::vector<std::string> asked;
    onMain([&] {
        // A copy of the current opener, put back at the end of this block so that later tests do
        // not call a lambda whose asked is gone.
        const auto desktop = mornex::externalOpener();
        mornex::externalOpener() = [&asked](const QUrl& url) {
            asked.push_back(url.toString().toStdString());
            // False reports that nothing could open the address, which is what brings up the
            // alert.
            return false;
        };
        auto fresh = std::make_shared<OnboardingController>(coordinator);  // the desktop's opener
        fresh->view()->signInButton()->click();
        mornex::externalOpener() = desktop;
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("https://provider.example/auth/authorize?", 0), 0u);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"No application is set to open web links. | Choose a default web "
                                                     "browser in your desktop's settings, then try again."});
}

// Return on the first screen creates a private ID, and the secondary texts keep reading
// contrast (4.5:1) on a light and a dark palette.
TEST_F(OnboardingTest, ReturnCreatesAPrivateIDAndTheSecondaryTextsReadWell) {
    auto o = onboarding();
    onMain([&] {
        auto* view = o->view();
        view->show();
        EXPECT_TRUE(view->privateIDButton()->isDefault());
        // Sent to the view, not to a button, so it is the default button that must pick the key
        // up.
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_FALSE(view->privateIDButton()->isEnabled()) << "the account is being made";
    });
    ASSERT_TRUE(test::waitUntil([&] { return pushSheetShown(); }));

    for (const auto& [name, palette] : std::vector<std::pair<const char*, QPalette>>{{"light", test::lightPalette()},
                                                                                     {"dark", test::darkPalette()}}) {
        // The bindings are copied into captures of their own because C++17 does not let a lambda
        // capture structured bindings directly.
        onMain([&, name = name, palette = palette] {
            const QPalette before = QApplication::palette();
            QApplication::setPalette(palette);
            mornex::account::OnboardingViewModel model;
            // Built after the palette is set, so that its labels take their colours from the
            // palette under test.
            mornex::account::OnboardingView view(model, nullptr);
            for (auto* label : view.findChildren<QLabel*>()) {
                if (label->text().isEmpty()) continue;
                const QColor back = label->palette().color(QPalette::Window);
                QColor shown = label->palette().color(label->foregroundRole());
                const double a = shown.alphaF();
                // Blends a translucent text colour over its background, as the eye gets it. Black
                // at alpha 0.6 on white gives 0.6 * 0 + 0.4 * 1 = 0.4 per channel, and the
                // contrast is measured with that grey.
                shown = QColor::fromRgbF(a * shown.redF() + (1 - a) * back.redF(), a * shown.greenF() + (1 - a) * back.greenF(),
                                         a * shown.blueF() + (1 - a) * back.blueF());
                EXPECT_GE(test::contrastRatio(shown, back), 4.5) << name << ": " << label->text().toStdString();
            }
            QApplication::setPalette(before);
        });
    }
}

} // namespace
} // namespace account_test
