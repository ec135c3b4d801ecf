/*
 * Turns queued feeds and articles into search items and hands them to the search index. Callers
 * change the queues on the task's executor, and most then set a wake-up; a run works on a thread
 * of its own, taking feeds first, then queued articles, then a time-limited slice of seeding from
 * the store. Work interrupted by a suspension goes back into the queues, ahead of what arrived
 * meanwhile. A wipe counter, compared under the mutex that submissions share, keeps items read
 * before a full wipe from coming back after it.
 */
#include "app/tasks/SpotlightTask.h"

#include "app/tasks/Searchable.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/SearchIndex.h"

#include <QUrl>

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <sys/resource.h>
#include <unistd.h>

namespace mornex {

namespace {

// Queued articles are read, built and submitted in groups of this size, which bounds how many
// stored texts and thumbnails a run holds at once.
constexpr std::size_t kChunk = 100;
// Seconds from 1970-01-01 to 2001-01-01 UTC.
constexpr double kReferenceDate = 978307200.0;

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "SpotlightTask");
    return log;
}

// Guards overrideIndex only. Callers get their own shared pointer, so an index replaced in the
// middle of a call stays alive until that call lets go of it.
std::mutex indexMutex;
std::shared_ptr<SearchIndex> overrideIndex;

// Looks at the URL's path alone, so "/a/b.gif?x=1" counts as a GIF. The dot must follow the last
// slash: "/a.gif/b" does not count, and with neither found both are -1 and the answer is false.
bool isGIF(const std::string& address) {
    QString path = QUrl(QString::fromStdString(address)).path();
    int slash = path.lastIndexOf('/');
    int dot = path.lastIndexOf('.');
    return dot > slash && path.mid(dot + 1).contains(QStringLiteral("gif"));
}

std::string describe(const std::exception& e) {
    return e.what();
}

// Quit or sleep: a run stops at its next article or feed, before another download.
bool suspended() { return VIZidivuviv::OperationsManager::shared().isSuspended(); }

} // namespace

// An article waiting for the index: its value, or the identifier of a stored one.
struct SpotlightTask::QueuedArticle {
    // Null marks an entry that has only its identifier; articleValues reads that article from the
    // store when its chunk comes up.
    std::shared_ptr<Plinth::TUArticle> value;
    std::string identifier;
};

// The queues, read and written only on the task's executor.
struct SpotlightTask::Queues {
    std::vector<std::shared_ptr<Plinth::TUFeed>> feeds;
    std::vector<QueuedArticle> articles;
    // Seeding: the stored articles after this row id are still to be indexed.
    std::optional<std::int64_t> seedAfter;
    // Lowered only after the deletion has returned, so a deletion that throws is tried again by
    // the next run.
    bool clearPreviousIndices = false;
};

// For example, 978307201.5 becomes "1.5".
std::string spotlightClientState(double secondsSince1970) {
    return fmt::format("{}", secondsSince1970 - kReferenceDate);
}

SpotlightTask::SpotlightTask() : queues_(std::make_unique<Queues>()) {
    // Both loaders are plain members that can be replaced after construction; an address without
    // data answers none, and the item is then indexed without a thumbnail.
    imageDataLoader = [](const std::string& address) -> std::optional<std::string> {
        auto loaded = loadImageData(ImageLoader::shared(), address);
        if (!loaded.data) return std::nullopt;
        return *loaded.data;
    };
    coverAddress = [](const Plinth::TUArticle& article) {
        std::vector<CoverEnclosure> enclosures;
        for (const auto& e : article.enclosures) enclosures.push_back({e.type, e.url});
        return coverImageProxyURL(article.coverImage, enclosures, true);
    };
}
SpotlightTask::~SpotlightTask() = default;

// The lock is released before the shared index is asked for, so indexMutex is not held while that
// index may still be being created.
std::shared_ptr<SearchIndex> SpotlightTask::searchIndex() {
    {
        std::lock_guard lock(indexMutex);
        if (overrideIndex) return overrideIndex;
    }
    return SearchIndex::shared();
}

