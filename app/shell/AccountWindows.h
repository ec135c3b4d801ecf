#pragma once

#include <memory>

namespace mornex {
class MacCoordinator;
namespace shell {

class AppDelegate;
class MainWindowController;

// Puts the account windows behind the coordinator's hooks: the onboarding window while no
// user is signed in (the main window stays hidden meanwhile) and the preferences window for
// the settings command. Call before the coordinator starts.
void installAccountWindows(const std::shared_ptr<MacCoordinator>& coordinator, AppDelegate& delegate,
                           const std::shared_ptr<MainWindowController>& mainWindow);

// The window the user should see now: the main window once someone is signed in, else the
// onboarding; restored when minimised, raised and activated. `activationToken` is what the
// desktop handed over with the user's action (a notification's click), when it gave one.
void bringAppToFront(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& mainWindow, const std::string& activationToken = {});

} // namespace shell
} // namespace mornex
