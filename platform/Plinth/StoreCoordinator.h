#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Plinth/Entity.h"
#include "platform/Plinth/ObjectID.h"
#include "platform/VIZidivuviv/Debouncer.h"

struct sqlite3;

namespace VIZidivuviv {
class SerialExecutor;
class Clock;
}

namespace Plinth {

class Connection;
class ManagedObjectContext;

// The objects changed by one save or batch request.
struct ChangeNotification {
    std::vector<ObjectID> inserted;
    std::vector<ObjectID> updated;
    std::vector<ObjectID> deleted;
    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

// One store file with its model: opens (and migrates) it, hands out connections, turns URIs
// back into object ids and passes every save on to the contexts that merge changes.
class StoreCoordinator : public std::enable_shared_from_this<StoreCoordinator> {
public:
    // Opens the store at `path`, creating it (0600) when missing, and applies the model's
    // missing migration steps, each in its own transaction. Throws MornexError when the file
    // is not a database, is damaged, or was written by a newer model; the file is then left
    // exactly as it was. The connection that opened it stays open as the first reader: a log
    // that an unclean end left is neither copied back nor read again here.
    StoreCoordinator(std::shared_ptr<const Model> model, std::filesystem::path path);
    ~StoreCoordinator();

    const Model& model() const { return *model_; }
    std::shared_ptr<const Model> sharedModel() const { return model_; }
    const std::filesystem::path& path() const { return path_; }

    // The object id of "x-mornex://Feed/p12"-style text, or none when it names no entity of
    // the model or is malformed. Temporary ids round-trip as well.
    std::optional<ObjectID> managedObjectID(const std::string& uriRepresentation) const;

    // A new connection to the store: WAL, synchronous=NORMAL, foreign keys on, busy timeout, a
    // 64 MB page cache, the log checkpointed in the background,
    // predicate functions registered. The caller closes it with sqlite3_close_v2.
    sqlite3* openConnection() const;

    // Drops every table and builds the schema again from the model's steps (one transaction),
    // then resets every registered context on its own executor.
    void destroyAndRecreateStore();

    // Runs `job` on the store's writer executor with the writer's own connection (null, with
    // the error, when it cannot be opened). The writer waits for the write lock so that the
    // thread asking (the main thread) does not.
    void postWrite(std::function<void(Connection*, std::exception_ptr)> job);
    // The writer's connection once it is open, else null. What it writes are the saves asked
    // for with saveAsync: the user's edits, which a quit must not interrupt.
    sqlite3* writerConnection() const { return writerDB_.load(); }
    // Saves asked for with saveAsync (on any context) whose outcome has not reached the one
    // who asked yet, chained saves included.
    int savesUnderWay() const { return savesUnderWay_->load(); }
    // Counts one such save while the returned token lives.
    std::shared_ptr<void> saveUnderWay();
    // Runs `fn` on the calling thread with a pooled connection for reading outside a context.
    void withReader(const std::function<void(Connection&)>& fn);
    // Blocks until the background checkpoints asked for so far have run.
    static void waitForBackgroundCheckpoints();
    // After large work: every connection gives back its cached pages, and every context the
    // objects it no longer holds, on its own executor; then the freed heap goes back to the
    // system. Does not wait. The same is done again once the store has had kIdleRelease of
    // quiet from large reads (by Clock::shared()): the reads and indexing that follow a sync
    // fill caches again.
    void releaseIdleMemory();
    static constexpr std::chrono::seconds kIdleRelease{10};
    // Called as a write begins and after a save: the heap keeps what work frees from then on,
    // and gives it back once writes have stopped for kIdleTrimSeconds (by Clock::shared() as
    // it was when the store opened).
    void noteWork();
    static constexpr double kIdleTrimSeconds = 3;
    // A pooled reader that went back holding more than this asks for the later release.
    static constexpr int kLargeReadBytes = 4 * 1024 * 1024;

    // Contexts register themselves to receive did-save notifications.
    void registerContext(const std::shared_ptr<ManagedObjectContext>& context);
    // Called by a context after its save committed (or by batch merges): every other
    // registered context that merges changes automatically merges `note` on its executor.
    void didSave(const ManagedObjectContext* source, const ChangeNotification& note);
    std::vector<std::shared_ptr<ManagedObjectContext>> registeredContexts() const;

private:
    void openAndMigrate();
    void releaseNow();
    // (Re)arms the later release: it comes kIdleRelease after the last call.
    void releaseLater();
    // The settings of openConnection; closes `db` and throws when they cannot be applied.
    void configureConnection(sqlite3* db) const;

    std::shared_ptr<const Model> model_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<ManagedObjectContext>> contexts_;
    std::vector<std::unique_ptr<Connection>> readers_;
    std::unique_ptr<Connection> writerConnection_;  // used on writer_ only
    std::atomic<sqlite3*> writerDB_{nullptr};
    // Shared with the tokens, which may outlive the coordinator.
    std::shared_ptr<std::atomic<int>> savesUnderWay_ = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<VIZidivuviv::SerialExecutor> writer_;
    std::shared_ptr<VIZidivuviv::Clock> releaseClock_;  // the clock of the armed release
    std::uint64_t releaseTimer_ = 0;                     // 0: none armed
    std::unique_ptr<VIZidivuviv::Debouncer> idleTrim_;
};

} // namespace Plinth
