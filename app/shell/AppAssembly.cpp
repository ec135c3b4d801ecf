#include "app/shell/AppAssembly.h"

#include "app/articles/search/SearchResultsView.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/Accessibility.h"
#include "app/shell/AccountWindows.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainWindowController.h"
#include "app/sheets/search/SearchController.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/system/NotificationResponder.h"

namespace mornex::shell {

namespace {

// A clicked search result opens as an application link through the main window.
class SearchResultsOpener : public SearchResultsViewDelegate {
public:
    explicit SearchResultsOpener(std::weak_ptr<MainWindowController> window) : window_(std::move(window)) {}
    void openFeedInMainWindow(const Plinth::TUFeed& feed) override {
        if (auto w = window_.lock()) w->openFeedInMainWindow(feed.feedID);
    }
    void openArticleInMainWindow(const Plinth::TUArticle& article, const Plinth::TUFeed* feed) override {
        if (auto w = window_.lock())
            w->openArticleInMainWindow(article.identifier, feed ? std::optional<std::int64_t>(feed->feedID) : std::nullopt);
    }

private:
    std::weak_ptr<MainWindowController> window_;
};

} // namespace

// Nothing reaches the delegate through the shared pointer once it is gone.
AssembledApp::~AssembledApp() {
    if (delegate && mornex::AppDelegate::shared() == delegate.get()) mornex::AppDelegate::setShared(nullptr);
}

std::unique_ptr<AssembledApp> assembleApp(std::shared_ptr<MacCoordinator> coordinator, const std::vector<std::string>& urls) {
    // The first counts are read while the window is made, on the other processors.
    coordinator->countAhead();
    // Before the first window, so a screen reader finds every window as it is.
    installAccessibleInterfaces();
    auto app = std::make_unique<AssembledApp>();
    app->coordinator = coordinator;
    app->delegate = std::make_unique<AppDelegate>(coordinator);
    auto& delegate = *app->delegate;
    mornex::AppDelegate::setShared(&delegate);

    // A click on an article notification opens its link through the router.
    auto notifications = std::make_shared<NotificationResponder>();
    app->notifications = notifications;
    notifications->setURLHandler([](const std::string& link) { HVURLHandler::shared().handle(link); });
    notifications->setPushRegistrationCheck([weak = std::weak_ptr<MacCoordinator>(coordinator)] {
        if (auto c = weak.lock()) c->checkPushRegistration();
    });
    delegate.registerNotificationCategories = [notifications] { notifications->registerNotificationCategories(); };

    auto controller = std::make_shared<MainWindowController>(coordinator);
    app->controller = controller;
    // A click on a notification brings the window forward, minimised or covered as it may be.
    notifications->setActivationHandler([weak = std::weak_ptr<MacCoordinator>(coordinator),
                                         window = std::weak_ptr<MainWindowController>(controller)](const std::string& token) {
        auto c = weak.lock();
        auto w = window.lock();
        if (c && w) bringAppToFront(c, w, token);
    });
    app->searchResults = std::make_shared<SearchResultsViewModel>();
    app->search = std::make_shared<SearchController>(std::nullopt, coordinator, app->searchResults);
    app->searchOpener = std::make_shared<SearchResultsOpener>(controller);
    controller->searchHandler = [search = app->search](const std::optional<std::string>& text) {
        search->searchText = text;
        search->updateSearchResults();
    };
    controller->forgetSearchResults = [search = app->search] { search->reset(); };
    controller->makeSearchResultsView = [results = app->searchResults, coordinator,
                                         opener = std::weak_ptr(app->searchOpener)]() -> QWidget* {
        return new SearchResultsView(results, coordinator, opener);
    };
    controller->windowDidLoad();
    delegate.buildMainMenu(controller->windowView());
    installAccountWindows(coordinator, delegate, controller);
    // Start-up shows the main window when someone is signed in, else the onboarding.
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    for (const auto& url : urls) delegate.handleGetURLEvent(url);
    return app;
}

} // namespace mornex::shell
