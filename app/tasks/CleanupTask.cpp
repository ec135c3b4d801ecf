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

void CleanupTask::runCleanup() {
    auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!ctx) return;
    ctx->performAndWait([&] {
        try {
            auto& store = Plinth::ArticlesStore::shared();
            auto articles = ctx->fetch(store.cleanupRequest());
            logger().info("Performing cleanup for " + std::to_string(articles.size()) + " articles");
            if (articles.empty()) return;
            std::vector<std::string> identifiers;
            identifiers.reserve(articles.size());
            for (const auto& a : articles)
                if (auto id = a->identifier()) identifiers.push_back(*id);
            for (const auto& a : articles) ctx->deleteObject(a);
            try {
                ctx->saveIfNeeded();
            } catch (...) {
                logger().info("Performed cleanup for " + std::to_string(articles.size()) + " articles");
                throw;
            }
            // The content goes once its articles are gone, so a failed save leaves both.
            store.removeContent(identifiers, *ctx);
            logger().info("Performed cleanup for " + std::to_string(articles.size()) + " articles");
        } catch (const std::exception& e) {
            logger().error("Error cleaning up: " + errorDescription(e));
        }
    });
}

} // namespace mornex
