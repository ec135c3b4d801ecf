/*
 * Builds real SQLite stores on disk for the launch tests and inspects them through raw bytes, raw
 * SQL or the store's own context. A test makes a store, changes its file while no controller holds
 * it, launches on it, then compares bytes, counts feeds or looks for files set aside.
 */
#pragma once

// Store files for the launch's tests: made closed and checkpointed, written to, looked at.

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/MornexModel.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace store_startup_test {

// A file that cannot be opened reads as an empty string, not as a failure.
inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A failed ASSERT ends only this helper; the test is marked failed but its caller runs on.
inline void sql(const std::filesystem::path& p, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A store of the current model holding one feed, closed and checkpointed.
inline std::filesystem::path makeStore(const std::string& name) {
    const auto folder = std::filesystem::path(std::getenv("MORNEX_HOME")) / ("store-startup-" + name);
    // Using a name again wipes the store made under it before.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "Mornex.sqlite";
    {
        Plinth::PersistenceController store(Plinth::mornexModel(), file);
        store.backgroundContext()->performAndWait([&] {
            auto feed = store.backgroundContext()->insertNew<Plinth::FeedMO>();
            feed->setFeedID(7);
            store.backgroundContext()->save();
        });
    }
    // The controller's scope has ended by now; emptying the log into the main file lets tests
    // damage or compare that one file.
    sql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
    return file;
}

inline std::int64_t feedCount(Plinth::PersistenceController& store) {
    return store.backgroundContext()->performAndWait(
        [&] { return store.backgroundContext()->count(Plinth::FetchRequest<Plinth::FeedMO>()); });
}

// The store files set aside in `folder` (their -wal and -shm beside them not counted).
inline std::vector<std::filesystem::path> setAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    // "Mornex-damaged-1.sqlite-wal" has the extension ".sqlite-wal", so only the store itself
    // matches.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find("-damaged-") != std::string::npos && entry.path().extension() == ".sqlite")
            found.push_back(entry.path());
    return found;
}

} // namespace store_startup_test
