#include "app/tasks/CleanupTask.h"

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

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
    runCleanup();
    unblock();
}

void CleanupTask::unblock() {
    setNextWakeup(VIZidivuviv::distantFuture());
    OperationTask::unblock();
}

void CleanupTask::runCleanup(std::size_t batchSize) {
    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!ctx) return;
    ctx->performAndWait([&] {
        std::int64_t performed = 0;  // fetched for deletion so far
        try {
            auto& store = Plinth::ArticlesStore::shared();
            auto request = store.cleanupRequest();
            const std::int64_t total = ctx->count(request);
            logger().info("Performing cleanup for " + std::to_string(total) + " articles");
            if (total <= 0) return;
            // Batches keep memory and each write transaction small on a large store; every
            // batch is saved before the next is fetched, so the next fetch no longer sees it.
            request.fetchLimit = batchSize;
            while (performed < total) {
                auto articles = ctx->fetch(request);
                if (articles.empty()) break;
                std::vector<std::string> identifiers;
                identifiers.reserve(articles.size());
                for (const auto& a : articles)
                    if (auto id = a->identifier()) identifiers.push_back(*id);
                for (const auto& a : articles) ctx->deleteObject(a);
                performed += static_cast<std::int64_t>(articles.size());
                ctx->saveIfNeeded();
                // The content goes once its articles are gone, so a failed save leaves both.
                store.removeContent(identifiers, *ctx);
            }
            logger().info("Performed cleanup for " + std::to_string(performed) + " articles");
        } catch (const std::exception& e) {
            if (performed > 0)
                logger().info("Performed cleanup for " + std::to_string(performed) + " articles");
            logger().error("Error cleaning up: " + errorDescription(e));
        }
    });
}

} // namespace mornex
