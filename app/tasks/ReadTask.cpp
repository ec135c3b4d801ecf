#include "app/tasks/ReadTask.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "app/tasks/ServiceBackoff.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QDateTime>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

namespace mornex {

namespace {

constexpr const char* kReadsFile = "todo-reads.json";
constexpr const char* kUnreadsFile = "todo-unreads.json";
constexpr double kRunDelay = 5;
constexpr double kOfflineRetry = 3600;
// Failed requests in a row that end a try: the service is failing, not one request.
constexpr int kFailuresEndingATry = 3;

bool isNaN(const std::string& id) { return id == "NaN"; }

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += id;
    }
    return out;
}

std::string encode(const std::optional<ReadTask::IDSet>& set) {
    if (!set) return "null";
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : *set) list.push_back(id);
    return list.dump();
}

// What a queue file held: its identifiers, and whether anything in it was not part of a
// list of strings (the app writes these files atomically, so that is outside damage).
struct FileList {
    std::vector<std::string> ids;
    bool damaged = false;
};

// A missing or unreadable file is an error. Every string of a list is taken; null is the
// absent set; anything else is damage.
FileList readList(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw makeError("The file " + path.filename().string() + " could not be read.", 260);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw makeError("The file " + path.filename().string() + " could not be read.", 256);
    auto json = nlohmann::json::parse(buffer.str(), nullptr, false);
    FileList list;
    if (json.is_null() && !json.is_discarded()) return list;
    if (!json.is_array()) {
        list.damaged = true;
        return list;
    }
    for (const auto& item : json) {
        if (item.is_string()) list.ids.push_back(item.get<std::string>());
        else list.damaged = true;
    }
    return list;
}

// Moves a damaged queue file aside, dated, so the next write cannot replace what it held.
void keepAside(const std::filesystem::path& path) {
    const auto stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    auto aside = path;
    aside.replace_filename(path.stem().string() + ".damaged-" + stamp + path.extension().string());
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec)
        ReadTask::logger().error("could not keep the damaged " + path.filename().string() + " aside: " + ec.message());
    else
        ReadTask::logger().error(path.filename().string() + " was damaged; its readable marks were loaded and the file was kept as " +
                                 aside.filename().string());
}

// The identifiers of a queue file; a damaged one is kept aside once its readable marks are taken.
std::vector<std::string> readQueueFile(const std::filesystem::path& path) {
    auto list = readList(path);
    if (list.damaged) keepAside(path);
    return std::move(list.ids);
}

// Replaces both queue files whole, the reads first.
void writeQueueFiles(const std::optional<ReadTask::IDSet>& reads, const std::optional<ReadTask::IDSet>& unreads) {
    const std::string readsText = encode(reads);
    const std::string unreadsText = encode(unreads);
    const auto folder = ReadTask::rootFolder();
    createPrivateDirectory(folder);
    writePrivateFile(folder / kReadsFile, readsText);
    writePrivateFile(folder / kUnreadsFile, unreadsText);
}

// Runs `fn` with a private context of the open store, if there is one; a failure is logged.
template <class F>
void withStore(const char* what, F&& fn, bool wait = true) {
    auto controller = Plinth::PersistenceController::shared();
    if (!controller) return;
    auto context = controller->backgroundContext();
    auto job = [context, what, fn = std::forward<F>(fn)]() mutable {
        try {
            fn(*context);
        } catch (const std::exception& e) {
            ReadTask::logger().error(std::string("error ") + what + ": " + errorDescription(e));
        }
    };
    if (wait) context->performAndWait(job);
    else context->perform(std::move(job));
}

} // namespace

ReadTask::ReadTask() = default;
ReadTask::~ReadTask() = default;

const VIZidivuviv::HVLogger& ReadTask::logger() {
    static const VIZidivuviv::HVLogger instance("Mornex", "ReadTask");
    return instance;
}

std::filesystem::path ReadTask::rootFolder() { return dataDirectory() / "tasks"; }

std::shared_ptr<ReadTask> ReadTask::self() { return std::static_pointer_cast<ReadTask>(shared_from_this()); }

VIZidivuviv::CoalescingQueue& ReadTask::queue() {
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = std::make_unique<VIZidivuviv::CoalescingQueue>("ReadsTaskQueue", 0.2);
    return *queue_;
}