// A null `index` brings the shared index back, since searchIndex() falls through to it.
void SpotlightTask::setSearchIndex(std::shared_ptr<SearchIndex> index) {
    std::lock_guard lock(indexMutex);
    overrideIndex = std::move(index);
}

void SpotlightTask::started() {
    logger().info("Started");
    setNextWakeup(VIZidivuviv::distantFuture());
}

// Puts the wake-up away before the base class releases the task, so a finished run does not start
// again by itself. A wake-up meant to follow a run has to be set after this call.
void SpotlightTask::unblock() {
    setNextWakeup(VIZidivuviv::distantFuture());
    OperationTask::unblock();
}

void SpotlightTask::run() {
    logger().info("Running");
    // Held until the matching unblock(): here when indexing is unavailable, otherwise at the end
    // of runAsync().
    block();
    if (!SearchIndex::isIndexingAvailable()) {
        logger().info("Indexing unavailable, exiting.");
        unblock();
        return;
    }
    // The detached thread may start after the task has gone; a weak pointer lets it notice that
    // instead of using a dead object.
    std::weak_ptr<OperationTask> weak = shared_from_this();
    // On Linux the priority set by thread id applies to that thread alone, and the thread ends
    // with the run, so nothing has to be set back.
    std::thread([weak] {
        // Indexing is never urgent: a run (a whole seeding of the store among them) takes
        // the processor only when nothing else wants it.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        // The locked pointer lives until runAsync() returns, so the task cannot be destroyed in
        // the middle of a run.
        if (auto task = std::static_pointer_cast<SpotlightTask>(weak.lock())) task->runAsync();
    }).detach();
}

void SpotlightTask::runAsync() {
    // Stays false when something below throws, so a failed run does not schedule a continuation.
    bool seedingLeft = false;
    // Must come before anything is read from the queues or the store: items read earlier than this
    // count could otherwise pass submit() after a wipe.
    runWipes_ = wipes_.load();
    try {
        auto index = searchIndex();
        // The flag is read and lowered in two short jobs, with the deletion between them on this
        // thread, so the executor stays free for callers while the index works.
        bool clear = executor().run([this] { return queues_->clearPreviousIndices; });
        if (clear) {
            logger().info("removing previously indexed items");
            index->deleteSearchableItemsWithDomainIdentifiers({ARTICLES_DOMAIN, FEEDS_DOMAIN});
            executor().run([this] { queues_->clearPreviousIndices = false; });
            logger().info("Removed all previously indexed items");
        }
        (void)index->fetchLastClientState();
        if (auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc()))
            context->performAndWait([&] {
                // A run reads each article once: pages kept for reuse would only add to what
                // the app holds while a large sync is being indexed.
                sqlite3_exec(context->connection(), "PRAGMA cache_size = -2048", nullptr, nullptr, nullptr);
            });
        // Feeds and articles share one batch, which is closed with the time of this run as its
        // client state.
        index->beginIndexBatch();
        processFeeds();
        seedingLeft = processArticles();
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        index->endIndexBatch(spotlightClientState(now));
        // The run read its articles through the store: their pages go back too.
        if (auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc()))
            if (auto store = context->persistentStoreCoordinator()) store->releaseIdleMemory();
    } catch (const std::exception& e) {
        logger().error("Error when running routine: " + describe(e));
    }
    // Outside the try block, so the task is released after an error too. The tickle has to follow
    // it, because unblock() moves the wake-up to the distant future and would cancel the next
    // seeding slice.
    unblock();
    if (seedingLeft) tickle(seedPace_.gapSeconds);
}

// Null articles are dropped while queuing: an entry without a value would be taken for an
// identifier, here an empty one.
void SpotlightTask::queueArticles(std::vector<std::shared_ptr<Plinth::TUArticle>> articles) {
    postToQueues([articles = std::move(articles)](Queues& q) mutable {
        for (auto& a : articles)
            if (a) q.articles.push_back({std::move(a), {}});
    });
    tickle(2.0);
}

