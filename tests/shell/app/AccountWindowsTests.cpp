// The account windows at launch: onboarding while nobody is signed in, the main window only
// after a sign-in, the preferences window for the settings command.

#include "app/account/OnboardingController.h"
#include "app/account/PreferencesController.h"
#include "app/coordinator/ui/AppStyle.h"
#include "app/shell/AccountWindows.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/reset/ResetController.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "platform/Plinth/model/UserMO.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <map>

using namespace coordinator_test;

namespace {

class AccountWindowsLaunch : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        onMain([&] {
            QApplication::setQuitOnLastWindowClosed(false);
            app = std::make_unique<shell::AppDelegate>(coordinator);
            AppDelegate::setShared(app.get());
            controller = std::make_shared<shell::MainWindowController>(coordinator, Pane{std::make_shared<SidebarVC>(), new QWidget},
                                                                      Pane{std::make_shared<FeedVC>(), new QWidget},
                                                                      Pane{std::make_shared<ArticleVC>(), new QWidget});
            controller->windowDidLoad();
            app->buildMainMenu(controller->windowView());  // as the program does, before the account windows
            shell::installAccountWindows(coordinator, *app, controller);
            app->applicationWillFinishLaunching();
        });
        advance(0.1);
    }
    // Signs in with a known identifier and shows the main window.
    void signInAndShowMainScene() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        onMain([&] {
            coordinator->processUUID("known-uuid", false, [this, done](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr) {
                coordinator->setupUser(user, false);
                *done = true;
            });
        });
        ASSERT_TRUE(test::waitUntil([&] { return done->load() && onMain([&] { return coordinator->user() != nullptr; }); }));
        onMain([&] { coordinator->showMainScene(); });
        test::drainMainQueue();
    }
    void TearDown() override {
        onMain([&] {
            for (auto* w : QApplication::topLevelWidgets())
                if (w->objectName() == "preferences") w->close();
            AppDelegate::setShared(&delegate);
            app.reset();
            controller.reset();
        });
        test::drainMainQueue();
        CoordinatorTest::TearDown();
    }

    std::shared_ptr<account::OnboardingController> onboarding() {
        return onMain([&]() -> std::shared_ptr<account::OnboardingController> {
            for (const auto& c : controller->splitViewController()->presentedViewControllers())
                if (auto o = std::dynamic_pointer_cast<account::OnboardingController>(c)) return o;
            return nullptr;
        });
    }
    bool mainWindowShown() {
        return onMain([&] { return controller->windowView()->isVisible(); });
    }

    std::unique_ptr<shell::AppDelegate> app;
    std::shared_ptr<shell::MainWindowController> controller;
};

} // namespace

TEST_F(AccountWindowsLaunch, OnboardingComesFirstAndTheMainWindowOnlyAfterSignIn) {
    auto o = onboarding();
    ASSERT_TRUE(o);
    EXPECT_TRUE(onMain([&] { return o->view()->isVisible(); }));
    EXPECT_FALSE(mainWindowShown());
    // A link arriving meanwhile brings the onboarding forward, not the main window.
    onMain([&] { shell::bringAppToFront(coordinator, controller); });
    EXPECT_FALSE(mainWindowShown());

    QPointer<QWidget> onboardingWindow = onMain([&] { return static_cast<QWidget*>(o->view()); });
    o.reset();
    ASSERT_NO_FATAL_FAILURE(signInAndShowMainScene());
    EXPECT_TRUE(mainWindowShown());
    EXPECT_FALSE(onboarding());
    EXPECT_FALSE(onboardingWindow);

    // Starting over (a reset) hides the main window behind the onboarding again.
    onMain([&] { coordinator->showLaunchVC(false); });
    EXPECT_TRUE(onboarding());
    EXPECT_FALSE(mainWindowShown());
}

TEST_F(AccountWindowsLaunch, AClickedNotificationBringsAMinimisedWindowForward) {
    ASSERT_NO_FATAL_FAILURE(signInAndShowMainScene());
    onMain([&] { controller->windowView()->showMinimized(); });
    test::drainMainQueue();
    ASSERT_TRUE(onMain([&] { return controller->windowView()->isMinimized(); }));

    onMain([&] { shell::bringAppToFront(coordinator, controller, "activation-token-1"); });
    test::drainMainQueue();
    onMain([&] {
        auto* window = controller->windowView();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(QApplication::activeWindow(), window);
    });
    EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "activation-token-1");
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(AccountWindowsLaunch, SettingsCommandOpensThePreferencesWindow) {
    onMain([&] {
        app->preferencesMenuItemActionHandler();
        auto window = std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->window()->isVisible());
        EXPECT_EQ(window->panes().size(), 5u);
        // The General pane's reset command opens the reset sheet over the window.
        window->window()->findChild<QPushButton*>("resetAccount")->click();
        auto* sheet = window->window()->findChild<ResetController*>();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        sheet->close();
    });
}