std::optional<ReadTask::IDSet> ReadTask::articlesToMarkRead() const {
    std::lock_guard lock(mutex_);
    return read_;
}

std::optional<ReadTask::IDSet> ReadTask::articlesToMarkUnread() const {
    std::lock_guard lock(mutex_);
    return unread_;
}

// --- Queueing ---

void ReadTask::queueArticlesRead(const std::vector<std::string>& identifiers) { queueArticleIDs(true, identifiers); }

void ReadTask::queueArticlesUnread(const std::vector<std::string>& identifiers) { queueArticleIDs(false, identifiers); }

void ReadTask::queueArticleIDs(bool read, const std::vector<std::string>& identifiers) {
    {
        std::lock_guard lock(mutex_);
        auto& target = read ? read_ : unread_;
        auto& opposite = read ? unread_ : read_;
        if (!target) target.emplace();
        for (const auto& id : identifiers) {
            if (isNaN(id)) continue;
            // The newer mark replaces a pending opposite one and is sent itself: the
            // queue cannot know whether the older mark changed anything, so dropping
            // both could leave the service with a state the user has just undone.
            if (opposite) opposite->erase(id);
            target->insert(id);
        }
    }
    queue().add(self(), &ReadTask::persistDataNow);
}

std::optional<bool> ReadTask::pendingMark(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    if (read_ && read_->count(identifier)) return true;
    if (unread_ && unread_->count(identifier)) return false;
    if (auto it = inFlight_.find(identifier); it != inFlight_.end()) return it->second;
    return std::nullopt;
}

void ReadTask::resetPendingReads() {
    {
        std::lock_guard lock(mutex_);
        read_.emplace();
        unread_.emplace();
        inFlight_.clear();
        loaded_ = true;  // what the files held is gone with the account's state
        ++generation_;
        // The old account's refusals and their back-off are not the new account's.
        failedRuns_ = 0;
        retryAt_ = {};
    }
    // Nothing is queued: no run is due until a new mark asks for one.
    setNextWakeup(VIZidivuviv::distantFuture());
    withStore("clearing pending marks", [](Plinth::ManagedObjectContext& context) {
        Plinth::ArticlesStore::shared().clearPendingMarks(context);
    }, false);
    VIZidivuviv::postToMain([weak = std::weak_ptr<ReadTask>(self())] {
        if (auto task = weak.lock()) task->persistData();
    });
}

// --- Files ---

void ReadTask::persistDataNow() { persistData(); }

VIZidivuviv::SerialExecutor& ReadTask::fileWriter() {
    static auto* writer = new VIZidivuviv::SerialExecutor("Reads files");
    return *writer;
}

void ReadTask::persistData() {
    VIZidivuviv::assertMainThread();
    // The sets are copied when the write runs, so a later write never loses to an earlier one.
    fileWriter().post([task = self()] { task->writeFiles(); });
    if (isTaskRunning() || !isBlocked()) scheduleRun();
    else unblock();
}

void ReadTask::scheduleRun() {
    // While the service is left alone a new mark waits with the rest, and they all go as
    // soon as the service answers again.
    if (serviceBackoffRemaining(*this) > 0) VIZidivuviv::OperationsManager::shared().waitForService(self());
    tickle(std::max(kRunDelay, secondsUntilRetry()));
}

double ReadTask::secondsUntilRetry() const {
    VIZidivuviv::Date retryAt;
    {
        std::lock_guard lock(mutex_);
        retryAt = retryAt_;
    }
    const auto now = this->now();
    const double own = retryAt <= now ? 0.0 : std::chrono::duration<double>(retryAt - now).count();
    return std::max(own, serviceBackoffRemaining(*this));
}

void ReadTask::writeFiles() {
    std::optional<IDSet> reads, unreads;
    bool loaded;
    {
        std::lock_guard lock(mutex_);
        loaded = loaded_;
        reads = read_;
        unreads = unread_;
        // Marks being sent are not confirmed yet: a crash now must not lose them.
        for (const auto& [id, isRead] : inFlight_) {
            auto& own = isRead ? reads : unreads;
            const auto& other = isRead ? unreads : reads;
            if (other && other->count(id)) continue;
            if (!own) own.emplace();
            own->insert(id);
        }
    }
    // Before the files are loaded, writing would replace marks they hold; the load
    // writes once it has merged.
    if (!loaded) return;
    try {
        writeQueueFiles(reads, unreads);
        logger().info("persisted data to disk");
    } catch (const std::exception& e) {
        logger().error(std::string("error persisting data to disk: ") + errorDescription(e));
    }
}