void SpotlightTask::queueStoredArticles(const std::vector<std::string>& identifiers) {
    // Reached from the sync thread only (the main thread never waits for this task). Copied on
    // this task's thread: side by side there, rather than in the holes a large page
    // left in the caller's heap, where each would keep a page of it from going back.
    executor().run([&] {
        // The null value tells articleValues to look the identifier up.
        for (const auto& id : identifiers) queues_->articles.push_back({nullptr, id});
    });
    tickle(2.0);
}

void SpotlightTask::queueFeeds() {
    auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!context) return;
    std::vector<std::shared_ptr<Plinth::TUFeed>> values;
    // The feeds are collected first and queued after performAndWait() has returned, so the
    // executor is never entered from inside the context's block.
    context->performAndWait([&] {
        for (auto& feed : context->fetch(Plinth::FeedMO::fetchRequest()))
            values.push_back(Plinth::HVManagedObject::object(feed, &Plinth::TUFeed::cache()));
    });
    if (values.empty()) return;
    executor().run([&] {
        for (auto& v : values) queues_->feeds.push_back(std::move(v));
    });
    tickle(2.0);
}

void SpotlightTask::queueArticleObjects(std::int64_t afterRowID) {
    auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!context) return;
    std::int64_t last = afterRowID;
    // A query limited to one row is enough to learn whether there is anything to seed; the row id
    // it reports in `last` is not used.
    const bool any = context->performAndWait(
        [&] { return !Plinth::TUArticle::searchValues(afterRowID, 1, *context, last).empty(); });
    if (!any) {
        // Nothing stored yet: what comes later is queued by the intake as it arrives.
        if (seedingProgress) seedingProgress(afterRowID, true);
        return;
    }
    executor().run([&] {
        auto& after = queues_->seedAfter;
        // Two requests merge into the one that starts earlier: after rows 800 and 300 the seeding
        // starts after 300, which covers both.
        after = after ? std::min(*after, afterRowID) : afterRowID;
    });
    tickle(2.0);
}

void SpotlightTask::postToQueues(std::function<void(Queues&)> change) {
    // Queued, never waited for: a rename's save completes on the main thread, which must not
    // wait for the task. A task already going away drops the change.
    std::weak_ptr<OperationTask> weak = weak_from_this();
    executor().post([weak, change = std::move(change)] {
        if (auto task = std::static_pointer_cast<SpotlightTask>(weak.lock())) change(*task->queues_);
    });
}

// Null is refused here because processFeeds() dereferences each entry it takes. No wake-up is set.
void SpotlightTask::appendFeed(std::shared_ptr<Plinth::TUFeed> feed) {
    if (!feed) return;
    postToQueues([feed = std::move(feed)](Queues& q) mutable { q.feeds.push_back(std::move(feed)); });
}

void SpotlightTask::removeIndexedItems(const std::vector<std::string>& identifiers) {
    searchIndex()->deleteSearchableItems(identifiers);
}

// The mutex is held across the count, the emptied queues and the deletion. A submission therefore
// either ends before the deletion, which removes its items, or starts afterwards and sees the new
// count. Since run() waits with the mutex held, a job on the executor must not call submit().
void SpotlightTask::removeAllIndexedItems() {
    // A run under way holds items it read before: they are dropped at its next submission.
    std::lock_guard lock(submitMutex_);
    ++wipes_;
    // Fresh queues also forget a pending seeding and a pending request to clear.
    executor().run([this] { *queues_ = Queues{}; });
    searchIndex()->deleteAllSearchableItems();
}

// Items are dropped without an error when the counts differ: a run that began at 4 submits nothing
// more once a wipe has made it 5. Errors of the index itself pass to the caller.
void SpotlightTask::submit(const std::vector<SearchableItem>& items) {
    std::lock_guard lock(submitMutex_);
    if (wipes_.load() != runWipes_) return;
    searchIndex()->indexSearchableItems(items);
}

void SpotlightTask::clearPreviousIndicesAndWake() {
    postToQueues([](Queues& q) { q.clearPreviousIndices = true; });
    tickle(1.0);
}

// This and the two counts below wait for the executor, because the queues may be read only there.
// The cast is needed to reach executor() from a const method; the jobs change nothing.
bool SpotlightTask::clearPreviousIndices() const {
    auto* self = const_cast<SpotlightTask*>(this);
    return self->executor().run([self] { return self->queues_->clearPreviousIndices; });
}

