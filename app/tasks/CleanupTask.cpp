#include "app/tasks/CleanupTask.h"

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/WriteWaiters.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

namespace mornex {

namespace {
const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "CleanupTask");
    return log;
}
} // namespace

void CleanupTask::started() {
    logger().info("Started");
    setNextWakeup(now());
}

void CleanupTask::run() {
    logger().info("Running");
    block();
    // Stopped by a suspension (quit, or sleep): after a sleep the rest goes once tasks resume.
    if (runCleanup()) noteSyncNeededWhenOnline();
    unblock();
}

void CleanupTask::unblock() {
    setNextWakeup(VIZidivuviv::distantFuture());
    OperationTask::unblock();
}

bool CleanupTask::runCleanup(std::size_t batchSize, std::function<bool()> shouldStop) {
    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!ctx) return false;
    if (!shouldStop) shouldStop = [] { return VIZidivuviv::OperationsManager::shared().isSuspended(); };
    bool stopped = false;
    ctx->performAndWait([&] {
        std::size_t performed = 0;
        try {
            // Each page is touched once: a large page cache would only grow the process.
            Plinth::SqlStatement(*ctx, "PRAGMA cache_size = -2048", "limit the clean-up's cache").run();
            auto& store = Plinth::ArticlesStore::shared();
            std::optional<Plinth::CleanupCursor> cursor;
            bool first = true;
            while (true) {
                if (shouldStop()) {
                    stopped = true;
                    logger().info("Cleanup stopped after " + std::to_string(performed) + " articles; the rest goes at the next run");
                    break;
                }
                // Each step is one short transaction; a sync or a mark waiting to write goes first.
                Plinth::WriteWaiters::waitUntilNone(std::chrono::milliseconds(250));
                auto step = store.removeOldArticles(cursor, batchSize, *ctx);
                if (first && step.removed == 0 && !step.next) {
                    logger().info("Performing cleanup for 0 articles");
                    return;
                }
                if (first) logger().info("Performing cleanup in steps of " + std::to_string(batchSize) + " articles");
                first = false;
                performed += step.removed;
                if (!step.next) break;
                cursor = step.next;
            }
            logger().info("Performed cleanup for " + std::to_string(performed) + " articles");
        } catch (const std::exception& e) {
            if (performed > 0)
                logger().info("Performed cleanup for " + std::to_string(performed) + " articles");
            logger().error("Error cleaning up: " + errorDescription(e));
        }
    });
    return stopped;
}

} // namespace mornex
