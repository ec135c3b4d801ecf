#include "platform/Plinth/StoreRecovery.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <stdio.h>

namespace Plinth {

bool isUnusableStoreError(const mornex::MornexError& error) {
    return error.domain() == "Mornex" && (error.code() == kStoreDamagedErrorCode || error.code() == kStoreMigrationErrorCode);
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
    // A second start-over within the same second keeps the first one's files too.
    for (int n = 1;; ++n) {
        const auto name = n == 1 ? base : base + "-" + std::to_string(n);
        target = folder / (name + store.extension().string());
        std::error_code ec;
        if (!std::filesystem::exists(target, ec) && !std::filesystem::exists(target.string() + "-wal", ec)) break;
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
