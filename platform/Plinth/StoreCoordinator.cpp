#include "platform/Plinth/StoreCoordinator.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include "platform/Plinth/Connection.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/PageCache.h"
#include "platform/Plinth/RowIDList.h"
#include "platform/Plinth/StoreRecovery.h"
#include "platform/Plinth/predicate/Predicate.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace Plinth {

namespace {
constexpr int kBusyTimeoutMs = 10000;
// Pages the write-ahead log may hold before it is copied back into the store file. A copy
// writes each page the commits since the last one touched once: fewer, larger copies write
// the pages that many commits share once.
constexpr int kCheckpointPages = 4000;

// Once copying began, how far the log may grow before the next pass copies what came since.
// Each pass syncs the log and the store file however little it copies, and a pass never
// catches up with a writer that commits while it runs: one per commit would mostly sync.
constexpr int kCatchUpPages = kCheckpointPages / 4;

// The log starts over only if all of it was copied before the writer's next transaction
// began, so the pass that catches up waits for the commits to pause this long. A commit that
// overtakes it makes the next one wait for a pause twice as long, until the log starts over.
constexpr auto kFirstPause = std::chrono::milliseconds(2);
constexpr auto kLongestPause = std::chrono::milliseconds(64);

// The write-ahead log never stays above this once checkpointed: each connection truncates the
// log to it when the log starts over.
constexpr std::int64_t kJournalSizeLimit = 64 * 1024 * 1024;

// A log file larger than this after a passive pass is truncated once the store is quiet (a
// burst grew it). Not tied to the copying step: larger steps must not leave larger files.
constexpr std::int64_t kTruncateAbove = 8 * 1024 * 1024;

// How long no commit may come before a grown log is truncated. Truncating from another
// connection makes every other connection drop its whole page cache: a sync waiting for its
// next page would pay for that on every page after.
constexpr auto kQuietBeforeTruncate = std::chrono::seconds(1);
constexpr int kTruncateWaitMs = 200;

// Copying back can wait: the writer and the window come first when the processor is busy.
constexpr int kCopyingNiceness = 10;

// Commits on any store, so that a truncation waits for the store to be quiet, and when the
// last came, so that a catch-up waits for a pause.
std::atomic<std::uint64_t> commitCount{0};
std::atomic<std::chrono::steady_clock::rep> lastCommitAt{0};

// Copies the write-ahead log back into store files on its own thread, so a large write does
// not also pay for rewriting the file it just logged. Passive (waits for nobody): once all is
// copied the next writer starts the log over itself, and the file keeps its size. The first
// pass comes when the log reaches a step, then one per bounded growth, and one to catch up
// when the commits pause (see kCatchUpPages, kFirstPause). A log that a burst grew is
// truncated once no commit has come for a while, by a pass that waits a moment for busy
// readers and writers and otherwise tries again after the next quiet spell.
class Checkpointer {
public:
    static Checkpointer& shared() {
        static Checkpointer instance;
        return instance;
    }
    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // After each commit to the store at `path`, whose log now holds `pages` frames.
    void committed(std::string_view path, int pages) {
        {
            std::lock_guard lock(mutex_);
            auto it = logs_.find(path);
            if (pages < kCheckpointPages) {
                if (it != logs_.end()) logs_.erase(it);  // started over
                return;
            }
            if (stopping_) return;
            if (it == logs_.end()) it = logs_.emplace(std::string(path), Log{}).first;
            Log& log = it->second;
            log.pages = pages;
            if (log.copiedAt != 0 && pages < log.copiedAt + kCatchUpPages) {
                if (log.behind) return;  // its catch-up is already waiting for a pause
                log.behind = true;
            } else {
                log.copiedAt = pages;
                log.behind = false;
                if (std::find(pending_.begin(), pending_.end(), path) != pending_.end()) return;
                pending_.push_back(it->first);
                if (!thread_.joinable()) thread_ = std::thread([this] {
                    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCopyingNiceness);
                    run();
                });
            }
        }
        wake_.notify_one();
    }
    // Also catches up and truncates grown logs now instead of after a pause, and lets go of
    // the stores.
    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        ++hurry_;
        wake_.notify_all();
        idle_.wait(lock, [this] { return idle() && !busy_; });
        --hurry_;
    }