void ReadTask::loadCachedData() {
    const auto folder = rootFolder();
    std::error_code ec;
    const bool exists = std::filesystem::is_directory(folder, ec);
    std::vector<std::string> fromFiles[2];  // reads, unreads
    if (!exists) {
        logger().info("Never run before, root dir does not exist. Exiting.");
    } else {
        const char* names[2] = {kReadsFile, kUnreadsFile};
        for (int i = 0; i < 2; ++i) {
            try {
                fromFiles[i] = readQueueFile(folder / names[i]);
            } catch (const std::exception& e) {
                // The other file still loads: one bad file must not lose its marks.
                logger().error(std::string("error loading data from disk: ") + errorDescription(e));
            }
        }
    }
    // The store's pending marks were written with the flags, so they are the newest; the
    // files may hold marks of an older version or of articles the store no longer has.
    std::vector<std::pair<std::string, bool>> fromStore;
    withStore("loading pending marks", [&](Plinth::ManagedObjectContext& context) {
        fromStore = Plinth::ArticlesStore::shared().pendingMarks(context);
    });
    bool queuedBefore = false;
    std::size_t reads = 0, unreads = 0;
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return;  // reset before the load: the files' marks are void
        loaded_ = true;
        queuedBefore = (read_ && !read_->empty()) || (unread_ && !unread_->empty());
        if (exists || !fromStore.empty()) {
            if (!read_) read_.emplace();
            if (!unread_) unread_.emplace();
        }
        // A mark queued since start is newer than the store's, and that one newer than the files'.
        const IDSet queuedRead = read_ ? *read_ : IDSet{}, queuedUnread = unread_ ? *unread_ : IDSet{};
        for (const auto& [id, isRead] : fromStore) {
            if (isNaN(id) || queuedRead.count(id) || queuedUnread.count(id)) continue;
            (isRead ? *read_ : *unread_).insert(id);
        }
        for (int i = 0; i < 2; ++i) {
            for (const auto& id : fromFiles[i]) {
                if (isNaN(id) || (read_ && read_->count(id)) || (unread_ && unread_->count(id))) continue;
                (i == 0 ? *read_ : *unread_).insert(id);
            }
        }
        reads = read_ ? read_->size() : 0;
        unreads = unread_ ? unread_->size() : 0;
    }
    if (exists || !fromStore.empty())
        logger().info("Loaded cached data, have " + std::to_string(reads) + " reads, " + std::to_string(unreads) +
                      " unreads");
    if (reads > 0 || unreads > 0) tickle(kRunDelay);
    // Marks queued before the load were not written; write them with the loaded ones.
    if (queuedBefore) queue().add(self(), &ReadTask::persistDataNow);
}

void ReadTask::addToQueueFiles(const std::vector<std::pair<std::string, bool>>& marks) {
    if (marks.empty()) return;
    const auto folder = rootFolder();
    const char* names[2] = {kReadsFile, kUnreadsFile};
    IDSet sets[2];  // reads, unreads
    for (int i = 0; i < 2; ++i) {
        const auto path = folder / names[i];
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        // A file that cannot be read is not replaced: its marks would be lost.
        const auto ids = readQueueFile(path);
        sets[i].insert(ids.begin(), ids.end());
    }
    for (const auto& [id, read] : marks) {
        if (isNaN(id)) continue;
        sets[read ? 1 : 0].erase(id);
        sets[read ? 0 : 1].insert(id);
    }
    writeQueueFiles(std::move(sets[0]), std::move(sets[1]));
    logger().info("Added " + std::to_string(marks.size()) + " marks kept elsewhere to the queue files");
}

// --- Task ---

void ReadTask::started() {
    logger().info("Started");
    setNextWakeup(VIZidivuviv::distantFuture());
    std::weak_ptr<ReadTask> weak = self();
    VIZidivuviv::OperationsManager::shared().managedQueue().post([weak] {
        if (auto task = weak.lock()) task->loadCachedData();
    });
}

void ReadTask::unblock() {
    setNextWakeup(VIZidivuviv::distantFuture());
    OperationTask::unblock();
}

