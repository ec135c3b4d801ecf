#include "app/coordinator/MacCoordinator.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DevHooks.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainWindowController.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/system/NotificationResponder.h"
#include "platform/system/URLIntake.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mornex");
    QApplication::setOrganizationName("Mornex");
    QApplication::setDesktopFileName("mornex");

    using namespace mornex;
    std::vector<std::string> urls(argv + 1, argv + argc);
    // A second launch hands its URLs (or just "come to the front") to the running instance.
    SingleInstance instance;
    if (instance.forwardToRunningInstance(urls)) return 0;
    instance.listen();

    Plinth::installMornexModel();
    auto coordinator = MacCoordinator::sharedPointer();
    shell::AppDelegate delegate(coordinator);
    AppDelegate::setShared(&delegate);

    // A click on an article notification opens its link through the router.
    auto notifications = std::make_shared<NotificationResponder>();
    notifications->setURLHandler([](const std::string& link) { HVURLHandler::shared().handle(link); });
    notifications->setPushRegistrationCheck([weak = std::weak_ptr<MacCoordinator>(coordinator)] {
        if (auto c = weak.lock()) c->checkPushRegistration();
    });
    delegate.registerNotificationCategories = [notifications] { notifications->registerNotificationCategories(); };

    auto controller = std::make_shared<shell::MainWindowController>(coordinator);
    controller->windowDidLoad();
    delegate.buildMainMenu(controller->windowView());
    delegate.applicationWillFinishLaunching();
    controller->windowView()->show();
    delegate.applicationDidFinishLaunching();
    for (const auto& url : urls) delegate.handleGetURLEvent(url);
    QObject::connect(&instance, &SingleInstance::urlReceived, &delegate, [&](const QString& url) {
        controller->window->makeKeyAndOrderFront();
        delegate.handleGetURLEvent(url.toStdString());
    });
    shell::installDevHooks(coordinator, controller);

    QObject::connect(&app, &QApplication::aboutToQuit, [&] { controller->saveWindowState(); });
    const int result = app.exec();
    AppDelegate::setShared(nullptr);
    return result;
}
