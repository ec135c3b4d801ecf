#pragma once

// SIGTERM (a session's logout, a service manager), SIGINT (Ctrl+C in the terminal that started
// the application) and SIGHUP (that terminal closed) quit the way the Quit command does, so the
// stop stores what the user changed last. The handler only wakes the main loop; the quit itself
// runs there. A signal the application was started with ignored (nohup, a background job) stays
// ignored.

namespace mornex::shell {

// Call once on the main thread, with the application object made.
void quitOnTerminationSignals();

// Whether a SIGINT or SIGTERM came after the signal that began the quit: the user insists, and
// the stop ends its wait at once. Safe from any thread.
bool askedToEndAtOnce();

} // namespace mornex::shell
