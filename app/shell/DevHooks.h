#pragma once

// Developer hooks for scripts/screenshot, read from the environment at start:
//   MORNEX_DEV_SIGN_IN_UUID  signs this account in when nobody is signed in (local service only)
//   MORNEX_SCREENSHOT        saves the main window as a PNG there once the first sync is
//                            over (or the window has settled when there is no sync), then quits
//   MORNEX_DEV_SHOW_ARTICLE  the identifier of an article to show in the reader for that picture
//   MORNEX_STARTUP_PROBE     prints "ready rss_kb=N" once the window has painted the first
//                            counters, then quits (the start-up benchmark)

#include <memory>

namespace mornex {

class MacCoordinator;

namespace shell {
class MainWindowController;
void installDevHooks(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& controller);
} // namespace shell

} // namespace mornex
