#include "app/tasks/SyncTask.h"

#include "Networking/FeedsManager/FeedsManager+Sync.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/tasks/SyncPageFetcher.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/Constants.h"

#include <chrono>
#include <ctime>
#include <deque>
#include <map>

namespace mornex {

namespace {

// Pages handed to the store's thread at once: the one it stores and those after it, so that
// it never waits while the sync thread finishes the page before (logs, notifications, search).
constexpr std::size_t kPagesAtStore = 4;

// The token a page records. None leaves the stored one: the default id and "0" stand for no
// token, and an empty id is the service's "not modified" answer.
std::optional<Plinth::SyncStore::Token> pageToken(const TUDTOChangeSet& changeSet) {
    const auto& id = changeSet.changeTokenID;
    if (id && (id->empty() || *id == Plinth::DEFAULT_SYNC_TOKEN_ID || *id == "0")) return std::nullopt;
    return Plinth::SyncStore::Token{changeSet.changeToken.value_or(""), id.value_or(Plinth::DEFAULT_SYNC_TOKEN_ID)};
}

double threadCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

void SyncTask::syncNow(const std::string& token, const std::string& tokenID) {
    totalProgress_ = 1.0;
    currentProgress_ = 0.0;
    reportProgress(0.0);
    // Every page of a run asks with the token the run started from.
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
    // The later pages are asked for and read while the one before is stored; they are stored
    // one by one, in order. Every page carries the token of the whole change set, so only the
    // last page records it: a run cut short anywhere before leaves the token it started from,
    // and the next run fetches the whole change set again. The store's thread gets the next
    // page before it is done with the current one, so it never waits for this thread; a page
    // that fails (or is cut by afterPageStored) stops every page queued after it.
    std::optional<SyncPageFetcher> ahead;
    if (anotherPageMayFollow(page, page.changeSet.pages))
        ahead.emplace(request, 2, page.changeSet.pages);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::deque<std::future<StoredPage>> queued;
    struct WaitForQueued {
        std::deque<std::future<StoredPage>>& queued;
        ~WaitForQueued() {
            for (auto& f : queued)
                if (f.valid()) f.wait();
        }
    } waitForQueued{queued};
    // The read states of the pages before the last, in page order; applied with the last page.
    std::vector<std::map<std::string, bool>> earlierReads;
    // A page that could not be fetched fails the run once the pages before it, already on
    // their way to the store, are finished: they are stored, so they count, notify and index.
    std::exception_ptr fetchFailed;
    std::optional<FetchedSyncPage> next = std::move(page);
    while (next || !queued.empty()) {
        while (next && queued.size() < kPagesAtStore) {
            const bool more = anotherPageMayFollow(*next, inProgressChangeSet_->pages);
            queued.push_back(storePage(std::move(*next), !more, earlierReads, stop));
            next.reset();
            if (!more) break;
            try {
                next = ahead->next();
            } catch (...) {
                fetchFailed = std::current_exception();
            }
        }
        auto front = std::move(queued.front());
        queued.pop_front();
        StoredPage stored = front.get();
        finishPage(stored);
        currentProgress_ = currentProgress_ + 1.0;
        if (next || !queued.empty()) reportProgress(std::min(currentProgress_ / totalProgress_, 0.99));
    }
    if (fetchFailed) std::rethrow_exception(fetchFailed);
}

std::future<SyncTask::StoredPage> SyncTask::storePage(FetchedSyncPage fetched, bool last,
                                                     std::vector<std::map<std::string, bool>>& earlierReads,
                                                     std::shared_ptr<std::atomic<bool>> stop) {
    TUDTOChangeSet& changeSet = fetched.changeSet;
    ArticlePage input;
    if (changeSet.articles) input.inputs = std::move(fetched.inputs);
    if (changeSet.customFeeds) input.customFeeds = *changeSet.customFeeds;
    IntakeOptions options;
    options.applyReadStates = !isFreshSync_;
    if (changeSet.reads && options.applyReadStates) earlierReads.push_back(std::move(*changeSet.reads));
    if (last) {
        // The last page's states first, the first page's last: page 1 wins a conflict.
        for (auto it = earlierReads.rbegin(); it != earlierReads.rend(); ++it)
            for (const auto& [id, read] : *it) input.reads[id] = read;
        earlierReads.clear();
        input.recordsSync = true;
        input.token = pageToken(changeSet);
        if (!input.token) logger().info("Page " + std::to_string(fetched.number) + " carries no new token");
    }

    StoredPage out;
    out.number = fetched.number;
    out.articles = fetched.articleCount;
    out.reads = input.reads.size();
    out.appliedReadStates = options.applyReadStates;
    const std::uint64_t number = fetched.number;
    options.beforeCommit = [this, number] {
        if (whilePageStored) whilePageStored(number);
    };

    auto promise = std::make_shared<std::promise<StoredPage>>();
    auto future = promise->get_future();
    auto& ctx = context();
    ctx.perform([this, &ctx, promise, stop, out = std::move(out), input = std::move(input), options]() mutable {
        if (*stop) {
            promise->set_exception(std::make_exception_ptr(std::runtime_error("An earlier page was not stored")));
            return;
        }
        try {
            const auto started = std::chrono::steady_clock::now();
            const double cpuStarted = threadCPUSeconds();
            out.result = applyArticlePage(std::move(input), ctx, options);
            out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // A fresh sync brings the account's past, not new articles: nothing to notify of.
            out.notify = !isFreshSync_ && !out.result.valid.empty() && notificationsWanted();
            out.cpuSeconds = threadCPUSeconds() - cpuStarted;
            if (afterPageStored) afterPageStored(out.number);
            promise->set_value(std::move(out));
        } catch (...) {
            *stop = true;
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

void SyncTask::finishPage(const StoredPage& page) {
    const IntakeResult& result = page.result;
    {
        std::lock_guard lock(callbackMutex_);
        stats_.pages += 1;
        stats_.articles += page.articles;
        stats_.storeSeconds += page.seconds;
        stats_.storeCPUSeconds += page.cpuSeconds;
    }
    logger().info("Stored page " + std::to_string(page.number) + ": " + std::to_string(result.inserted) + " new, " +
                  std::to_string(result.updated) + " updated articles");
    for (auto feedID : result.renamedFeeds)
        logger().info("Updated feed: " + std::to_string(feedID) + " with custom title");
    if (page.reads > 0 && page.appliedReadStates) {
        logger().info("updateReads: updated read states for " + std::to_string(page.reads) + " items");
        if (result.readStatesChanged > 0)
            withCoordinator([](BaseCoordinator& coordinator) { coordinator.setNeedsUpdateCounters(true); });
    }
    if (page.notify) postNotifications(result.valid);
    queueForSearch(result.valid);
}

} // namespace mornex
