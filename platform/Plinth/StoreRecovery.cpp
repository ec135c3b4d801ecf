#include "platform/Plinth/StoreRecovery.h"

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Plinth {

namespace {
// Less room than this left on the disk makes an I/O error a full disk.
constexpr unsigned long long kNearlyFullBytes = 1024 * 1024;

bool nearlyFull(const std::filesystem::path& folder) {
    struct statvfs disk {};
    return ::statvfs(folder.c_str(), &disk) == 0 &&
           static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kNearlyFullBytes;
}
} // namespace

long long errorCode(StoreProblem problem) {
    switch (problem) {
    case StoreProblem::damaged: return kStoreDamagedErrorCode;
    case StoreProblem::cannotUpgrade: return kStoreMigrationErrorCode;
    case StoreProblem::newerVersion: return kStoreNewerVersionErrorCode;
    case StoreProblem::diskFull: return kStoreDiskFullErrorCode;
    case StoreProblem::readOnly: return kStoreReadOnlyErrorCode;
    case StoreProblem::busy: return kStoreBusyErrorCode;
    case StoreProblem::ioError: return kStoreIOErrorCode;
    }
    return kStoreIOErrorCode;
}

std::optional<StoreProblem> storeProblem(const mornex::MornexError& error) {
    if (error.domain() != mornex::kMornexErrorDomain) return std::nullopt;
    for (auto problem : {StoreProblem::damaged, StoreProblem::cannotUpgrade, StoreProblem::newerVersion,
                         StoreProblem::diskFull, StoreProblem::readOnly, StoreProblem::busy, StoreProblem::ioError})
        if (error.code() == errorCode(problem)) return problem;
    return std::nullopt;
}

bool isDamageResult(int sqliteResult) {
    const int primary = sqliteResult & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

StoreProblem problemOfResult(int sqliteResult, const std::filesystem::path& store) {
    if (isDamageResult(sqliteResult)) return StoreProblem::damaged;
    switch (sqliteResult & 0xff) {
    case SQLITE_FULL: return StoreProblem::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return StoreProblem::readOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreProblem::busy;
    case SQLITE_CANTOPEN: {
        const auto folder = store.has_parent_path() ? store.parent_path() : std::filesystem::path(".");
        if (::access(folder.c_str(), W_OK) != 0 || (::access(store.c_str(), F_OK) == 0 && ::access(store.c_str(), W_OK) != 0))
            return StoreProblem::readOnly;
        return StoreProblem::ioError;
    }
    default:
        // SQLite reports a full disk as such only where it writes the database or its log;
        // growing its shared-memory file on a full disk fails as an I/O error.
        return nearlyFull(store.has_parent_path() ? store.parent_path() : std::filesystem::path("."))
                   ? StoreProblem::diskFull
                   : StoreProblem::ioError;
    }
}

StoreProblem problemOfFailedWrite(const std::filesystem::path& folder) {
    if (nearlyFull(folder)) return StoreProblem::diskFull;
    if (::access(folder.c_str(), W_OK) != 0) return StoreProblem::readOnly;
    return StoreProblem::ioError;
}

StoreProblem problemOfErrno(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return StoreProblem::diskFull;
    case EROFS:
    case EACCES:
    case EPERM: return StoreProblem::readOnly;
    default: return StoreProblem::ioError;
    }
}

bool canStartOver(StoreProblem problem) {
    return problem == StoreProblem::damaged || problem == StoreProblem::cannotUpgrade;
}

void checkStoreUsable(ManagedObjectContext& context, const std::filesystem::path& store) {
    auto fail = [&](StoreProblem problem, const std::string& what) {
        throw mornex::makeError("The store file " + store.string() + " " + what, errorCode(problem));
    };
    sqlite3* db = nullptr;
    try {
        db = context.connection();
    } catch (const mornex::MornexError& e) {
        // A connection that cannot be opened or prepared carries SQLite's result as its code.
        fail(problemOfResult(static_cast<int>(e.code()), store), "could not be opened: " + e.message());
    }
    // SQLite opens a file it may not write read-only, without a word.
    if (sqlite3_db_readonly(db, "main") == 1) fail(StoreProblem::readOnly, "can only be read, not written.");
    // Writing the version it already has puts a page in the log: a full disk or a file system
    // that turned read-only shows here rather than at the first change the user makes.
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
    int version = 0;
    if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        version = sqlite3_column_int(s, 0);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(s);
    const std::string write = "BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(version) + "; COMMIT";
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int result = sqlite3_extended_errcode(db);
        const std::string message = sqlite3_errmsg(db);
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(problemOfResult(result, store), "could not be written: " + message);
    }
}

std::filesystem::path setStoreAside(const std::filesystem::path& store, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto folder = store.parent_path();
    const auto base = store.stem().string() + "-damaged-" + stamp;
    std::filesystem::path target;
    // A second start-over within the same second keeps the first one's files too; so does a
    // stray log or shared-memory file at the name, which SQLite would take for this store's.
    // A name that cannot be looked at counts as free: the move below then says why it failed.
    auto taken = [](const std::filesystem::path& name) {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"})
            if (std::filesystem::exists(name.string() + suffix, ec)) return true;
        return false;
    };
    for (int n = 1;; ++n) {
        const auto name = n == 1 ? base : base + "-" + std::to_string(n);
        target = folder / (name + store.extension().string());
        if (!taken(target)) break;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const auto from = store.string() + suffix;
        const auto to = target.string() + suffix;
        std::error_code ec;
        if (!std::filesystem::exists(from, ec)) continue;
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw mornex::makeError("The store file " + from + " could not be moved aside: " + std::strerror(errno), errno);
    }
    return target;
}

} // namespace Plinth
