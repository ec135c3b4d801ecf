#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace mornex {
class MornexError;
}

namespace Plinth {

class ManagedObjectContext;

// Why a store could not be opened, as far as the user's choices go. Only a damaged file (not
// a database, or corrupt) or one that cannot be brought up to the model's version is worth
// setting aside; the others are about the disk or another program, and the same file opens
// once that is mended.
enum class StoreProblem {
    damaged,
    cannotUpgrade,
    newerVersion,
    diskFull,
    readOnly,
    busy,
    ioError,
};

// Codes of the errors that opening a store throws (domain "Mornex"), one per problem.
inline constexpr long long kStoreDamagedErrorCode = 259;
inline constexpr long long kStoreMigrationErrorCode = 134100;
inline constexpr long long kStoreNewerVersionErrorCode = 134504;
inline constexpr long long kStoreDiskFullErrorCode = 640;
inline constexpr long long kStoreReadOnlyErrorCode = 642;
inline constexpr long long kStoreBusyErrorCode = 134090;
inline constexpr long long kStoreIOErrorCode = 134080;

long long errorCode(StoreProblem problem);
// The problem an error of opening a store stands for; none for any other error.
std::optional<StoreProblem> storeProblem(const mornex::MornexError& error);

// Whether an SQLite result code says the file itself is damaged.
bool isDamageResult(int sqliteResult);
// The problem an SQLite failure on the store at `store` stands for. A file that cannot be
// opened counts as read-only when its folder cannot be written.
StoreProblem problemOfResult(int sqliteResult, const std::filesystem::path& store);
// The same for a failed system call's errno.
StoreProblem problemOfErrno(int error);
// The problem a write into `folder` that failed for a reason not told stands for: a full
// disk when little room is left, a read-only folder when it cannot be written, else an I/O error.
StoreProblem problemOfFailedWrite(const std::filesystem::path& folder);

// Whether setting the file aside for a fresh store is the way on: only for a damaged file or
// one that cannot be upgraded. Never for a full disk, a busy or read-only file, or an I/O
// error: the file is intact.
bool canStartOver(StoreProblem problem);

// Makes sure the store at `store` can be used as the application uses it, on `context`'s own
// connection: opens it, reads it and writes to it without changing what it holds. The
// connection stays open, so the store's shared-memory and log files stay in place for every
// later connection (the last one to close removes them, and a full disk cannot make them
// again). Throws MornexError coded by the problem (a full disk, a store that can only be read,
// an I/O error) when it cannot.
void checkStoreUsable(ManagedObjectContext& context, const std::filesystem::path& store);

// Moves the store file and its "-wal" and "-shm" files aside, renamed with `when`
// ("Mornex.sqlite" becomes "Mornex-damaged-20261215-015516.sqlite"), so they stay together and
// nothing is deleted: a target name taken by any of the three files is skipped. Returns the
// store file's new path. Throws MornexError when a file cannot be moved; what was moved stays
// moved.
std::filesystem::path setStoreAside(const std::filesystem::path& store, std::chrono::system_clock::time_point when);

} // namespace Plinth
