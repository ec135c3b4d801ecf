#pragma once

// Quitting. The Quit command, its shortcut, the Quit of the box about a damaged store and the
// termination signals all quit one way, which no window can refuse: the toolkit's own quit asks
// every window to close and gives up when one says no (a box without a way to cancel), and a
// logout must never hang on a window.
//
// SIGTERM (a session's logout, a service manager), SIGINT (Ctrl+C in the terminal that started
// the application) and SIGHUP (that terminal closed) quit the way the Quit command does, so the
// stop stores what the user changed last. The handler only wakes the main loop; the quit itself
// runs there. A signal the application was started with ignored (nohup, a background job) stays
// ignored.

class QAction;

namespace mornex::shell {

// Ends the application's event loop, and every loop of a menu or dialog running inside it;
// main then runs the stop. Open windows are closed as the user would close them, so each
// gives its safe answer (a dialog waiting in a loop of its own ends with no button clicked, a
// sheet is cancelled); one that refuses stays open and the quit goes on. Main thread; calling
// it again does no harm.
void quitApplication();

// Makes `quit`'s shortcut quit from every window of the application: a sheet, a dialog, a box,
// an open menu. Call once, on the main thread.
void quitOnShortcutEverywhere(QAction* quit);

// Call once on the main thread, with the application object made.
void quitOnTerminationSignals();

// Whether a SIGINT or SIGTERM came after the signal that began the quit: the user insists, and
// the stop ends its wait at once. Safe from any thread.
bool askedToEndAtOnce();

} // namespace mornex::shell