private:
    // A connection kept open while commits come, so that a copy neither reads the schema again
    // nor syncs the folder as a fresh connection's first sync does.
    struct Held {
        sqlite3* db = nullptr;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // What the checkpointer knows of a log that reached kCheckpointPages.
    struct Log {
        int pages = 0;     // frames after the last commit
        int copiedAt = 0;  // frames when the last pass was asked for
        bool behind = false;  // frames came since, left for the catch-up
        std::chrono::steady_clock::duration pause = kFirstPause;
    };

    bool idle() const {
        return pending_.empty() && toTruncate_.empty() && !holding_ &&
               std::none_of(logs_.begin(), logs_.end(), [](const auto& log) { return log.second.behind; });
    }

    static std::chrono::steady_clock::time_point lastCommit() {
        return std::chrono::steady_clock::time_point{std::chrono::steady_clock::duration(lastCommitAt.load())};
    }

    // When the earliest catch-up is due, if any.
    std::optional<std::chrono::steady_clock::time_point> catchUpDue() const {
        std::optional<std::chrono::steady_clock::time_point> due;
        const auto last = lastCommit();
        for (const auto& [path, log] : logs_)
            if (log.behind && (!due || last + log.pause < *due)) due = last + log.pause;
        return due;
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            auto ready = [this] {
                return stopping_ || !pending_.empty() || (hurry_ > 0 && !idle());
            };
            auto due = catchUpDue();
            if ((!toTruncate_.empty() || holding_) && (!due || truncateDue_ < *due)) due = truncateDue_;
            if (due) wake_.wait_until(lock, *due, ready);
            else wake_.wait(lock, ready);
            if (stopping_) break;
            busy_ = true;
            const auto now = std::chrono::steady_clock::now();
            const bool quiet = hurry_ > 0 || now >= truncateDue_;
            const auto last = lastCommit();
            const auto caughtUp = std::find_if(logs_.begin(), logs_.end(), [&](const auto& entry) {
                return entry.second.behind && (hurry_ > 0 || now >= last + entry.second.pause);
            });
            if (!pending_.empty()) {
                std::string path = std::move(pending_.front());
                pending_.pop_front();
                copy(lock, path);
            } else if (caughtUp != logs_.end()) {
                const std::string path = caughtUp->first;
                caughtUp->second.behind = false;
                caughtUp->second.copiedAt = caughtUp->second.pages;
                const auto commitsBefore = commitCount.load();
                copy(lock, path);
                // Overtaken: the log goes on; wait for a longer pause next time.
                if (auto it = logs_.find(path); it != logs_.end() && commitCount.load() != commitsBefore)
                    it->second.pause = std::min<std::chrono::steady_clock::duration>(2 * it->second.pause, kLongestPause);
            } else if (!toTruncate_.empty() && quiet) {
                if (hurry_ > 0 || commitCount.load() == commitsSeen_) {
                    const bool hurried = hurry_ > 0;
                    auto paths = std::move(toTruncate_);
                    toTruncate_.clear();
                    lock.unlock();
                    std::vector<std::string> failed;
                    for (const auto& path : paths)
                        if (!truncate(path)) failed.push_back(path);
                    lock.lock();
                    // Tried again after the next quiet spell; one who waits for it gets one try.
                    if (!failed.empty() && !hurried) {
                        for (auto& path : failed)
                            if (std::find(toTruncate_.begin(), toTruncate_.end(), path) == toTruncate_.end())
                                toTruncate_.push_back(std::move(path));
                        rearm();
                    }
                } else {
                    rearm();  // commits came meanwhile: wait for another quiet spell
                }
            } else if (toTruncate_.empty() && holding_ && quiet) {
                // The store is quiet: its files may be removed or renamed now.
                lock.unlock();
                closeAll();
                lock.lock();
            }
            busy_ = false;
            if (idle()) idle_.notify_all();
        }
        lock.unlock();
        closeAll();
    }

    // One passive pass over the store at `path`; called and returns with `lock` held.
    void copy(std::unique_lock<std::mutex>& lock, const std::string& path) {
        lock.unlock();
        const bool grown = copyBack(path);
        lock.lock();
        if (grown && std::find(toTruncate_.begin(), toTruncate_.end(), path) == toTruncate_.end())
            toTruncate_.push_back(path);
        rearm();
    }

    void rearm() {
        commitsSeen_ = commitCount.load();
        truncateDue_ = std::chrono::steady_clock::now() + kQuietBeforeTruncate;
    }

    // The held connection to the store at `path`, opened when there is none or the file at
    // `path` is no longer the one held (a store removed and made again). Null when it cannot
    // be opened. On the checkpointer's thread.
    sqlite3* connection(const std::string& path) {
        struct stat now {};
        const bool exists = ::stat(path.c_str(), &now) == 0;
        if (auto it = held_.find(path); it != held_.end()) {
            if (exists && it->second.device == now.st_dev && it->second.inode == now.st_ino) return it->second.db;
            sqlite3_close_v2(it->second.db);
            held_.erase(it);
        }
        if (!exists) return nullptr;
        sqlite3* db = nullptr;
        // No CREATE: a store removed meanwhile stays removed.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        // A fresh connection does not know the store is in WAL mode until it has read it;
        // a checkpoint asked for before that copies nothing.
        const std::string prepare = "PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit) +
                                    "; PRAGMA user_version";
        sqlite3_exec(db, prepare.c_str(), nullptr, nullptr, nullptr);
        held_[path] = Held{db, now.st_dev, now.st_ino};
        setHolding(true);
        return db;
    }

    void closeAll() {
        for (auto& [path, held] : held_) sqlite3_close_v2(held.db);
        held_.clear();
        setHolding(false);
    }

    // Called without the mutex held.
    void setHolding(bool holding) {
        std::lock_guard lock(mutex_);
        holding_ = holding;
    }

    // Whether the log is left larger than it should stay.
    bool copyBack(const std::string& path) {
        sqlite3* db = connection(path);
        if (!db) return false;
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        std::error_code error;
        const auto size = std::filesystem::file_size(path + "-wal", error);
        return !error && static_cast<std::int64_t>(size) > kTruncateAbove;
    }

    // Whether the log was truncated. Readers that are busy a moment (a merge reading what a
    // save changed) are waited for, briefly: writers wait that long too.
    bool truncate(const std::string& path) {
        sqlite3* db = connection(path);
        if (!db) return true;  // the store is gone
        sqlite3_busy_timeout(db, kTruncateWaitMs);
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, 0);
        return rc == SQLITE_OK;
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::string> pending_;
    std::map<std::string, Log, std::less<>> logs_;
    std::vector<std::string> toTruncate_;
    std::map<std::string, Held> held_;  // on the thread only
    std::chrono::steady_clock::time_point truncateDue_;
    std::uint64_t commitsSeen_ = 0;
    std::thread thread_;
    int hurry_ = 0;
    bool stopping_ = false;
    bool busy_ = false;
    bool holding_ = false;  // held_ is not empty
};

