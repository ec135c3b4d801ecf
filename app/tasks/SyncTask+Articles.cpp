#include "app/tasks/SyncTask.h"

#include "Networking/FeedsManager/FeedsManager+Sync.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/tasks/SyncPageFetcher.h"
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
    auto request = [token, tokenID](std::uint64_t page) {
        logger().info("syncing with token: " + token + ", tokenID: " + tokenID + ", page: " + std::to_string(page));
        return syncReply(FeedsManager::shared(), token, tokenID, page);
    };
    FetchedSyncPage page = readSyncPage(1, request(1));
    TUDTOChangeSet first;
    first.changeToken = page.changeSet.changeToken;
    first.changeTokenID = page.changeSet.changeTokenID;
    first.customFeeds = page.changeSet.customFeeds;
    first.pages = page.changeSet.pages;
    inProgressChangeSet_ = std::move(first);
    if (page.articleCount > 0) totalProgress_ = static_cast<double>(page.changeSet.pages);
    // The later pages are asked for and read while the one before is stored; they are still
    // stored one by one, in order, each with its own token.
    std::optional<SyncPageFetcher> ahead;
    if (page.articleCount == kPageSize && page.changeSet.pages > 1)
        ahead.emplace(request, 2, page.changeSet.pages);
    for (;;) {
        const std::uint64_t number = page.number;
        const bool more = page.articleCount == kPageSize && inProgressChangeSet_->pages > number;
        storePage(std::move(page));
        currentProgress_ = currentProgress_ + 1.0;
        if (afterPageStored) afterPageStored(number);
        if (!more) return;
        reportProgress(std::min(currentProgress_ / totalProgress_, 0.99));
        page = ahead->next();
    }
}

void SyncTask::storePage(FetchedSyncPage fetched) {
    const auto page = fetched.number;
    const TUDTOChangeSet& changeSet = fetched.changeSet;
    ArticlePage input;
    if (changeSet.articles) input.inputs = std::move(fetched.inputs);
    if (changeSet.reads) input.reads = *changeSet.reads;
    if (changeSet.customFeeds) input.customFeeds = *changeSet.customFeeds;
    input.recordsSync = true;
    input.token = pageToken(changeSet);
    if (!input.token) logger().info("Page " + std::to_string(page) + " carries no new token");

    IntakeOptions options;
    options.applyReadStates = !isFreshSync_;
    auto& ctx = context();
    const auto started = std::chrono::steady_clock::now();
    bool notify = false;
    IntakeResult result = ctx.performAndWait([&] {
        auto stored = applyArticlePage(std::move(input), ctx, options);
        // Asked here, in the same turn of the store's thread, to spare every page a second one.
        notify = !stored.valid.empty() && notificationsWanted();
        return stored;
    });
    {
        std::lock_guard lock(callbackMutex_);
        stats_.pages += 1;
        stats_.articles += fetched.articleCount;
        stats_.storeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    logger().info("Stored page " + std::to_string(page) + ": " + std::to_string(result.inserted) + " new, " +
                  std::to_string(result.updated) + " updated articles");
    for (auto feedID : result.renamedFeeds)
        logger().info("Updated feed: " + std::to_string(feedID) + " with custom title");
    if (changeSet.reads && !changeSet.reads->empty() && options.applyReadStates) {
        logger().info("updateReads: updated read states for " + std::to_string(changeSet.reads->size()) + " items");
        if (result.readStatesChanged > 0)
            withCoordinator([](BaseCoordinator& coordinator) { coordinator.setNeedsUpdateCounters(true); });
    }
    if (notify) postNotifications(result.valid);
    queueForSearch(result.valid);
}

} // namespace mornex