void ReadTask::run() {
    logger().info("Running");
    bool nothing;
    {
        std::lock_guard lock(mutex_);
        nothing = (!read_ || read_->empty()) && (!unread_ || unread_->empty());
    }
    if (nothing) {
        logger().info("Nothing to do, exiting");
        unblock();
        return;
    }
    if (!VIZidivuviv::OperationsManager::shared().isReachable()) {
        logger().error("Internet not reachable, exiting and re-trying in one hour");
        unblock();
        setNextWakeup(now() + std::chrono::duration_cast<VIZidivuviv::Date::duration>(
                                  std::chrono::duration<double>(kOfflineRetry)));
        noteSyncNeededWhenOnline();
        return;
    }
    // The service asked to be left alone (for this task or the sync): the marks wait, and
    // go as soon as the service answers again.
    if (const double wait = serviceBackoffRemaining(*this); wait > 0) {
        logger().info("The service is unavailable, trying again in " + std::to_string(static_cast<long long>(wait)) + " s");
        unblock();
        setNextWakeup(now() + std::chrono::duration_cast<VIZidivuviv::Date::duration>(std::chrono::duration<double>(wait)));
        VIZidivuviv::OperationsManager::shared().waitForService(self());
        return;
    }
    block();
    std::vector<std::string> reads, unreads;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (read_) {
            reads.assign(read_->begin(), read_->end());
            read_->clear();
        }
        if (unread_) {
            unreads.assign(unread_->begin(), unread_->end());
            unread_->clear();
        }
        for (const auto& id : reads) inFlight_[id] = true;
        for (const auto& id : unreads) inFlight_[id] = false;
        generation = generation_;
    }
    VIZidivuviv::WorkerPool::shared().post([task = self(), reads, unreads, generation] {
        auto outcome = std::make_shared<SendOutcome>();
        outcome->generation = generation;
        task->sendBatch(false, unreads, generation, *outcome);
        task->sendBatch(true, reads, generation, *outcome);
        VIZidivuviv::postToMain([task, outcome] { task->finishRun(*outcome); });
    });
}

void ReadTask::finishRun(const SendOutcome& outcome) {
    persistData();
    unblock();
    if (outcome.quit) return;
    {
        // A run of the account before a reset: how it went says nothing of the new one.
        std::lock_guard lock(mutex_);
        if (outcome.generation != generation_) return;
    }
    auto& manager = VIZidivuviv::OperationsManager::shared();
    if (outcome.unavailable) {
        // Every mark left waits for the shared back-off, which the sync task keeps too.
        const double wait = backOffFromService(*this, outcome.unavailable, kOfflineRetry);
        logger().info("The service is unavailable, trying again in " + std::to_string(static_cast<long long>(wait)) + " s");
        return;
    }
    if (outcome.answered) manager.noteServiceAvailable(this);
    bool pending;
    int failures;
    {
        std::lock_guard lock(mutex_);
        if (outcome.generation != generation_) return;  // reset meanwhile
        failedRuns_ = outcome.delivered ? 0 : failedRuns_ + 1;
        failures = failedRuns_;
        pending = (read_ && !read_->empty()) || (unread_ && !unread_->empty());
        // Requests the service refused are tried again later and later, as the sync tries a
        // service it cannot reach, and new marks do not bring that try forward.
        const double delay = failures == 0 ? 0 : serviceRetryDelay(failures, kOfflineRetry, retryAfterOf(outcome.lastFailure));
        retryAt_ = now() + std::chrono::duration_cast<VIZidivuviv::Date::duration>(std::chrono::duration<double>(delay));
    }
    // Marks made during the run, or kept after a failure, get a run of their own.
    if (pending) scheduleRun();
}