std::size_t SpotlightTask::queuedFeedCount() const {
    auto* self = const_cast<SpotlightTask*>(this);
    return self->executor().run([self] { return self->queues_->feeds.size(); });
}

// Counts queued entries only; stored articles awaiting seeding are not among them.
std::size_t SpotlightTask::queuedArticleCount() const {
    auto* self = const_cast<SpotlightTask*>(this);
    return self->executor().run(
        [self] { return self->queues_->articles.size(); });
}

// A missing or GIF address, an unset loader and a failed download have the same result, so a
// picture can never cost an item its place in the index.
std::optional<std::string> SpotlightTask::loadThumbnail(const std::optional<std::string>& address) {
    if (!address || address->empty() || isGIF(*address) || !imageDataLoader) return std::nullopt;
    try {
        return imageDataLoader(*address);
    } catch (const std::exception&) {
        return std::nullopt;  // indexed without thumbnail
    }
}

// The identifier is the key under which an item is stored and later removed, so attributes without
// one are logged and left out.
void SpotlightTask::append(SearchableItemAttributeSet attributes, const std::string& domain,
                           std::vector<SearchableItem>& items) {
    if (!attributes.identifier || attributes.identifier->empty()) {
        logger().error("skipping " + attributes.title.value_or(std::string()) + " for domain " + domain +
                       " as it does not contain a valid identifier");
        return;
    }
    SearchableItem item;
    // Copied before `attributes` is moved away below.
    item.uniqueIdentifier = *attributes.identifier;
    item.domainIdentifier = domain;
    item.attributes = std::move(attributes);
    items.push_back(std::move(item));
}

void SpotlightTask::processFeeds() {
    // Takes the whole list in one job; feeds added from now on land in a new list and wait for the
    // next run.
    auto taken = executor().run([this] { return std::exchange(queues_->feeds, {}); });
    if (taken.empty()) {
        logger().info("No feeds to process");
        return;
    }
    auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    std::vector<SearchableItem> items;
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const auto& feed = taken[k];
        // With five feeds taken and a stop at k = 2, feeds 2, 3 and 4 go back in front of newer
        // ones. The loop is left with break, not return, so the items of feeds 0 and 1 are still
        // submitted.
        if (suspended()) {
            // The rest waits, in order, for the run after the resume.
            executor().run([&] { queues_->feeds.insert(queues_->feeds.begin(), taken.begin() + long(k), taken.end()); });
            noteSyncNeededWhenOnline();
            logger().info("Indexing stopped with " + std::to_string(taken.size() - k) + " feeds left");
            break;
        }
        // Stays empty without a context, for a record that is gone and for a deleted one; the feed
        // is then skipped.
        std::optional<SearchableItemAttributeSet> attributes;
        if (context) {
            context->performAndWait([&] {
                auto record = std::dynamic_pointer_cast<Plinth::FeedMO>(feed->getSourceObject(*context));
                if (record && !record->isDeleted()) attributes = searchableAttributeSet(*record);
            });
        }
        // One feed gone from the store must not cost the others their place in the index.
        if (!attributes) {
            logger().info("Skipping feed " + std::to_string(feed->feedID) + ": it is no longer stored");
            continue;
        }
        // Loaded outside performAndWait(), so a slow download does not hold up the context.
        attributes->thumbnailData = loadThumbnail(feed->faviconURI);
        append(std::move(*attributes), FEEDS_DOMAIN, items);
    }
    if (items.empty()) return;
    try {
        submit(items);
        logger().info("Finished indexing feeds");
    } catch (const std::exception& e) {
        logger().error(std::string("Error indexing items: ") + e.what());
    }
}

