#pragma once

// Developer hooks for scripts/screenshot, read from the environment at start:
//   MORNEX_DEV_SIGN_IN_UUID  signs this account in when nobody is signed in (local service only)
//   MORNEX_SCREENSHOT        saves the main window as a PNG there once the first sync is
//                            over (or the window has settled when there is no sync), then quits
//   MORNEX_DEV_SHOW_ARTICLE  the identifier of an article to show in the reader for that picture
//   MORNEX_STARTUP_PROBE     prints "ready window_ms=N paint_ms=N counters_ms=N cpu_ms=N main_cpu_ms=N rss_kb=N"
//                            once the sidebar has painted the counts of the first recount on
//                            every row (times from the process start: the window shown, the
//                            sidebar's first paint, the counts painted; processor time used by
//                            then), then quits (the start-up benchmark)
//   MORNEX_SYNC_PROBE        prints "synced" once the first sync has completed, and runs on
//                            (the sync memory benchmark)
//   MORNEX_DEV_STEPS         steps as below, run in turn once the sidebar shows its counts; then
//                            prints "steps done" and runs on, running each line of its standard
//                            input as further steps, with "steps done" after each (tests that end
//                            the application from outside). One more step there:
//                              await:NAME         holds the rest until a window of that object name,
//                                                 title or class shows, or a box whose message
//                                                 begins with NAME
//   MORNEX_DEV_STORE_ANSWER  the button ("Start Over", "Try Again" or "Quit") clicked on the
//                            question about a store that cannot be used, once it shows; first
//                            prints "store question: " with its message and advice on one line
//   MORNEX_DEV_DARK          any value: a dark palette on the Fusion style, to picture the dark look
//   MORNEX_SCREENSHOT_STEPS  steps run one after another before the picture, separated by ';':
//                              trigger:NAME       triggers the action, or clicks the button, named NAME,
//                                                 or the button of the open dialog that says NAME
//                              select:VIEW:TEXT   selects the row showing TEXT in the item view VIEW
//                                                 ("*": in any item view shown, a popover's list)
//                              context:VIEW:TEXT  opens the context menu of that row
//                              key:KEYS           types KEYS (a key sequence, e.g. Escape or Alt+F)
//                                                 into the open menu, dialog or focused widget
//                            With steps, or when the main window is not the only window, the
//                            picture shows every window on the screen (popovers and sheets too).

#include <memory>

namespace mornex {

class MacCoordinator;

namespace shell {
class MainWindowController;
// Call right after the application object is made, before any window.
void applyDevPalette();
// Call right before the question about the store is asked.
void answerStoreQuestionForDev();
void installDevHooks(const std::shared_ptr<MacCoordinator>& coordinator,
                     const std::shared_ptr<MainWindowController>& controller);
} // namespace shell

} // namespace mornex