// Ctrl+Q quits from the onboarding window, whose main window and menu bar are hidden, and from
// the preferences window, as it does from the main window: the key reaches the menu's Quit.
TEST_F(AccountWindowsLaunch, CtrlQReachesQuitFromTheOnboardingAndThePreferencesWindows) {
    auto quits = std::make_shared<int>(0);
    onMain([&] {
        auto* quit = app->quitAction();
        ASSERT_TRUE(quit);
        // Counted here in place of ending the test program.
        QObject::disconnect(quit, nullptr, qApp, nullptr);
        QObject::connect(quit, &QAction::triggered, [quits] { ++*quits; });
    });
    // A key as the window system gives it: to the focused widget of the active window.
    auto pressCtrlQ = [&](QWidget* window) {
        onMain([&] {
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);
        });
    };
    auto o = onboarding();
    ASSERT_TRUE(o);
    ASSERT_FALSE(mainWindowShown());
    pressCtrlQ(onMain([&] { return static_cast<QWidget*>(o->view()); }));
    EXPECT_EQ(*quits, 1) << "from the onboarding";
    o.reset();

    ASSERT_NO_FATAL_FAILURE(signInAndShowMainScene());
    QWidget* preferences = onMain([&] {
        app->preferencesMenuItemActionHandler();
        auto wc = std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        return wc ? wc->window() : nullptr;
    });
    ASSERT_TRUE(preferences);
    pressCtrlQ(preferences);
    EXPECT_EQ(*quits, 2) << "from the preferences";
    pressCtrlQ(onMain([&] { return static_cast<QWidget*>(controller->windowView()); }));
    EXPECT_EQ(*quits, 3) << "from the main window";
}

namespace {

// Every window with check boxes, in the style the application installs: an unchecked box's
// edge stands out 3:1 from the window behind it, on the dark palette and the light one.
TEST_F(AccountWindowsLaunch, EveryWindowsCheckBoxesStandOutOnEitherPalette) {
    const QPalette before = onMain([] {
        installAppStyle();  // as main does
        return QApplication::palette();
    });
    // The visible boxes of each window, each measured; how many each window had.
    std::map<std::string, int> boxes;
    auto measure = [&boxes](QWidget* window, const std::string& name) {
        window->show();
        QCoreApplication::processEvents();
        boxes[name];
        for (auto* box : window->findChildren<QCheckBox*>()) {
            if (!box->isVisible()) continue;
            ++boxes[name];
            EXPECT_GE(test::checkBoxContrast(*box), 3.0) << name << ": " << box->text().toStdString();
        }
    };
    for (const auto& [paletteName, palette] : std::vector<std::pair<std::string, QPalette>>{{"dark", test::darkPalette()},
                                                                                           {"light", test::lightPalette()}}) {
        SCOPED_TRACE(paletteName);
        onMain([&, palette = palette] { QApplication::setPalette(palette); });
        auto o = onboarding();
        if (o) onMain([&] { measure(o->view(), "onboarding"); });
        if (!onMain([&] { return coordinator->user() != nullptr; })) signInAndShowMainScene();
        onMain([&] {
            app->preferencesMenuItemActionHandler();
            auto wc = std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
            ASSERT_TRUE(wc);
            for (const auto& pane : wc->panes()) {
                wc->selectPane(pane->paneIdentifier());
                measure(wc->window(), "preferences " + pane->paneIdentifier());
            }
            wc->selectPane("general");
            wc->window()->findChild<QPushButton*>("resetAccount")->click();
            auto* reset = wc->window()->findChild<ResetController*>();
            ASSERT_TRUE(reset);
            measure(reset, "reset sheet");
            reset->close();
            wc->close();

            // The main window's sheets.
            controller->windowView()->show();
            for (auto open : {&shell::MainWindowController::didClickNew, &shell::MainWindowController::didClickNewFolder,
                              &shell::MainWindowController::didClickNewSmartFolder}) {
                const auto shown = controller->windowView()->findChildren<QDialog*>();
                ((*controller).*open)();
                for (auto* sheet : controller->windowView()->findChildren<QDialog*>()) {
                    if (shown.contains(sheet) || !sheet->isVisible()) continue;
                    measure(sheet, sheet->metaObject()->className());
                    sheet->reject();
                }
            }
        });
        test::drainMainQueue();
        std::string seen;
        for (const auto& [name, count] : boxes) seen += name + " " + std::to_string(count) + "; ";
        for (const char* name : {"onboarding", "preferences general", "preferences images", "preferences misc", "reset sheet",
                                 "mornex::SmartFolderSheet"})
            EXPECT_TRUE(boxes.count(name)) << name << " was not walked: " << seen;
        for (const char* name : {"preferences general", "preferences images", "preferences misc", "reset sheet", "mornex::SmartFolderSheet"})
            EXPECT_GT(boxes[name], 0) << name << " shows no check box: " << seen;
    }
    onMain([&] { QApplication::setPalette(before); });
}


// How a button's focus shows, put there as a window puts it (no Tab pressed): the pixels of
// the button and the edge round it that change, and the largest contrast ratio of a changed
// pixel against what was there before.
struct FocusChange {
    int pixels = 0;
    double contrast = 1;
};

FocusChange focusChange(QAbstractButton& button) {
    QWidget* window = button.window();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    if (auto* focused = window->focusWidget()) focused->clearFocus();
    const QRect area = QRect(button.mapTo(window, QPoint()), button.size()).adjusted(-2, -2, 2, 2) & window->rect();
    const QImage before = window->grab(area).toImage();
    button.setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(button.hasFocus());
    const QImage after = window->grab(area).toImage();
    button.clearFocus();
    FocusChange change;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y)) continue;
            ++change.pixels;
            change.contrast = std::max(change.contrast, test::contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)));
        }
    return change;
}