bool SpotlightTask::processArticles() {
    // Both are taken in one job, so a wipe cannot fall between them and leave one of the two
    // behind.
    auto [values, seedAfter] = executor().run([this] {
        return std::make_pair(std::exchange(queues_->articles, {}), std::exchange(queues_->seedAfter, std::nullopt));
    });
    if (values.empty() && !seedAfter) {
        logger().info("Nothing to process, exiting");
        return false;
    }
    if (values.size() > kChunk) logger().info("Will index " + std::to_string(values.size()) + " articles");
    // 250 articles make chunks of 100, 100 and 50; the min() keeps the last one inside the vector.
    for (std::size_t i = 0; i < values.size(); i += kChunk) {
        const std::vector<QueuedArticle> chunk(values.begin() + long(i),
                                               values.begin() + long(std::min(values.size(), i + kChunk)));
        // Fewer than the chunk's size means a suspension; skipped articles count as gone through.
        const std::size_t went = processArticlesBatch(articleValues(chunk), true);
        // Example: with 250 articles, a stop after 30 of the second chunk gives i = 100 and went =
        // 30, so the last 120 are put back.
        if (went == chunk.size()) continue;
        // Suspended: the rest waits, in order, for the run after the resume, and so does the seeding.
        const auto rest = values.begin() + long(i + went);
        executor().run([&] {
            queues_->articles.insert(queues_->articles.begin(), rest, values.end());
            // The seeding start was taken out of the queues above and must be returned too, merged
            // with one queued meanwhile by keeping the lower row.
            if (seedAfter) queues_->seedAfter = queues_->seedAfter ? std::min(*queues_->seedAfter, *seedAfter) : *seedAfter;
        });
        noteSyncNeededWhenOnline();
        logger().info("Indexing stopped with " + std::to_string(values.end() - rest) + " articles left");
        return false;
    }
    // Seeding waits until the queued articles are done, so fresh arrivals are not held up by old
    // ones.
    return seedAfter && seedArticles(*seedAfter);
}

bool SpotlightTask::seedArticles(std::int64_t after) {
    auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!context) return false;
    // A steady clock, so a change of the system time neither stretches nor cuts the slice.
    const auto start = std::chrono::steady_clock::now();
    // Rows read in one query per step, items written in one transaction per step: the cost
    // follows the index's own, with no record per article and no download.
    constexpr std::size_t kSeedStep = 500;
    logger().info("Indexing stored articles after row " + std::to_string(after));
    // Kept across the steps of this run, so each feed is looked up once however many of its
    // articles follow.
    std::unordered_map<std::int64_t, std::shared_ptr<Plinth::FeedMO>> feeds;
    std::size_t indexed = 0;
    while (true) {
        if (VIZidivuviv::OperationsManager::shared().isSuspended()) {
            // Quit or sleep: the rest stays queued (and the progress told so far stays saved).
            executor().run([&] { queues_->seedAfter = after; });
            noteSyncNeededWhenOnline();
            logger().info("Indexing of stored articles stopped after " + std::to_string(indexed) + " articles");
            return false;
        }
        std::vector<SearchableItem> items;
        // The query moves `last`, while `after` stays put until the step has been submitted; a
        // step that throws is thus repeated whole.
        std::int64_t last = after;
        bool more = false;
        try {
            context->performAndWait([&] {
                auto values = Plinth::TUArticle::searchValues(after, kSeedStep, *context, last);
                // A full step means that more may follow: 1,200 rows take steps of 500, 500 and
                // 200, while exactly 1,000 need a third, empty step to find the end.
                more = values.size() == kSeedStep;
                for (const auto& value : values) {
                    // A feed that was not found is remembered as null too, and its articles are
                    // still offered to searchableAttributeSet().
                    auto [it, fresh] = feeds.try_emplace(value->feedID);
                    if (fresh) it->second = Plinth::FeedsStore::shared().feed(value->feedID, *context);
                    if (auto attributes = searchableAttributeSet(*value, it->second.get()))
                        append(std::move(*attributes), ARTICLES_DOMAIN, items);
                }
            });
            if (!items.empty()) submit(items);
        } catch (const std::exception& e) {
            // Left queued for the next run.
            executor().run([&] { queues_->seedAfter = after; });
            logger().error(std::string("Error indexing stored articles: ") + e.what());
            return false;
        }
        indexed += items.size();
        // Advanced and reported only after submit() has returned, so the progress told does not
        // run ahead of a step that failed.
        after = last;
        if (seedingProgress) seedingProgress(after, !more);
        if (!more) break;
        // Checked after a step, so a run gets at least one step done however short the slice is.
        // With 50 ms of work and 150 ms of rest, seeding uses about a quarter of one core.
        if (std::chrono::steady_clock::now() - start >= seedPace_.slice) {
            // The slice is used up: the rest follows after a rest.
            executor().run([&] { queues_->seedAfter = after; });
            // True makes runAsync() set the wake-up for the next slice.
            return true;
        }
    }
    logger().info("Indexed " + std::to_string(indexed) + " stored articles");
    return false;
}

