#pragma once

// Puts the user's feeds and articles into the search index. Other parts only queue work
// and wake the task; a run turns everything queued into items (with a thumbnail where one
// can be had) and submits them inside one index batch. The task sleeps until woken.

#include "app/coordinator/TaskSeams.h"
#include "platform/VIZidivuviv/OperationTask.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class ObjectID;
class TUArticle;
class TUFeed;
} // namespace Plinth

namespace mornex {

class BaseCoordinator;
class SearchIndex;
struct SearchableItem;
struct SearchableItemAttributeSet;

class SpotlightTask : public VIZidivuviv::OperationTask, public SearchIndexing {
public:
    static constexpr const char* ARTICLES_DOMAIN = "articles";
    static constexpr const char* FEEDS_DOMAIN = "feeds";

    // Image bytes of an address, or none; may throw (a failed download is dropped).
    using ImageDataLoader = std::function<std::optional<std::string>(const std::string& address)>;
    // The address of an article's cover as the list shows it, or none.
    using CoverAddress = std::function<std::optional<std::string>(const Plinth::TUArticle& article)>;

    SpotlightTask();
    ~SpotlightTask() override;

    // The application's one index (every change to it goes through this object).
    static std::shared_ptr<SearchIndex> searchIndex();
    // Replaces the index (tests; a full reset that reopens it).
    static void setSearchIndex(std::shared_ptr<SearchIndex> index);

    std::weak_ptr<BaseCoordinator> coordinator;
    // Both default to the application's image loader and the list's cover address.
    ImageDataLoader imageDataLoader;
    CoverAddress coverAddress;

    std::string name() const override { return "Spotlight"; }
    bool tellsDelegateWhenFinished() const override { return false; }
    void started() override;
    void run() override;
    void unblock() override;

    // Appends (without waiting for the task) and wakes it in 2 s, also for an empty list.
    void queueArticles(std::vector<std::shared_ptr<Plinth::TUArticle>> articles);
    // The same for stored articles by identifier: each is read when its chunk is indexed, so
    // a sync of 100,000 articles queues their identifiers, not their texts. One no longer
    // stored by then is left out.
    void queueStoredArticles(const std::vector<std::string>& identifiers);
    // Every stored feed (none stored: nothing, no wake-up). Runs on the task's context.
    void queueFeeds();
    // Every stored article that is not filtered, with a row id above `afterRowID` (none: no
    // wake-up, and the seeding counts as finished). The run indexes them in row order, a step of rows at a time read in one
    // query, without thumbnails, and tells `seedingProgress` after each step; a run stopped by a
    // suspension keeps the rest queued.
    void queueArticleObjects(std::int64_t afterRowID = 0);
    // The last row id indexed by the seeding, and whether it reached the end.
    std::function<void(std::int64_t lastRowID, bool finished)> seedingProgress;
    // How hard the seeding works: a run indexes for at most `slice`, then the task rests
    // `gapSeconds` (by the manager's clock) before it goes on, so a whole store's seeding takes
    // at most slice / (slice + gap) of one core.
    struct SeedPace {
        std::chrono::steady_clock::duration slice = std::chrono::milliseconds(50);
        double gapSeconds = 0.15;
    };
    void setSeedPace(SeedPace pace) { seedPace_ = pace; }
    // Feeds added or renamed: indexed at the next run, whatever wakes the task. Queued without
    // waiting for the task: any thread may call it, the main thread too.
    void appendFeed(std::shared_ptr<Plinth::TUFeed> feed) override;
    // The next run first removes every item of both domains; wakes the task in 1 s.
    void clearPreviousIndicesAndWake() override;
    // What the coordinator removes directly (a deleted feed, a reset); blocks.
    void removeIndexedItems(const std::vector<std::string>& identifiers) override;
    // Also forgets what is queued; a run under way indexes nothing more of what it read before.
    void removeAllIndexedItems() override;

    bool clearPreviousIndices() const;
    std::size_t queuedFeedCount() const;
    std::size_t queuedArticleCount() const;

    // One run's body, on the calling thread (the run calls it on the worker pool).
    void runAsync();

private:
    struct Queues;
    struct QueuedArticle;

    // Changes the queues on the task's executor without waiting for it.
    void postToQueues(std::function<void(Queues&)> change);
    void processFeeds();
    // Answers whether the seeding stopped at the end of its slice with more to do.
    bool processArticles();
    bool seedArticles(std::int64_t afterRowID);
    // Answers how many of `articles` it went through: all, unless the tasks were suspended.
    // Null entries (articles no longer stored) are passed over.
    std::size_t processArticlesBatch(const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles, bool withImages);
    std::vector<std::shared_ptr<Plinth::TUArticle>> articleValues(const std::vector<QueuedArticle>& queued);
    void append(SearchableItemAttributeSet attributes, const std::string& domain, std::vector<SearchableItem>& items);
    std::optional<std::string> loadThumbnail(const std::optional<std::string>& address);
    // Indexes `items` unless the index was wiped since the run began.
    void submit(const std::vector<SearchableItem>& items);

    std::unique_ptr<Queues> queues_;
    SeedPace seedPace_;
    std::mutex submitMutex_;
    std::atomic<std::uint64_t> wipes_{0};
    std::uint64_t runWipes_ = 0;  // wipes_ when the current run began
};

// The run's client state: seconds since 2001-01-01 UTC as the shortest decimal text.
std::string spotlightClientState(double secondsSince1970);

} // namespace mornex