void ReadTask::sendBatch(bool read, const std::vector<std::string>& identifiers, std::uint64_t generation,
                         SendOutcome& outcome) {
    const std::string what = read ? "read" : "unread";
    if (identifiers.empty()) {
        logger().info("no items to mark as " + what);
        return;
    }
    if (outcome.stopped) {
        // The try ended on an earlier batch: these wait with it.
        requeue(read, identifiers, generation);
        return;
    }
    logger().info("marking " + std::to_string(identifiers.size()) + " items as " + what);

    std::vector<std::int64_t> numbers;
    std::map<std::int64_t, std::vector<std::string>> texts;  // "007" and "7" are one article
    std::vector<std::string> invalid;
    for (const auto& id : identifiers) {
        if (auto n = Plinth::articleID(id)) {
            if (texts[*n].empty()) numbers.push_back(*n);
            texts[*n].push_back(id);
        } else {
            invalid.push_back(id);
        }
    }
    if (!invalid.empty()) {
        // Never sendable; kept, it would hold back every later mark.
        logger().error("dropping identifiers that are not article ids: " + joined(invalid));
        settle(read, invalid, generation);
    }
    auto textsOf = [&](auto first, auto last) {
        std::vector<std::string> out;
        for (auto it = first; it != last; ++it) out.insert(out.end(), texts[*it].begin(), texts[*it].end());
        return out;
    };

    std::size_t marked = 0;
    for (std::size_t start = 0; start < numbers.size(); start += kMarkReadChunk) {
        const auto first = numbers.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = numbers.begin() + static_cast<std::ptrdiff_t>(std::min(numbers.size(), start + kMarkReadChunk));
        MarkReadResult result;
        try {
            result = markRead(FeedsManager::shared(), read, std::vector<std::int64_t>(first, last));
        } catch (const std::exception& e) {
            if (RARezeroridu::transfersCancelled()) {
                // The app is quitting: the marks are still pending in the store and go at
                // the next launch. The service said nothing, so nothing backs off.
                const auto left = textsOf(first, numbers.end());
                logger().info("marking " + std::to_string(left.size()) + " items as " + what +
                              " was stopped by the quit; they are sent at the next launch");
                outcome.quit = outcome.stopped = true;
                requeue(read, left, generation);
                break;
            }
            const auto error = std::current_exception();
            logger().error("error marking items " + what + ", IDs: " + joined(textsOf(first, last)) +
                           ", error: " + errorDescription(e));
            const auto waiting = [&](std::size_t left) {
                if (left > 0) logger().info(std::to_string(left) + " items to mark as " + what + " wait for the service");
            };
            if (isServiceUnavailable(error)) {
                // The service cannot take marks now: the try ends here, and the rest of
                // the batch waits with this request's marks.
                outcome.unavailable = error;
                outcome.stopped = true;
                requeue(read, textsOf(first, numbers.end()), generation);
                waiting(static_cast<std::size_t>(numbers.end() - last));
                break;
            }
            requeue(read, textsOf(first, last), generation);
            noteSyncNeededWhenOnline();
            outcome.delivered = false;
            outcome.lastFailure = error;
            if (++outcome.failuresInARow >= kFailuresEndingATry) {
                outcome.stopped = true;
                requeue(read, textsOf(last, numbers.end()), generation);
                waiting(static_cast<std::size_t>(numbers.end() - last));
                break;
            }
            continue;
        }
        outcome.answered = true;
        outcome.failuresInARow = 0;
        const auto accepted = textsOf(result.accepted.begin(), result.accepted.end());
        marked += accepted.size();
        settle(read, accepted, generation);
        if (!result.refused.empty()) {
            // The service has no such article: sending the mark again cannot change that.
            const auto refused = textsOf(result.refused.begin(), result.refused.end());
            logger().error("the service has no articles to mark " + what + ", dropped their marks, IDs: " + joined(refused));
            settle(read, refused, generation);
        }
    }
    if (outcome.unavailable) noteSyncNeededWhenOnline();
    logger().info("marked " + std::to_string(marked) + " items as " + what);
}

void ReadTask::settle(bool read, const std::vector<std::string>& identifiers, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : identifiers) inFlight_.erase(id);
        if (generation != generation_) return;  // reset meanwhile: the store's marks are new ones
    }
    withStore("settling pending marks", [&](Plinth::ManagedObjectContext& context) {
        Plinth::ArticlesStore::shared().settlePendingMarks(identifiers, read, context);
    });
}

void ReadTask::requeue(bool read, const std::vector<std::string>& identifiers, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;  // reset meanwhile
    auto& target = read ? read_ : unread_;
    const auto& opposite = read ? unread_ : read_;
    if (!target) target.emplace();
    for (const auto& id : identifiers) {
        inFlight_.erase(id);
        if (opposite && opposite->count(id)) continue;  // a newer mark wins
        target->insert(id);
    }
}

} // namespace mornex
