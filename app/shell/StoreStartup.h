#pragma once

// Opening the store at launch. A store file that is damaged or cannot be upgraded would stop
// every launch; the user is told and may keep it aside and start over with a fresh store,
// which the next sync fills from the service.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Plinth {
class PersistenceController;
}

namespace mornex::shell {

enum class DamagedStoreChoice { quit, startOver };

// Shows why the store cannot be opened. With `canStartOver` the user chooses; without it the
// only way is to quit.
using DamagedStoreQuestion = std::function<DamagedStoreChoice(const std::string& message, bool canStartOver)>;

// Opens the store at `storeFile` with the application's model. When the file cannot be used,
// asks `ask`; on start-over the file (with its -wal and -shm) is renamed with `now` and kept,
// and a fresh store is opened. Null when the user quits or the store still cannot be opened.
// Main thread, before anything else uses the store.
std::shared_ptr<Plinth::PersistenceController> openStoreOrStartOver(
    const std::filesystem::path& storeFile, const DamagedStoreQuestion& ask,
    const std::function<std::chrono::system_clock::time_point()>& now = [] { return std::chrono::system_clock::now(); });

// The question as a modal message box with "Quit" and "Start Over".
DamagedStoreChoice askAboutDamagedStore(const std::string& message, bool canStartOver);

} // namespace mornex::shell
