#pragma once

#include <chrono>
#include <filesystem>

namespace mornex {
class MornexError;
}

namespace Plinth {

// Codes of the errors that opening a store throws for a file it cannot use.
inline constexpr long long kStoreDamagedErrorCode = 259;
inline constexpr long long kStoreMigrationErrorCode = 134100;

// Whether a failure to open a store (see StoreCoordinator) means its file is damaged or could
// not be brought up to the model's version: the store cannot be used, and starting over with
// a fresh one that a sync fills again is the way on. A store of a newer version is not one.
bool isUnusableStoreError(const mornex::MornexError& error);

// Moves the store file and its "-wal" and "-shm" files aside, renamed with `when`
// ("Mornex.sqlite" becomes "Mornex-damaged-20261215-015516.sqlite"), so they stay together and
// nothing is deleted. Returns the store file's new path. Throws MornexError when a file
// cannot be moved; what was moved stays moved.
std::filesystem::path setStoreAside(const std::filesystem::path& store, std::chrono::system_clock::time_point when);

} // namespace Plinth
