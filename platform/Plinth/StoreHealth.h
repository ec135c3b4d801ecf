#pragma once

// Noticing a damaged store. A statement that finds the store file damaged (not a database, or
// corrupt) is logged once with what it was doing, leaves a marker beside the store so that the
// next launch offers to set the file aside, and tells the application once. A "running" marker
// kept while the application runs tells the next launch whether the last one ended cleanly; after
// an unclean end a quick integrity check looks the store over.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace Plinth {

class StoreCoordinator;

// Beside "Mornex.sqlite": "Mornex.damaged" (what was found) and "Mornex.running".
std::filesystem::path damageMarker(const std::filesystem::path& store);
std::filesystem::path runningMarker(const std::filesystem::path& store);

// Called where a statement on `db` failed with `result`: a result that says the file is
// damaged is reported (below) with `doing`. Other failures are left to the caller. Never throws.
void noteStoreFailure(sqlite3* db, int result, const std::string& doing);

// Reports damage of the store at `store` found while `doing`, once per store and process: logs
// it, writes the damage marker and calls the handler. Never throws.
void reportStoreDamage(const std::filesystem::path& store, const std::string& doing, const std::string& found);

// Called once per damaged store, on the thread that found the damage.
using StoreDamageHandler = std::function<void(const std::filesystem::path& store, const std::string& doing)>;
void setStoreDamageHandler(StoreDamageHandler handler);

// What an earlier run found wrong with the store, or none. Only a regular file counts as the
// marker; it is opened without waiting.
std::optional<std::string> reportedDamage(const std::filesystem::path& store);
void clearReportedDamage(const std::filesystem::path& store);

// The running marker: written once the store is open, removed by a clean end.
void markStoreInUse(const std::filesystem::path& store);
// Whether the last run ended without its clean end: it left the running marker, or a log that
// still holds frames. Call before anything opens the store (closing it empties the log).
bool storeEndedUncleanly(const std::filesystem::path& store);
// A clean end, when everything has come to rest: copies the log back and empties it (briefly
// waiting for nobody), then removes the running marker.
void noteCleanEnd(StoreCoordinator& coordinator);

// After an unclean end the log left beside the store is read through to index it, which the
// first connection would otherwise do on the thread that opens the store. This does it on a
// thread of its own from construction, while the toolkit starts; its connection (which never
// writes, nor copies the log back when it closes) is held until destruction, so the index stays
// good for the connections opened meanwhile. Does nothing when there is no log to read.
class LogIndexedAhead {
public:
    explicit LogIndexedAhead(const std::filesystem::path& store);
    ~LogIndexedAhead();  // waits for the read, then lets the connection go
    LogIndexedAhead(const LogIndexedAhead&) = delete;
    LogIndexedAhead& operator=(const LogIndexedAhead&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs SQLite's quick integrity check over the store on a read-only connection of its own
// (never the main thread: it reads the whole file). What it found wrong, or none when sound.
// Throws MornexError when the check could not run for another reason (busy, I/O).
std::optional<std::string> quickCheck(const std::filesystem::path& store);
// The same with SQLite's full integrity check, which also compares every index with its table
// (a damaged index is what a statement most often runs into): slower, it reads every index.
std::optional<std::string> fullCheck(const std::filesystem::path& store);

} // namespace Plinth
