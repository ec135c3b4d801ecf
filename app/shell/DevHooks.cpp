#include "app/shell/DevHooks.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/shell/MainWindowController.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace mornex::shell {

namespace {

void saveScreenshotAndQuit(const std::weak_ptr<MainWindowController>& weak, const QString& path) {
    auto controller = weak.lock();
    if (!controller || !controller->windowView()) return QApplication::exit(1);
    auto* window = controller->windowView();
    const bool saved = window->grab().save(path, "PNG");
    std::fprintf(stderr, saved ? "screenshot saved to %s\n" : "could not save the screenshot to %s\n", qPrintable(path));
    QApplication::exit(saved ? 0 : 1);
}

void screenshotWhenSettled(const std::shared_ptr<MacCoordinator>& coordinator,
                           const std::shared_ptr<MainWindowController>& controller, const QString& path) {
    std::weak_ptr<MainWindowController> weak = controller;
    auto* context = new QObject(qApp);
    auto shoot = [weak, path, context] {
        if (context->property("done").toBool()) return;
        context->setProperty("done", true);
        // Give the panes a moment to paint what arrived last.
        QTimer::singleShot(800, qApp, [weak, path] { saveScreenshotAndQuit(weak, path); });
    };
    // A sync publishes progress up to 1, then 0 when it has completed.
    auto sawFull = std::make_shared<bool>(false);
    coordinator->subscribeSyncProgress(context, [sawFull, shoot](double progress) {
        if (progress >= 1) *sawFull = true;
        else if (*sawFull && progress == 0) shoot();
    });
    QTimer::singleShot(2500, context, [shoot] {
        if (!VIZidivuviv::OperationsManager::shared().task("Sync")) shoot();
    });
    QTimer::singleShot(60000, context, shoot);
}

} // namespace

void installDevHooks(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& controller) {
    if (const char* uuid = std::getenv("MORNEX_DEV_SIGN_IN_UUID"); uuid && *uuid && !coordinator->user()) {
        std::weak_ptr<MacCoordinator> weak = coordinator;
        coordinator->processUUID(uuid, false, [weak](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
            auto c = weak.lock();
            if (!c) return;
            if (error || !user) {
                std::fprintf(stderr, "dev sign-in failed: %s\n", errorDescription(error).c_str());
                return;
            }
            Keys::hasShownIntro().setValue(true);
            c->setupUser(user, false);
            c->showMainScene();
        });
    }
    if (const char* path = std::getenv("MORNEX_SCREENSHOT"); path && *path)
        screenshotWhenSettled(coordinator, controller, QString::fromLocal8Bit(path));
}

} // namespace mornex::shell
