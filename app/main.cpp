#include "app/articles/search/SearchResultsView.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/shell/AccountWindows.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStop.h"
#include "app/shell/DevHooks.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/StoreStartup.h"
#include "app/sheets/search/SearchController.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/system/NotificationResponder.h"
#include "platform/system/URLIntake.h"
#include "platform/VIZidivuviv/AppPaths.h"

#include <QApplication>

namespace {

// A clicked search result opens as an application link through the main window.
class SearchResultsOpener : public mornex::SearchResultsViewDelegate {
public:
    explicit SearchResultsOpener(std::weak_ptr<mornex::shell::MainWindowController> window) : window_(std::move(window)) {}
    void openFeedInMainWindow(const Plinth::TUFeed& feed) override {
        if (auto w = window_.lock()) w->openFeedInMainWindow(feed.feedID);
    }
    void openArticleInMainWindow(const Plinth::TUArticle& article, const Plinth::TUFeed* feed) override {
        if (auto w = window_.lock())
            w->openArticleInMainWindow(article.identifier, feed ? std::optional<std::int64_t>(feed->feedID) : std::nullopt);
    }

private:
    std::weak_ptr<mornex::shell::MainWindowController> window_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Mornex");
    QApplication::setOrganizationName("Mornex");
    QApplication::setDesktopFileName("mornex");
    mornex::shell::applyDevPalette();

    using namespace mornex;
    std::vector<std::string> urls(argv + 1, argv + argc);
    // A second launch hands its URLs (or just "come to the front") to the running instance;
    // only the process holding the data folder's lock opens the store.
    SingleInstance instance;
    DataFolderLock dataLock(dataDirectory());
    switch (claimLaunch(instance, dataLock, urls)) {
    case LaunchRole::runHere: break;
    case LaunchRole::handedOver: return 0;
    case LaunchRole::alreadyRunning: shell::tellAlreadyRunning(); return 1;
    }

    Plinth::installMornexModel();
    // A store that cannot be used is explained, with the choice to start over, before anything opens it.
    const auto storeFile = dataDirectory() / "Mornex.sqlite";
    const bool endedUncleanly = Plinth::storeEndedUncleanly(storeFile);
    auto store = shell::openStoreOrStartOver(storeFile, shell::askAboutDamagedStore);
    if (!store) shell::exitProcess(1);
    Plinth::PersistenceController::setShared(store);
    shell::watchStoreHealth(storeFile, endedUncleanly);
    // The coordinator registers the background tasks when it starts.
    installBackgroundTasks();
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
    // A click on a notification brings the window forward, minimised or covered as it may be.
    notifications->setActivationHandler([weak = std::weak_ptr<MacCoordinator>(coordinator),
                                         window = std::weak_ptr<shell::MainWindowController>(controller)](
                                            const std::string& token) {
        auto c = weak.lock();
        auto w = window.lock();
        if (c && w) shell::bringAppToFront(c, w, token);
    });
    auto searchResults = std::make_shared<SearchResultsViewModel>();
    auto search = std::make_shared<SearchController>(std::nullopt, coordinator, searchResults);
    auto searchOpener = std::make_shared<SearchResultsOpener>(controller);
    controller->searchHandler = [search](const std::optional<std::string>& text) {
        search->searchText = text;
        search->updateSearchResults();
    };
    controller->makeSearchResultsView = [searchResults, coordinator, searchOpener]() -> QWidget* {
        return new SearchResultsView(searchResults, coordinator, searchOpener.get());
    };
    controller->windowDidLoad();
    delegate.buildMainMenu(controller->windowView());
    shell::installAccountWindows(coordinator, delegate, controller);
    // Start-up shows the main window when someone is signed in, else the onboarding.
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    for (const auto& url : urls) delegate.handleGetURLEvent(url);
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
