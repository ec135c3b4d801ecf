#pragma once

#include "app/coordinator/ReadQueue.h"
#include "platform/VIZidivuviv/OperationTask.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace VIZidivuviv {
class CoalescingQueue;
class HVLogger;
class SerialExecutor;
} // namespace VIZidivuviv

namespace mornex {

// The background task "Reads": carries the user's read and unread marks to the service.
// The store is marked at once by the coordinator, which writes the mark into the store's
// pending marks in the same transaction (so a mark the store shows survives a crash); this
// task remembers which identifiers still have to be reported, keeps them also in
// "todo-reads.json" and "todo-unreads.json" of the data folder's "tasks", loads both at
// start, and sends them when it runs. A newer mark of an article replaces its pending opposite one.
// A mark leaves the queue when the service took it, or answered that it has no such article.
// While the service cannot be reached the marks wait, together with the sync task, for
// the service's "Retry-After" or a growing delay; a good answer sends them at once.
//
// Queueing and the look-ups are thread-safe; file writes are coalesced over 0.2 s on the
// main thread and done in order on a writer thread of their own, so a queue of a hundred
// thousand marks never holds up the window; a run sends unread marks first, then read marks.
class ReadTask : public VIZidivuviv::OperationTask, public ReadQueue {
public:
    using IDSet = std::unordered_set<std::string>;

    ReadTask();
    ~ReadTask() override;

    std::string name() const override { return "Reads"; }
    void started() override;
    void run() override;
    void unblock() override;

    void queueArticlesRead(const std::vector<std::string>& identifiers) override;
    void queueArticlesUnread(const std::vector<std::string>& identifiers) override;
    std::optional<bool> pendingMark(const std::string& identifier) const override;
    void resetPendingReads() override;

    // Coalesced write (main thread).
    void persistDataNow();
    // Hands the write of both queue files, with the sets as they are when it runs, to the
    // writer thread (main thread).
    void persistData();
    // Reads both queue files into the sets (the task manager's managed queue).
    void loadCachedData();

    // Adds marks kept nowhere else (those of a damaged store set aside) to the queue files,
    // before any task loads them: a mark replaces a pending opposite one of its article.
    // Throws when the files cannot be read or written; whatever marks they held stay.
    static void addToQueueFiles(const std::vector<std::pair<std::string, bool>>& marks);

    // The pending sets (absent until something was queued or loaded).
    std::optional<IDSet> articlesToMarkRead() const;
    std::optional<IDSet> articlesToMarkUnread() const;

    // The folder of the queue files: "tasks" in the data folder.
    static std::filesystem::path rootFolder();
    // The thread that writes the queue files; a job posted to it runs after the writes
    // handed to it before.
    static VIZidivuviv::SerialExecutor& fileWriter();
    static const VIZidivuviv::HVLogger& logger();

private:
    // How a run's sends went.
    struct SendOutcome {
        bool delivered = true;                // no request failed
        bool answered = false;                // the service took a request
        std::exception_ptr unavailable;       // the service could not be reached: the run stopped there
        bool stopped = false;                 // the try ended early: what was left waits, unsent
        bool quit = false;                    // the quit cut a request: nothing is wrong with the service
        int failuresInARow = 0;
        std::uint64_t generation = 0;         // the queue's generation when the run began
        std::exception_ptr lastFailure;
    };
    void queueArticleIDs(bool read, const std::vector<std::string>& identifiers);
    // Sends one batch, a request of at most 100 marks at a time. A request the service
    // could not take for now ends the run: it and the rest stay queued. Any other failed
    // request stays queued, and a few of them in a row end the run too; marks the service
    // refuses (it has no such article) are dropped.
    void sendBatch(bool read, const std::vector<std::string>& identifiers, std::uint64_t generation,
                   SendOutcome& outcome);
    // Puts marks whose send failed back, unless a newer mark of the article is pending.
    void requeue(bool read, const std::vector<std::string>& identifiers, std::uint64_t generation);
    // Marks the service now holds: no longer in flight, nor pending in the store.
    void settle(bool read, const std::vector<std::string>& identifiers, std::uint64_t generation);
    void finishRun(const SendOutcome& outcome);
    // Seconds before the next run may send: the task's own back-off after failed requests,
    // or the service's shared one.
    double secondsUntilRetry() const;
    // Asks for the next run: in 5 s, or when the back-off ends.
    void scheduleRun();
    void writeFiles();
    VIZidivuviv::CoalescingQueue& queue();
    std::shared_ptr<ReadTask> self();

    mutable std::mutex mutex_;
    std::optional<IDSet> read_;
    std::optional<IDSet> unread_;
    std::unordered_map<std::string, bool> inFlight_;  // being sent: true = read
    bool loaded_ = false;
    std::uint64_t generation_ = 0;  // bumped by a reset: answers of older sends are dropped
    int failedRuns_ = 0;
    VIZidivuviv::Date retryAt_{};  // no run sends before this
    std::unique_ptr<VIZidivuviv::CoalescingQueue> queue_;
};

} // namespace mornex
