#include "platform/Plinth/StoreHealth.h"

#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/StoreRecovery.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace Plinth {

namespace {

const VIZidivuviv::HVLogger& healthLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "StoreHealth");
    return log;
}

struct DamageReports {
    std::mutex mutex;
    std::set<std::string> reported;
    StoreDamageHandler handler;
};

DamageReports& damageReports() {
    static auto* reports = new DamageReports;  // used by threads that may outlive static destruction
    return *reports;
}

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
    if (!db || !isDamageResult(result)) return;
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file) return;
    reportStoreDamage(file, doing, sqlite3_errmsg(db));
}

void reportStoreDamage(const std::filesystem::path& store, const std::string& doing, const std::string& found) {
    auto& reports = damageReports();
    StoreDamageHandler handler;
    {
        std::lock_guard lock(reports.mutex);
        if (!reports.reported.insert(store.string()).second) return;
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
    std::ifstream in(damageMarker(store), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto found = text.str();
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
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
    if (std::filesystem::exists(runningMarker(store), ec)) return true;
    const auto logSize = std::filesystem::file_size(store.string() + "-wal", ec);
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
        if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
            healthLogger().warning(std::string("Could not empty the store's log at the end: ") + sqlite3_errmsg(db));
        sqlite3_close_v2(db);
    }
    std::error_code ec;
    std::filesystem::remove(runningMarker(coordinator.path()), ec);
}

std::optional<std::string> quickCheck(const std::filesystem::path& store) {
    struct Handle {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        ~Handle() {
            sqlite3_finalize(statement);
            sqlite3_close_v2(db);
        }
    } h;
    auto failed = [&](int rc) -> std::optional<std::string> {
        const std::string message = h.db ? sqlite3_errmsg(h.db) : sqlite3_errstr(rc);
        if (isDamageResult(rc)) return message;
        throw mornex::makeError("The store " + store.string() + " could not be checked: " + message,
                                errorCode(problemOfResult(rc, store)));
    };
    int rc = sqlite3_open_v2(store.c_str(), &h.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    sqlite3_extended_result_codes(h.db, 1);
    sqlite3_busy_timeout(h.db, 10000);
    rc = sqlite3_prepare_v2(h.db, "PRAGMA quick_check(10)", -1, &h.statement, nullptr);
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
    return found.empty() ? std::string("the check answered nothing") : found;
}

} // namespace Plinth
