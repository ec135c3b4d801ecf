#include "app/coordinator/MacCoordinator.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DevHooks.h"
#include "app/shell/MainWindowController.h"
#include "platform/Plinth/model/MornexModel.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mornex");
    QApplication::setOrganizationName("Mornex");
    QApplication::setDesktopFileName("mornex");

    using namespace mornex;
    Plinth::installMornexModel();
    auto coordinator = MacCoordinator::sharedPointer();
    shell::AppDelegate delegate(coordinator);
    AppDelegate::setShared(&delegate);

    auto controller = std::make_shared<shell::MainWindowController>(coordinator);
    controller->windowDidLoad();
    delegate.buildMainMenu(controller->windowView());
    delegate.applicationWillFinishLaunching();
    controller->windowView()->show();
    delegate.applicationDidFinishLaunching();
    for (int i = 1; i < argc; ++i) delegate.handleGetURLEvent(argv[i]);
    shell::installDevHooks(coordinator, controller);

    QObject::connect(&app, &QApplication::aboutToQuit, [&] { controller->saveWindowState(); });
    const int result = app.exec();
    AppDelegate::setShared(nullptr);
    return result;
}
