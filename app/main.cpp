#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ResetCutShort.h"
#include "app/coordinator/ui/AppStyle.h"
#include "app/shell/AccountWindows.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStop.h"
#include "app/shell/DevHooks.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/StoreStartup.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/system/FontWarmUp.h"
#include "platform/system/LaunchHeap.h"
#include "platform/system/MailComposer.h"
#include "platform/system/URLIntake.h"
#include "platform/VIZidivuviv/AppPaths.h"

#include <QApplication>

#include <optional>

int main(int argc, char** argv) {
    using namespace mornex;
    warmFontConfiguration();
    // The window's start takes several megabytes of heap: made ready while the toolkit starts.
    (void)mornex::warmLaunchHeap(std::size_t{8} << 20);
    // A log that an unclean end left is read through while the toolkit starts.
    const auto storeFile = dataDirectoryPath() / "Mornex.sqlite";
    std::optional<Plinth::LogIndexedAhead> logAhead(std::in_place, storeFile);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mornex");
    QApplication::setOrganizationName("Mornex");
    QApplication::setDesktopFileName("mornex");
    mornex::shell::applyDevPalette();
    mornex::installAppStyle();

    std::vector<std::string> urls(argv + 1, argv + argc);
    // A second launch hands its URLs (or just "come to the front") to the running instance;
    // only the process holding the data folder's lock opens the store.
    SingleInstance instance;
    DataFolderLock dataLock(dataDirectory());
    switch (claimLaunch(instance, dataLock, urls)) {
    case LaunchRole::runHere: break;
    // These ends skip the toolkit's teardown, which would free the font configuration that the
    // warm-up thread may still be reading.
    case LaunchRole::handedOver: shell::exitProcess(0);
    case LaunchRole::alreadyRunning: shell::tellAlreadyRunning(); shell::exitProcess(1);
    }
    // From here the application object stays until the process ends.
    warmFontDatabase();
    // The support mail's folder of the run before was kept for the mail program until now.
    removeEarlierTemporaryDirectory();
    shell::logHeapSettingsKept();
    // A reset that the last run's end cut short is finished before anything opens the store.
    if (resetCutShort()) {
        logAhead.reset();
        finishResetCutShort(storeFile);
    }

    Plinth::installMornexModel();
    // A store that cannot be used is explained, with the choice to start over, before anything opens it.
    const bool endedUncleanly = Plinth::storeEndedUncleanly(storeFile);
    // The read-ahead's connection goes before the store is explained or set aside.
    auto store = shell::openStoreOrStartOver(storeFile, [&](const shell::StoreTrouble& trouble) {
        logAhead.reset();
        shell::answerStoreQuestionForDev();
        return shell::askAboutDamagedStore(trouble);
    });
    logAhead.reset();
    if (!store) shell::exitProcess(1);
    Plinth::PersistenceController::setShared(store);
    auto checkStore = shell::watchStoreHealth(storeFile, endedUncleanly);
    // From here on a SIGTERM, SIGINT or SIGHUP quits as the Quit command does.
    shell::quitOnTerminationSignals();
    // The coordinator registers the background tasks when it starts.
    installBackgroundTasks();
    auto assembled = shell::assembleApp(MacCoordinator::sharedPointer(), urls);
    auto coordinator = assembled->coordinator;
    auto controller = assembled->controller;
    auto& delegate = *assembled->delegate;
    controller->warmFirstFrame();
    if (checkStore) coordinator->afterFirstCounts(&app, std::move(checkStore));
    QObject::connect(&instance, &SingleInstance::urlReceived, &delegate, [&](const QString& url) {
        shell::bringAppToFront(coordinator, controller);
        delegate.handleGetURLEvent(url.toStdString());
    });
    shell::installDevHooks(coordinator, controller);

    QObject::connect(&app, &QApplication::aboutToQuit, [&] { controller->saveWindowState(); });
    const int result = app.exec();
    // Tasks and store writes come to rest while everything they may call on is still there.
    // Only an end where everything came to rest counts as clean: the next launch checks the store otherwise.
    if (shell::stopBackgroundWork()) Plinth::noteCleanEnd(store->container());
    shell::exitProcess(result);
}
