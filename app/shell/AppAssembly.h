#pragma once

// The application's window, menus, routes and notification handling put together around the
// coordinator, in the order the launch needs. The program and the tests that drive the whole
// application build it the same way.

#include <memory>
#include <string>
#include <vector>

namespace mornex {

class MacCoordinator;
class NotificationResponder;
class SearchController;
class SearchResultsViewModel;
class SearchResultsViewDelegate;

namespace shell {

class AppDelegate;
class MainWindowController;

struct AssembledApp {
    std::shared_ptr<MacCoordinator> coordinator;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<NotificationResponder> notifications;
    std::shared_ptr<MainWindowController> controller;
    std::shared_ptr<SearchResultsViewModel> searchResults;
    std::shared_ptr<SearchController> search;
    std::shared_ptr<SearchResultsViewDelegate> searchOpener;
    ~AssembledApp();
};

// Builds the window and menus, launches (the main window when someone is signed in, else the
// onboarding) and hands `urls` to the router. The store and the background tasks are set up
// before.
std::unique_ptr<AssembledApp> assembleApp(std::shared_ptr<MacCoordinator> coordinator, const std::vector<std::string>& urls);

} // namespace shell
} // namespace mornex
