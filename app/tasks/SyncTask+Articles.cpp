#include "app/tasks/SyncTask.h"

#include "Networking/FeedsManager/FeedsManager+Sync.h"
#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/Constants.h"

#include <chrono>

namespace mornex {

namespace {

// A page that carries this many articles may be followed by another.
constexpr std::size_t kPageSize = 40;

// The token a page records. None leaves the stored one: the default id and "0" stand for no
// token, and an empty id is the service's "not modified" answer.
std::optional<Plinth::SyncStore::Token> pageToken(const TUDTOChangeSet& changeSet) {
    const auto& id = changeSet.changeTokenID;
    if (id && (id->empty() || *id == Plinth::DEFAULT_SYNC_TOKEN_ID || *id == "0")) return std::nullopt;
    return Plinth::SyncStore::Token{changeSet.changeToken.value_or(""), id.value_or(Plinth::DEFAULT_SYNC_TOKEN_ID)};
}

} // namespace

void SyncTask::syncNow(const std::string& token, const std::string& tokenID) {
    totalProgress_ = 1.0;
    currentProgress_ = 0.0;
    {
        std::lock_guard lock(callbackMutex_);
        stats_ = {};
    }
    reportProgress(0.0);
    // Every page of a run asks with the token the run started from; each page is stored with
    // its own token, so a run cut short resumes after its last stored page.
    for (std::uint64_t page = 1;; ++page) {
        logger().info("syncing with token: " + token + ", tokenID: " + tokenID + ", page: " + std::to_string(page));
        TUDTOChangeSet changeSet = sync(FeedsManager::shared(), token, tokenID, page);
        const std::size_t n = changeSet.articles ? changeSet.articles->size() : 0;
        if (page == 1) {
            TUDTOChangeSet first;
            first.changeToken = changeSet.changeToken;
            first.changeTokenID = changeSet.changeTokenID;
            first.customFeeds = changeSet.customFeeds;
            first.pages = changeSet.pages;
            inProgressChangeSet_ = std::move(first);
            if (n > 0) totalProgress_ = static_cast<double>(changeSet.pages);
        }
        storePage(changeSet, page);
        currentProgress_ = currentProgress_ + 1.0;
        if (afterPageStored) afterPageStored(page);
        const bool more = n == kPageSize && inProgressChangeSet_->pages > page;
        if (!more) return;
        reportProgress(std::min(currentProgress_ / totalProgress_, 0.99));
    }
}

void SyncTask::storePage(const TUDTOChangeSet& changeSet, std::uint64_t page) {
    ArticlePage input;
    if (changeSet.articles) input.articles = *changeSet.articles;
    if (changeSet.reads) input.reads = *changeSet.reads;
    if (changeSet.customFeeds) input.customFeeds = *changeSet.customFeeds;
    input.recordsSync = true;
    input.token = pageToken(changeSet);
    if (!input.token) logger().info("Page " + std::to_string(page) + " carries no new token");

    IntakeOptions options;
    options.applyReadStates = !isFreshSync_;
    auto& ctx = context();
    const auto started = std::chrono::steady_clock::now();
    IntakeResult result = ctx.performAndWait([&] { return applyArticlePage(input, ctx, options); });
    {
        std::lock_guard lock(callbackMutex_);
        stats_.pages += 1;
        stats_.articles += input.articles.size();
        stats_.storeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    logger().info("Stored page " + std::to_string(page) + ": " + std::to_string(result.inserted) + " new, " +
                  std::to_string(result.updated) + " updated articles");
    for (auto feedID : result.renamedFeeds)
        logger().info("Updated feed: " + std::to_string(feedID) + " with custom title");
    if (!input.reads.empty() && options.applyReadStates) {
        logger().info("updateReads: updated read states for " + std::to_string(input.reads.size()) + " items");
        if (result.readStatesChanged > 0)
            withCoordinator([](BaseCoordinator& coordinator) { coordinator.setNeedsUpdateCounters(true); });
    }
    postNotifications(result.valid);
    queueForSearch(result.valid);
}

} // namespace mornex