// Every button that takes the focus, in each window and sheet of the account steps and in
// each preferences pane, in the style the application installs: with the focus it shows a
// ring (changed pixels round its edge standing out 3:1 from what was there), on the dark
// palette and the light one. The pane buttons of the preferences toolbar, the notifications
// step's flat Skip and check boxes among them.
TEST_F(AccountWindowsLaunch, EveryButtonThatTakesTheFocusShowsItOnEitherPalette) {
    const QPalette before = onMain([] {
        installAppStyle();  // as main does
        return QApplication::palette();
    });
    std::map<std::string, int> buttons;
    std::vector<std::string> named;
    auto measure = [&](QWidget* window, const std::string& name) {
        window->show();
        QCoreApplication::processEvents();
        buttons[name];
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || !button->isEnabled() || !(button->focusPolicy() & Qt::TabFocus)) continue;
            ++buttons[name];
            const std::string label = name + ": " + (button->text().isEmpty() ? button->objectName() : button->text()).toStdString();
            named.push_back(label);
            const FocusChange change = focusChange(*button);
            EXPECT_GE(change.pixels, button->width() + button->height()) << label << " shows no ring";
            EXPECT_GE(change.contrast, 3.0) << label << "'s focus hardly shows";
        }
    };
    for (const auto& [paletteName, palette] : std::vector<std::pair<std::string, QPalette>>{{"dark", test::darkPalette()},
                                                                                           {"light", test::lightPalette()}}) {
        SCOPED_TRACE(paletteName);
        onMain([&, palette = palette] { QApplication::setPalette(palette); });
        if (auto o = onboarding()) {
            onMain([&] {
                measure(o->view(), "onboarding");
                o->setShowPushNotificationsSheet(true);
                ASSERT_TRUE(o->view()->pushSheet());
                measure(o->view()->pushSheet(), "notifications step");
                o->setShowPushNotificationsSheet(false);
            });
        }
        if (!onMain([&] { return coordinator->user() != nullptr; })) signInAndShowMainScene();
        onMain([&] {
            app->preferencesMenuItemActionHandler();
            auto wc = std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
            ASSERT_TRUE(wc);
            for (const auto& pane : wc->panes()) {
                wc->selectPane(pane->paneIdentifier());
                measure(wc->window(), "preferences " + pane->paneIdentifier());
            }
            wc->close();
        });
        test::drainMainQueue();
        std::string seen;
        for (const auto& [name, count] : buttons) seen += name + " " + std::to_string(count) + "; ";
        for (const char* name : {"onboarding", "notifications step", "preferences general", "preferences filters"})
            EXPECT_GT(buttons[name], 0) << name << " was not walked: " << seen;
    }
    EXPECT_NE(std::find(named.begin(), named.end(), "notifications step: Skip"), named.end());
    EXPECT_NE(std::find(named.begin(), named.end(), "preferences general: General"), named.end());
    onMain([&] { QApplication::setPalette(before); });
}


// The onboarding window and the preferences window (at each pane) are of one size, which the
// hand cannot change: a window manager frames such a window without the resize handle it
// otherwise draws along the window's foot, a light strip under a dark window.
TEST_F(AccountWindowsLaunch, TheAccountWindowsHaveOneSizeAndSoNoResizeHandle) {
    auto o = onboarding();
    ASSERT_TRUE(o);
    onMain([&] {
        auto* view = o->view();
        EXPECT_EQ(view->minimumSize(), view->maximumSize()) << "the onboarding window can be resized";
        EXPECT_EQ(view->size(), view->minimumSize());
    });
    ASSERT_NO_FATAL_FAILURE(signInAndShowMainScene());
    onMain([&] {
        app->preferencesMenuItemActionHandler();
        auto wc = std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        ASSERT_TRUE(wc);
        for (const auto& pane : wc->panes()) {
            SCOPED_TRACE(pane->paneIdentifier());
            wc->selectPane(pane->paneIdentifier());
            auto* window = wc->window();
            EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the preferences window can be resized";
            EXPECT_EQ(window->size(), window->minimumSize());
            EXPECT_EQ(window->size(), window->sizeHint().expandedTo(window->minimumSizeHint())) << "the window is not its pane's size";
        }
        wc->close();
    });
}

} // namespace
