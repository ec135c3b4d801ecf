#pragma once

// The application's stop: background work comes to rest before the process ends, so none of
// it runs while the process takes its shared objects down.

#include <chrono>

namespace mornex::shell {

// Suspends the background tasks, cancels every network transfer, and waits for the runs under
// way, then for the store's private contexts and its writer to finish what they were given.
// Waits at most `budget` in all, measured on the shared clock; in its last quarter, store
// statements still running are interrupted, so their transactions roll back rather than being
// cut by the process's end. Changes the user made before the stop (on the background context,
// the saves handed to the store's writer, and the edits still queued for a worker or waiting
// for the service's answer) are never interrupted: for them the stop waits as long as they move,
// giving up once they stood still four budgets, and interrupts the other work that holds them
// up. A second quit signal (shell::askedToEndAtOnce) ends the wait at once; what is stored
// stays stored, and the next launch checks the store.
// Answers whether everything came to rest. On the main thread, the main-thread hops of that
// work are served meanwhile.
bool stopBackgroundWork(std::chrono::milliseconds budget = std::chrono::seconds(2));

// Tells the user that Mornex already runs over the same data but did not take this launch;
// the launch then ends without opening anything. Modal, before any window.
void tellAlreadyRunning();

// Flushes the logs and the standard streams and ends the process with `result`, without
// static destructors: work that did not come to rest may still use shared objects.
[[noreturn]] void exitProcess(int result);

} // namespace mornex::shell
