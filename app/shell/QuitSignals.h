#pragma once

// SIGTERM (a session's logout, a service manager) and SIGINT (Ctrl+C in the terminal that
// started the application) quit the way the Quit command does, so the stop stores what the
// user changed last. The handler only wakes the main loop; the quit itself runs there.

namespace mornex::shell {

// Call once on the main thread, with the application object made.
void quitOnTerminationSignals();

} // namespace mornex::shell