// A writer that outruns the background copying copies the rest itself once the log holds
// this much: the log starts over only when all of it was copied before a write begins.
// (A logged page takes its size plus a 24-byte frame header.)
constexpr int kWriterCheckpointPages = static_cast<int>(kJournalSizeLimit / (4096 + 24));

int walCommitted(void*, sqlite3* db, const char* name, int pages) {
    commitCount.fetch_add(1, std::memory_order_relaxed);
    lastCommitAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (pages >= kWriterCheckpointPages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Also after the writer's own pass: the background one then sees the grown log and
    // truncates it once the store is quiet.
    if (const char* file = sqlite3_db_filename(db, name); file && *file) Checkpointer::shared().committed(file, pages);
    return SQLITE_OK;
}

struct DB {
    sqlite3* db = nullptr;
    ~DB() { if (db) sqlite3_close_v2(db); }
};

// An error of opening the store at `path`, coded by what the user can do about it.
mornex::MornexError openError(const std::filesystem::path& path, StoreProblem problem, const std::string& what) {
    return mornex::makeError("The store file " + path.string() + " " + what, errorCode(problem));
}

void runMigrations(sqlite3* db, const std::filesystem::path& path, const Model& model, int from) {
    const auto& steps = model.migrationSteps();
    for (int v = from; v < static_cast<int>(steps.size()); ++v) {
        try {
            exec(db, "BEGIN IMMEDIATE");
            steps[static_cast<std::size_t>(v)](db);
            exec(db, "PRAGMA user_version = " + std::to_string(v + 1));
            exec(db, "COMMIT");
        } catch (const std::exception& e) {
            // A full disk, a busy or read-only file is no fault of the file: it stays as it
            // was and opens once that is mended. Anything else means it cannot be upgraded.
            const int rc = sqlite3_extended_errcode(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            const auto problem = rc == SQLITE_OK || (rc & 0xff) == SQLITE_ERROR || (rc & 0xff) == SQLITE_CONSTRAINT
                                     ? StoreProblem::cannotUpgrade
                                     : problemOfResult(rc, path);
            throw openError(path, problem, "could not be upgraded to version " + std::to_string(v + 1) + ": " + e.what());
        }
    }
}

// Where the idle heap trims run: off every store thread, never on the main thread.
VIZidivuviv::SerialExecutor& heapTrimmer() {
    static auto* trimmer = new VIZidivuviv::SerialExecutor("Heap trim");
    return *trimmer;
}

} // namespace

StoreCoordinator::StoreCoordinator(std::shared_ptr<const Model> model, std::filesystem::path path)
    : model_(std::move(model)), path_(std::move(path)) {
    static_cast<void>(pageCacheInstalled());
    idleTrim_ = std::make_unique<VIZidivuviv::Debouncer>(kIdleTrimSeconds);
    openAndMigrate();
}

StoreCoordinator::~StoreCoordinator() {
    if (releaseTimer_ != 0) releaseClock_->cancel(releaseTimer_);
    if (writer_ && writer_->isCurrent()) {
        // Dropped by the writer's own job: let another thread wait for it to finish.
        std::thread([w = std::move(writer_), c = std::move(writerConnection_)]() mutable {
            w.reset();
            c.reset();
        }).detach();
    }
    writerDB_ = nullptr;
    writer_.reset();
    writerConnection_.reset();
}

void StoreCoordinator::postWrite(std::function<void(Connection*, std::exception_ptr)> job) {
    std::lock_guard lock(mutex_);
    if (!writer_) writer_ = std::make_unique<VIZidivuviv::SerialExecutor>("StoreWriter");
    writer_->post([this, job = std::move(job)]() mutable {
        std::exception_ptr openError;
        try {
            if (!writerConnection_) {
                writerConnection_ = std::make_unique<Connection>(openConnection());
                writerDB_ = writerConnection_->db();
            }
        } catch (...) {
            openError = std::current_exception();
        }
        job(writerConnection_.get(), openError);
    });
}

std::shared_ptr<void> StoreCoordinator::saveUnderWay() {
    savesUnderWay_->fetch_add(1);
    return std::shared_ptr<void>(nullptr, [count = savesUnderWay_](void*) { count->fetch_sub(1); });
}

void StoreCoordinator::withReader(const std::function<void(Connection&)>& fn) {
    std::unique_ptr<Connection> reader;
    {
        std::lock_guard lock(mutex_);
        if (!readers_.empty()) {
            reader = std::move(readers_.back());
            readers_.pop_back();
        }
    }
    if (!reader) reader = std::make_unique<Connection>(openConnection());
    struct GiveBack {
        StoreCoordinator& owner;
        std::unique_ptr<Connection>& reader;
        ~GiveBack() {
            // What a pooled reader cached is of no use to its next read: that one comes after
            // the next commit (a list follows the store's changes), which empties the cache
            // anyway. The pages go to the kept buffers, for the next cache that grows.
            int used = 0, highest = 0;
            sqlite3_db_status(reader->db(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
            sqlite3_db_release_memory(reader->db());
            {
                std::lock_guard lock(owner.mutex_);
                owner.readers_.push_back(std::move(reader));
            }
            if (used > kLargeReadBytes) owner.releaseLater();
        }
    } giveBack{*this, reader};
    fn(*reader);
}

void StoreCoordinator::waitForBackgroundCheckpoints() { Checkpointer::shared().waitUntilIdle(); }

void StoreCoordinator::releaseIdleMemory() {
    releaseNow();
    releaseLater();
}

void StoreCoordinator::releaseLater() {
    auto clock = VIZidivuviv::Clock::shared();
    std::lock_guard lock(mutex_);
    if (releaseTimer_ != 0) releaseClock_->cancel(releaseTimer_);
    releaseClock_ = clock;
    releaseTimer_ = clock->scheduleAfter(kIdleRelease, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            self->releaseTimer_ = 0;
        }
        self->releaseNow();
    });
}

void StoreCoordinator::releaseNow() {
    // The last connection to let go trims the heap: a 64 MB cache freed into malloc's lists
    // would otherwise stay resident.
    struct TrimWhenDone {
        ~TrimWhenDone() {
            releaseKeptPageBuffers();
            trimHeap();
        }
    };
    auto trim = std::make_shared<TrimWhenDone>();
    for (auto& ctx : registeredContexts())
        ctx->perform([weak = std::weak_ptr<ManagedObjectContext>(ctx), trim] {
            if (auto c = weak.lock()) c->releaseIdleMemory();
        });
    std::lock_guard lock(mutex_);
    for (auto& reader : readers_) sqlite3_db_release_memory(reader->db());
    if (writer_)
        writer_->post([this, trim] {
            if (writerConnection_) sqlite3_db_release_memory(writerConnection_->db());
        });
}

void StoreCoordinator::openAndMigrate() {
    if (path_.has_parent_path()) {
        try {
            mornex::createPrivateDirectory(path_.parent_path());
        } catch (const mornex::MornexError& e) {
            throw mornex::makeError(e.message(), errorCode(problemOfErrno(static_cast<int>(e.code()))));
        }
    }
    if (!std::filesystem::exists(path_)) {
        int fd = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            const int error = errno;
            throw openError(path_, problemOfErrno(error), std::string("could not be created: ") + std::strerror(error));
        }
        if (fd >= 0) ::close(fd);
    }
    DB h;
    int rc = sqlite3_open_v2(path_.c_str(), &h.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw openError(path_, problemOfResult(rc, path_), std::string("could not be opened: ") + sqlite3_errstr(rc));
    sqlite3_extended_result_codes(h.db, 1);
    sqlite3_busy_timeout(h.db, kBusyTimeoutMs);
    // Read-only checks first: a file we cannot use must stay exactly as it is.
    int version = 0;
    {
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(h.db, "SELECT (SELECT count(*) FROM sqlite_master), (SELECT user_version FROM pragma_user_version)",
                                -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                version = sqlite3_column_int(s, 1);
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_OK) {
            if (isDamageResult(rc))
                throw openError(path_, StoreProblem::damaged, "is not a Mornex database or is damaged. It was left untouched.");
            throw openError(path_, problemOfResult(rc, path_), std::string("could not be read: ") + sqlite3_errmsg(h.db));
        }
    }
    if (version > model_->schemaVersion())
        throw openError(path_, StoreProblem::newerVersion,
                        "was written by a newer version of Mornex (store version " + std::to_string(version) +
                            ", this version knows up to " + std::to_string(model_->schemaVersion()) +
                            "). It was left untouched.");
    try {
        exec(h.db, "PRAGMA journal_mode = WAL");
        exec(h.db, "PRAGMA synchronous = NORMAL");
    } catch (const std::exception& e) {
        throw openError(path_, problemOfResult(sqlite3_extended_errcode(h.db), path_), std::string("could not be prepared: ") + e.what());
    }
    if (version < model_->schemaVersion()) runMigrations(h.db, path_, *model_, version);
    // Kept as the first reader. Closed, as the last connection it would copy a log that an
    // unclean end left back into the store and sync it, here on the thread that opens the
    // store (the launch's main thread), and the next connection would read the whole log
    // again to index it. Kept, the log stays for the background copying.
    sqlite3* kept = std::exchange(h.db, nullptr);
    sqlite3_extended_result_codes(kept, 0);
    configureConnection(kept);
    readers_.push_back(std::make_unique<Connection>(kept));
}

sqlite3* StoreCoordinator::openConnection() const {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw mornex::makeError("The store file " + path_.string() + " could not be opened: " + message, rc);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    configureConnection(db);
    return db;
}

void StoreCoordinator::configureConnection(sqlite3* db) const {
    try {
        // A larger page cache than the 2 MB default: batch updates and upserts touch pages all
        // over the article table and its indexes.
        exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                 "PRAGMA cache_size = -65536; PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit));
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    // Replaces the automatic checkpoint, which would run on the writing thread.
    sqlite3_wal_hook(db, walCommitted, nullptr);
    registerPredicateFunctions(db);
    registerRowIDList(db);
}

std::optional<ObjectID> StoreCoordinator::managedObjectID(const std::string& uri) const {
    static const std::string scheme = "x-mornex://";
    if (uri.rfind(scheme, 0) != 0) return std::nullopt;
    auto slash = uri.find('/', scheme.size());
    if (slash == std::string::npos || slash + 2 > uri.size()) return std::nullopt;
    const EntityDescription* entity = model_->entity(uri.substr(scheme.size(), slash - scheme.size()));
    if (!entity) return std::nullopt;
    char kind = uri[slash + 1];
    if (kind != 'p' && kind != 't') return std::nullopt;
    std::string digits = uri.substr(slash + 2);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return ObjectID(entity, std::stoll(digits), kind == 't');
}

void StoreCoordinator::destroyAndRecreateStore() {
    DB h;
    h.db = openConnection();
    exec(h.db, "PRAGMA foreign_keys = OFF");
    exec(h.db, "BEGIN IMMEDIATE");
    try {
        std::vector<std::pair<std::string, std::string>> objects;
        {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(h.db,
                               "SELECT type, name FROM sqlite_master WHERE type IN ('table','view','trigger') AND name "
                               "NOT LIKE 'sqlite_%'",
                               -1, &s, nullptr);
            while (sqlite3_step(s) == SQLITE_ROW)
                objects.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                     reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
            sqlite3_finalize(s);
        }
        for (const auto& [type, name] : objects)
            if (type != "table") exec(h.db, "DROP " + std::string(type == "view" ? "VIEW" : "TRIGGER") + " IF EXISTS " + quoteIdentifier(name));
        for (const auto& [type, name] : objects)
            if (type == "table") exec(h.db, "DROP TABLE IF EXISTS " + quoteIdentifier(name));
        const auto& steps = model_->migrationSteps();
        for (const auto& step : steps) step(h.db);
        exec(h.db, "PRAGMA user_version = " + std::to_string(steps.size()));
        exec(h.db, "COMMIT");
    } catch (const std::exception& e) {
        sqlite3_exec(h.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw mornex::makeError(std::string("The store could not be recreated: ") + e.what(), 134110);
    }
    // Dropped tables leave their pages in the file and the log as they were: the file is
    // rewritten without them and the log emptied, so nothing of what the store held stays on
    // disk. The store is empty already when this fails; it is tried again at the next wipe.
    if (sqlite3_exec(h.db, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_wal_checkpoint_v2(h.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        VIZidivuviv::HVLogger("Mornex", "StoreCoordinator")
            .error(std::string("The emptied store could not be compacted: ") + sqlite3_errmsg(h.db));
    for (auto& ctx : registeredContexts()) {
        if (ctx->isOnContextQueue()) ctx->reset();
        else ctx->perform([weak = std::weak_ptr<ManagedObjectContext>(ctx)] {
            if (auto c = weak.lock()) c->reset();
        });
    }
}

void StoreCoordinator::registerContext(const std::shared_ptr<ManagedObjectContext>& context) {
    std::lock_guard lock(mutex_);
    std::erase_if(contexts_, [](const auto& w) { return w.expired(); });
    contexts_.push_back(context);
}

std::vector<std::shared_ptr<ManagedObjectContext>> StoreCoordinator::registeredContexts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ManagedObjectContext>> out;
    for (const auto& w : contexts_)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

void StoreCoordinator::noteWork() {
    heapBusy();
    idleTrim_->debounce(heapTrimmer(), [] { heapIdle(); });
}

void StoreCoordinator::didSave(const ManagedObjectContext* source, const ChangeNotification& note) {
    noteWork();
    if (note.empty()) return;
    std::shared_ptr<const ChangeNotification> shared;  // one copy for every context
    for (auto& ctx : registeredContexts()) {
        if (ctx.get() == source || !ctx->automaticallyMergesChangesFromParent()) continue;
        if (!shared) shared = std::make_shared<const ChangeNotification>(note);
        ctx->perform([weak = std::weak_ptr<ManagedObjectContext>(ctx), shared] {
            if (auto c = weak.lock()) c->mergeChanges(*shared);
        });
    }
}

} // namespace Plinth
