#include "app/shell/AccountWindows.h"

#include "app/account/OnboardingController.h"
#include "app/account/PreferencesController.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/reset/ResetController.h"

#include <QAction>
#include <QByteArray>
#include <QtGlobal>

namespace mornex::shell {

void installAccountWindows(const std::shared_ptr<MacCoordinator>& coordinator, AppDelegate& delegate,
                           const std::shared_ptr<MainWindowController>& mainWindow) {
    // The coordinator keeps these for its life: they must not keep it alive.
    std::weak_ptr<MacCoordinator> weak = coordinator;
    coordinator->makeOnboardingController = [weak]() -> std::shared_ptr<OnboardingController> {
        return std::make_shared<account::OnboardingController>(weak.lock());
    };
    QPointer<AppDelegate> app(&delegate);
    QPointer<QWidget> main = mainWindow->windowView();
    coordinator->makePreferencesWindowController = [weak, app, main]() -> std::shared_ptr<PreferencesWindowController> {
        account::PreferencesEnvironment environment;
        environment.mainWindow = main;
        environment.coordinator = weak.lock();
        environment.updater = app ? &app->updaterController() : nullptr;
        environment.showResetSheet = [weak](QWidget* window) { showResetSheet(window, weak.lock()); };
        auto controller = account::PreferencesController(std::move(environment)).preferencesWindowController();
        if (app && app->quitAction()) controller->window()->addAction(app->quitAction());
        return controller;
    };
    auto split = mainWindow->splitViewController();
    std::weak_ptr<MainWindowController> window = mainWindow;
    QObject::connect(split.get(), &SplitViewController::sheetPresented, split.get(),
                     [window, app](const std::shared_ptr<ViewController>& controller) {
                         auto onboarding = std::dynamic_pointer_cast<account::OnboardingController>(controller);
                         if (!onboarding) return;
                         // Nobody is signed in while onboarding shows: the main window goes, and
                         // with it what the old account's search showed.
                         if (auto w = window.lock(); w && w->windowView()) {
                             w->clearSearch();
                             w->windowView()->hide();
                         }
                         // Its menu bar hidden with it, the Quit shortcut is taken by the window shown.
                         if (app && app->quitAction()) onboarding->view()->addAction(app->quitAction());
                         onboarding->showWindow();
                     });
}

void bringAppToFront(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& mainWindow, const std::string& activationToken) {
    if (!activationToken.empty()) {
        // The window system lets a window come forward with the token of the user's action:
        // Wayland reads it as an activation token, X11 as the startup id.
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
        qputenv("DESKTOP_STARTUP_ID", QByteArray::fromStdString(activationToken));
    }
    if (coordinator->user()) {
        if (mainWindow->window) mainWindow->window->makeKeyAndOrderFront();
        return;
    }
    for (const auto& presented : mainWindow->splitViewController()->presentedViewControllers())
        if (auto onboarding = std::dynamic_pointer_cast<account::OnboardingController>(presented)) onboarding->showWindow();
}

} // namespace mornex::shell
