/*
 * Records signs of damage to a SQLite store and lets a later launch ask about them. Within one
 * process the memory is a mutex-guarded set of paths plus one handler; between runs it is files
 * beside the store, so writer and reader share nothing but file names. A failed statement goes
 * through the result filter into the report, which sets the marker that the next launch reads. The
 * integrity checks and the early log reader open connections of their own, apart from the
 * coordinator's. The question about an unclean end has to come before any of these connections,
 * since opening or closing one can change the log it looks at.
 */
#include "platform/Plinth/StoreHealth.h"

#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/StoreRecovery.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>
#include <set>
#include <vector>

namespace Plinth {

namespace {

const VIZidivuviv::HVLogger& healthLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "StoreHealth");
    return log;
}

// The mutex guards both the set and the handler, as reports can arrive from several threads.
struct DamageReports {
    std::mutex mutex;
    std::set<std::string> reported;
    StoreDamageHandler handler;
};

DamageReports& damageReports() {
    static auto* reports = new DamageReports;  // used by threads that may outlive static destruction
    return *reports;
}

// Replaces the store's extension, where SQLite's "-wal" is appended to the whole name:
// "Mornex.sqlite" gives "Mornex.damaged" but "Mornex.sqlite-wal". Stores in one folder that differ
// only in extension would share their markers.
std::filesystem::path besideStore(const std::filesystem::path& store, const char* extension) {
    return store.parent_path() / (store.stem().string() + extension);
}

// A statement's text can be long (a batch of ids): the log keeps its beginning.
std::string shortened(const std::string& text) {
    constexpr std::size_t kMost = 300;
    return text.size() <= kMost ? text : text.substr(0, kMost) + "…";
}

} // namespace

std::filesystem::path damageMarker(const std::filesystem::path& store) { return besideStore(store, ".damaged"); }
std::filesystem::path runningMarker(const std::filesystem::path& store) { return besideStore(store, ".running"); }

void noteStoreFailure(sqlite3* db, int result, const std::string& doing) {
    // Extended codes pass the filter too, because it looks at the low byte: SQLITE_CORRUPT_INDEX
    // is 779, and 779 & 255 is 11, SQLITE_CORRUPT.
    if (!db || !isDamageResult(result)) return;
    const char* file = sqlite3_db_filename(db, "main");
    // An in-memory or temporary database has no file name, so there is nowhere to put a marker.
    if (!file || !*file) return;
    reportStoreDamage(file, doing, sqlite3_errmsg(db));
}

void reportStoreDamage(const std::filesystem::path& store, const std::string& doing, const std::string& found) {
    auto& reports = damageReports();
    StoreDamageHandler handler;
    {
        std::lock_guard lock(reports.mutex);
        // The insert is both test and claim: of several threads reporting one path, a single one
        // goes on. Clearing the marker does not take the path out of this set.
        if (!reports.reported.insert(store.string()).second) return;
        // Copied so that it runs after the lock is released; a handler that reports damage or sets
        // another handler would otherwise deadlock on this mutex.
        handler = reports.handler;
    }
    const std::string what = "while " + shortened(doing) + ": " + found;
    healthLogger().error("The store " + store.string() + " is damaged; found " + what);
    try {
        mornex::writePrivateFile(damageMarker(store), what + "\n");
    } catch (const std::exception& e) {
        healthLogger().error("Could not note the damage for the next launch: " + mornex::errorDescription(e));
    }
    if (handler) handler(store, doing);
}

void setStoreDamageHandler(StoreDamageHandler handler) {
    auto& reports = damageReports();
    std::lock_guard lock(reports.mutex);
    reports.handler = std::move(handler);
}

std::optional<std::string> reportedDamage(const std::filesystem::path& store) {
    // Anyone who can write the folder can put something at the marker's name: a pipe would
    // hold the launch forever, a link could point anywhere. Only a regular file is a marker.
    const auto marker = damageMarker(store);
    const int fd = ::open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        healthLogger().warning("Ignored " + marker.string() + ": it is not a regular file");
        return std::nullopt;
    }
    // What a statement found fits in a line or two; the rest of a larger file is not read.
    constexpr std::size_t kMost = 4096;
    std::string found(kMost, '\0');
    std::size_t length = 0;
    while (length < kMost) {
        const ssize_t n = ::read(fd, found.data() + length, kMost - length);
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    found.resize(length);
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    // An empty marker still yields a value, an empty string: its presence alone reports damage.
    return found;
}

void clearReportedDamage(const std::filesystem::path& store) {
    std::error_code ec;
    std::filesystem::remove(damageMarker(store), ec);
}

void markStoreInUse(const std::filesystem::path& store) {
    try {
        mornex::writePrivateFile(runningMarker(store), std::to_string(::getpid()) + "\n");
    } catch (const std::exception& e) {
        healthLogger().error("Could not mark the store as in use: " + mornex::errorDescription(e));
    }
}