// The result has the length and order of `queued`, with null for an article no longer stored.
// processArticles() relies on this: it uses the number of results gone through as an offset into
// its own list.
std::vector<std::shared_ptr<Plinth::TUArticle>> SpotlightTask::articleValues(const std::vector<QueuedArticle>& queued) {
    std::vector<std::shared_ptr<Plinth::TUArticle>> out;
    out.reserve(queued.size());
    std::vector<std::string> identifiers;
    // The identifiers of a chunk are gathered first so that one fetch serves them together.
    for (const auto& q : queued)
        if (!q.value) identifiers.push_back(q.identifier);
    std::unordered_map<std::string, std::shared_ptr<Plinth::TUArticle>> stored;
    auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    if (!identifiers.empty() && context) {
        // Values of their own, not the shared cache's: they live as long as their chunk.
        context->performAndWait([&] {
            for (const auto& a : Plinth::ArticlesStore::shared().articles(identifiers, false, *context))
                if (auto id = a->identifier()) stored.emplace(*id, Plinth::TUArticle::with(*a));
        });
    }
    // Walks the queue again to restore its order, whatever order the store answered in. Without a
    // context nothing was read, so identifier entries become null.
    for (const auto& q : queued) {
        if (q.value) {
            out.push_back(q.value);
            continue;
        }
        auto it = stored.find(q.identifier);
        out.push_back(it == stored.end() ? nullptr : it->second);
    }
    return out;
}

std::size_t SpotlightTask::processArticlesBatch(const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles,
                                                bool withImages) {
    auto context = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
    std::vector<SearchableItem> items;
    std::size_t went = 0;
    // `went` is at once the index of the current article and the count gone through. The
    // suspension is tested before each article because a cover download may take long; the article
    // at `went` is then still untouched.
    for (; went < articles.size() && !suspended(); ++went) {
        const auto& article = articles[went];
        if (!article) continue;
        std::optional<SearchableItemAttributeSet> attributes;
        if (context) context->performAndWait([&] { attributes = searchableAttributeSet(*article, context.get()); });
        else attributes = searchableAttributeSet(*article, static_cast<Plinth::ManagedObjectContext*>(nullptr));
        if (!attributes) continue;
        if (withImages && coverAddress) {
            auto cover = coverAddress(*article);
            // Tested on the original address, since loadThumbnail() sees only the one made for the
            // image proxy.
            if (cover && !isGIF(*cover)) {
                auto small = imageProxyPath(*cover, false, 320, 0.9f, false, true, BandwidthOption::medium, false);
                if (isValidImageAddress(small)) attributes->thumbnailData = loadThumbnail(small);
            }
        }
        append(std::move(*attributes), ARTICLES_DOMAIN, items);
    }
    // An early stop can leave no items as well; the message is meant only for a list gone through
    // to its end.
    if (items.empty()) {
        if (went == articles.size()) logger().info("Nothing to index, exiting early");
        return went;
    }
    logger().info("Processed " + std::to_string(items.size()) + " items");
    try {
        // Also reached after a suspension: the articles before `went` are not queued again by the
        // caller, so their items have to be submitted now.
        submit(items);
        logger().info("Finished indexing " + std::to_string(items.size()) + " items");
    } catch (const std::exception& e) {
        logger().error(std::string("Error indexing searchable items: ") + e.what());
    }
    // Answered after a failed submission too, so one bad chunk does not stop those after it.
    return went;
}

} // namespace mornex
