#pragma once

// Opening the store at launch. A store file that is damaged or cannot be upgraded would stop
// every launch; the user is told and may keep it aside and start over with a fresh store,
// which the next sync fills from the service. A store that cannot be opened for a reason of
// the disk or of another program is intact: the user is told what happened and may try again
// once it is mended, or quit; it is never set aside.

#include "platform/Plinth/StoreRecovery.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Plinth {
class PersistenceController;
}

namespace mornex::shell {

enum class DamagedStoreChoice { quit, startOver, tryAgain };

// What stands in the way of using the store.
struct StoreTrouble {
    Plinth::StoreProblem problem = Plinth::StoreProblem::damaged;
    // The technical account, for the log and the question's details.
    std::string detail;
    // Damage that a statement or the integrity check of an earlier run reported.
    bool foundWhileRunning = false;
    // A fresh store failed too: starting over again would not help.
    bool afterStartOver = false;
    // The read marks not yet sent to the account that the damaged file holds (identifier, true
    // for read), read before asking: starting over keeps them in the read task's queue files.
    std::vector<std::pair<std::string, bool>> unsentMarks{};
    // Whether all of them could be read, and if not, how many could not, where that is known.
    bool unsentMarksRead = true;
    std::optional<std::size_t> unsentMarksUnread{};

    bool canStartOver() const { return !afterStartOver && Plinth::canStartOver(problem); }
    bool canTryAgain() const { return !Plinth::canStartOver(problem) && problem != Plinth::StoreProblem::newerVersion; }
};

// The question's words: what happened, and what the user can do.
struct StoreTroubleText {
    std::string message;
    std::string advice;
};
StoreTroubleText describe(const StoreTrouble& trouble);

// Asks what to do. Quit is always offered, Start Over and Try Again as the trouble allows; Quit
// is the default unless Try Again is offered.
using DamagedStoreQuestion = std::function<DamagedStoreChoice(const StoreTrouble& trouble)>;

// Opens the store at `storeFile` with the application's model and makes sure it can be read and
// written. When the file cannot be used, or an earlier run reported it damaged and a check
// finds it so, asks `ask`. That check runs on a worker while a window says the store is being
// checked (on the main thread; elsewhere it runs on the caller). A file that may be set aside
// is first read for the read marks not yet sent, which the question then speaks of. On
// start-over those marks are added to the read task's queue files, then the file (with its
// -wal and -shm) is renamed with `now` and kept, and a fresh store is opened; on try-again it
// is opened again. Null when the user quits.
// Main thread, before anything else uses the store.
std::shared_ptr<Plinth::PersistenceController> openStoreOrStartOver(
    const std::filesystem::path& storeFile, const DamagedStoreQuestion& ask,
    const std::function<std::chrono::system_clock::time_point()>& now = [] { return std::chrono::system_clock::now(); });

// The question as a modal message box.
DamagedStoreChoice askAboutDamagedStore(const StoreTrouble& trouble);

// Tells the user, without waiting, that damage was found while the application runs and that
// the next start offers the way out (main thread).
void tellAboutDamagedStore(const std::string& doing);

// Once the store at `storeFile` is open: damage that a statement finds is told once through
// `tell` (on the main thread), the store is marked as in use, and after an unclean end of the
// last run (`endedUncleanly`, read before the store was opened) a quick integrity check is due.
// Returns its start (none when no check is due) for the caller to run when it suits: the launch
// holds it until the window shows its first counts, as it would only compete with them. It runs
// on a thread of its own at the lowest priority; damage it finds is reported like a statement's.
[[nodiscard]] std::function<void()> watchStoreHealth(const std::filesystem::path& storeFile, bool endedUncleanly,
                                                     std::function<void(const std::string& doing)> tell = tellAboutDamagedStore);

} // namespace mornex::shell

namespace mornex::shell {

// Logs the heap thresholds the user set in the environment, which the store's heap settings
// left as they were.
void logHeapSettingsKept();

} // namespace mornex::shell