bool storeEndedUncleanly(const std::filesystem::path& store) {
    std::error_code ec;
    // Presence is enough; the process id inside is not read.
    if (std::filesystem::exists(runningMarker(store), ec)) return true;
    const auto logSize = std::filesystem::file_size(store.string() + "-wal", ec);
    // For a missing log file_size sets the error and returns the largest value, so the size counts
    // only without an error.
    return !ec && logSize > 0;
}

void noteCleanEnd(StoreCoordinator& coordinator) {
    sqlite3* db = nullptr;
    try {
        db = coordinator.openConnection();
    } catch (const std::exception& e) {
        healthLogger().warning("Could not empty the store's log at the end: " + mornex::errorDescription(e));
    }
    if (db) {
        // Everything came to rest: nobody should hold the store, and the end waits for nobody.
        sqlite3_busy_timeout(db, 100);
        // Truncating leaves a log of zero bytes, which storeEndedUncleanly accepts as clean. If
        // this fails and frames remain, the next launch still sees an unclean end although the
        // marker is removed below.
        if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
            healthLogger().warning(std::string("Could not empty the store's log at the end: ") + sqlite3_errmsg(db));
        sqlite3_close_v2(db);
    }
    std::error_code ec;
    std::filesystem::remove(runningMarker(coordinator.path()), ec);
}

namespace {
std::optional<std::string> runCheck(const std::filesystem::path& store, const char* pragma) {
    struct Handle {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        // The statement goes before its connection; both calls accept null, so every early return
        // and throw may end here.
        ~Handle() {
            sqlite3_finalize(statement);
            sqlite3_close_v2(db);
        }
    } h;
    auto failed = [&](int rc) -> std::optional<std::string> {
        const std::string message = h.db ? sqlite3_errmsg(h.db) : sqlite3_errstr(rc);
        // Damage that stops the check is itself its answer and is returned; anything else, such as
        // a busy store, says nothing about the file and is thrown.
        if (isDamageResult(rc)) return message;
        throw mornex::makeError("The store " + store.string() + " could not be checked: " + message,
                                errorCode(problemOfResult(rc, store)));
    };
    int rc = sqlite3_open_v2(store.c_str(), &h.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    sqlite3_extended_result_codes(h.db, 1);
    sqlite3_busy_timeout(h.db, 10000);
    rc = sqlite3_prepare_v2(h.db, pragma, -1, &h.statement, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    std::vector<std::string> rows;
    while ((rc = sqlite3_step(h.statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(h.statement, 0));
        rows.emplace_back(text ? text : "");
    }
    if (rc != SQLITE_DONE) return failed(rc);
    if (rows.size() == 1 && rows[0] == "ok") return std::nullopt;
    std::string found;
    for (const auto& row : rows) found += (found.empty() ? "" : "; ") + row;
    // Reached with an empty text when there were no rows or only empty ones; that must not pass
    // for "ok".
    return found.empty() ? std::string("the check answered nothing") : found;
}
} // namespace

std::optional<std::string> quickCheck(const std::filesystem::path& store) { return runCheck(store, "PRAGMA quick_check(10)"); }

std::optional<std::string> fullCheck(const std::filesystem::path& store) {
    return runCheck(store, "PRAGMA integrity_check(10)");
}

// Lives on the heap so that the thread's raw pointer to it stays good. The thread alone uses the
// connection until it is joined.
struct LogIndexedAhead::State {
    sqlite3* db = nullptr;
    std::thread reader;
};

LogIndexedAhead::LogIndexedAhead(const std::filesystem::path& store) : state_(std::make_unique<State>()) {
    std::error_code ec;
    const auto log = std::filesystem::path(store.string() + "-wal");
    // A missing log gives a huge size together with an error, so the second test catches it.
    if (std::filesystem::file_size(log, ec) == 0 || ec) return;
    state_->reader = std::thread([state = state_.get(), path = store.string()] {
        // Never creates the store; a store that cannot be read here is left to the launch to explain.
        if (sqlite3_open_v2(path.c_str(), &state->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // A failed open can still leave a handle to free; the exchange leaves null, so the
            // destructor does not close it again.
            sqlite3_close(std::exchange(state->db, nullptr));
            return;
        }
        // Without this, closing the last connection would copy the log back into the store and
        // delete it.
        sqlite3_db_config(state->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(state->db, 2000);
        // Reading the schema reads the log through.
        sqlite3_exec(state->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    });
}

LogIndexedAhead::~LogIndexedAhead() {
    // The join comes first: it ends the thread's use of the connection and makes its value visible
    // here.
    if (state_->reader.joinable()) state_->reader.join();
    sqlite3_close(state_->db);
}

} // namespace Plinth
