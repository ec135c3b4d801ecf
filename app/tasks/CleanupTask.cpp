#include "app/tasks/CleanupTask.h"

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/WriteWaiters.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <sqlite3.h>

namespace mornex {

namespace {
// Deleted objects (articles with their status rows, content and enclosures) told in one notice
// at most: about one step's worth when running flat out (large notices slow the whole run), more
// when paced, where a slice's deletions wait for the next telling.
constexpr std::size_t kNoticeSize = 2048;
constexpr std::size_t kPacedNoticeSize = 65536;

// The page cache of a pass. Every step touches leaves of the same indexes (identifiers,
// feeds, content) scattered over the store; with 2 MB the next steps read them again from the
// file, and a pass took twice the processor time of one DELETE of the same rows instead of
// 1.5 times. 16 MB; given back when the pass ends.
constexpr const char* kCachePragma = "PRAGMA cache_size = -16384";

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "CleanupTask");
    return log;
}
} // namespace

void CleanupTask::started() {
    logger().info("Started");
    // The launch wakes it once the window is up and the first sync has had its turn.
    setNextWakeup(VIZidivuviv::distantFuture());
}

void CleanupTask::run() {
    logger().info("Running");
    block();
    const SliceEnd end = runSlice(pace_.batchSize, pace_.slice);
    // Stopped by a suspension (quit, or sleep): after a sleep the rest goes once tasks resume.
    if (end == SliceEnd::stopped) noteSyncNeededWhenOnline();
    unblock();
    if (end == SliceEnd::more) tickle(pace_.gapSeconds);
}

void CleanupTask::unblock() {
    setNextWakeup(VIZidivuviv::distantFuture());
    OperationTask::unblock();
}

bool CleanupTask::runCleanup(std::size_t batchSize, std::function<bool()> shouldStop) {
    while (true) {
        switch (runSlice(batchSize, std::chrono::steady_clock::duration::max(), shouldStop)) {
        case SliceEnd::finished: return false;
        case SliceEnd::stopped: return true;
        case SliceEnd::more: break;
        }
    }
}

CleanupTask::SliceEnd CleanupTask::runSlice(std::size_t batchSize, std::chrono::steady_clock::duration budget,
                                            std::function<bool()> shouldStop) {
    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!ctx) return SliceEnd::finished;
    if (!shouldStop) shouldStop = [] { return VIZidivuviv::OperationsManager::shared().isSuspended(); };
    return ctx->performAndWait([&] {
        const auto start = std::chrono::steady_clock::now();
        // The other contexts (the window's among them) learn of the deletions together, at most
        // once per `tellEverySeconds` and when the pass ends, not of each step's.
        Plinth::ChangeNotification& deleted = untold_;
        if (!lastTold_) lastTold_ = now();
        bool passEnded = false;
        struct TellWhenDue {
            CleanupTask& task;
            Plinth::ManagedObjectContext& context;
            const bool& passEnded;
            ~TellWhenDue() {
                const bool due = passEnded || task.now() - *task.lastTold_ >= VIZidivuviv::seconds(task.pace_.tellEverySeconds);
                if (!due) return;
                task.lastTold_ = task.now();
                if (task.untold_.deleted.empty()) return;
                try {
                    Plinth::mergeIntoAllContexts(context, task.untold_);
                } catch (const std::exception& e) {
                    logger().error("Error telling of cleaned up articles: " + errorDescription(e));
                }
                task.untold_ = {};
            }
        } tellWhenDue{*this, *ctx, passEnded};
        auto finishPass = [&](SliceEnd end) {
            sqlite3_db_release_memory(ctx->connection());
            cursor_.reset();
            passStarted_ = false;
            performed_ = 0;
            passEnded = true;
            return end;
        };
        try {
            auto& store = Plinth::ArticlesStore::shared();
            if (!passStarted_)
                Plinth::SqlStatement(*ctx, kCachePragma, "size the clean-up's cache").run();
            for (bool stepped = false;; stepped = true) {
                if (shouldStop()) {
                    logger().info("Cleanup stopped after " + std::to_string(performed_) +
                                  " articles; the rest goes at the next run");
                    // The next pass starts from the oldest again: nothing qualifying is missed.
                    return finishPass(SliceEnd::stopped);
                }
                if (stepped && std::chrono::steady_clock::now() - start >= budget) return SliceEnd::more;
                // Each step is one short transaction; a sync or a mark waiting to write goes first.
                Plinth::WriteWaiters::waitUntilNone(std::chrono::milliseconds(250));
                auto step = store.removeOldArticles(cursor_, batchSize, *ctx, &deleted);
                if (!passStarted_) {
                    if (step.removed == 0 && !step.next) {
                        logger().info("Performing cleanup for 0 articles");
                        return finishPass(SliceEnd::finished);
                    }
                    logger().info("Performing cleanup in steps of " + std::to_string(batchSize) + " articles");
                    passStarted_ = true;
                }
                performed_ += step.removed;
                cursor_ = step.next;
                const bool paced = budget != std::chrono::steady_clock::duration::max();
                if (deleted.deleted.size() >= (paced ? kPacedNoticeSize : kNoticeSize)) {
                    // A long slice (or a run without rests) tells as it goes: a notice stays small.
                    Plinth::mergeIntoAllContexts(*ctx, deleted);
                    deleted = {};
                    lastTold_ = now();
                }
                if (!step.next) break;
            }
            logger().info("Performed cleanup for " + std::to_string(performed_) + " articles");
        } catch (const std::exception& e) {
            if (performed_ > 0) logger().info("Performed cleanup for " + std::to_string(performed_) + " articles");
            logger().error("Error cleaning up: " + errorDescription(e));
        }
        return finishPass(SliceEnd::finished);
    });
}

} // namespace mornex
