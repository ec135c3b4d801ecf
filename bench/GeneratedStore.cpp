/*
 * Builds a large synthetic article store for benchmarks and gives each fixture its own copy.
 * generate() looks for a finished store in the user's cache directory and has generateInto() fill
 * one when there is none. It then copies that file, collects the unread article IDs from the copy
 * and opens the controller on it last. The random seed is fixed, so one build writes the same text
 * and flags for a given article count; timestamps hang on the moment of generation and age with
 * the cached file.
 */
#include "bench/GeneratedStore.h"

#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/MornexModel.h"

#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace Plinth;
using nlohmann::json;

namespace mornex_bench {

// Only a value above 1000 is taken: "5000" gives 5000 articles, while "1000", "abc" or an unset
// variable gives 1,000,000. A const at namespace scope is private to its source file unless
// declared `extern`.
extern const int kArticles = [] {
    const char* n = std::getenv("MORNEX_BENCH_ARTICLES");
    return n && std::atoi(n) > 1000 ? std::atoi(n) : 1'000'000;
}();

const char* const kWords[] = {
    "market", "update", "review", "release", "security", "design", "climate", "energy", "city", "music",
    "science", "health", "travel", "garden", "kitchen", "open", "source", "model", "network", "policy",
    "history", "space", "ocean", "forest", "camera", "phone", "battery", "engine", "railway", "school",
    "budget", "election", "football", "library", "museum", "festival", "storm", "river", "bridge", "coffee",
    "startup", "privacy", "browser", "server", "database", "language", "research", "report", "interview", "guide"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

void bindText(sqlite3_stmt* s, int i, const std::string& t) {
    // SQLITE_TRANSIENT makes SQLite take its own copy. Callers pass temporaries that are gone
    // before the statement is stepped, so a borrowed pointer would dangle.
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// Takes one number from `rng` per word, so changing a count or adding a call shifts everything
// generated after it.
std::string words(std::mt19937& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[rng() % kWordCount];
    }
    return out;
}

// Wall-clock seconds since the Unix epoch, for article timestamps; durations in generate() use the
// steady clock, which does not jump.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- The generated store ---

void generateInto(const std::string& path) {
    // Opening once creates the schema through the model's migration steps.
    { PersistenceController schema(mornexModel(), std::filesystem::path(path)); }

    Sql sql(path);
    // Bulk load: indexes and triggers are set aside and rebuilt afterwards.
    std::vector<std::string> rebuild;
    {
        // Automatic indexes behind UNIQUE and PRIMARY KEY have no SQL text and cannot be dropped,
        // so the query leaves them out. The names are collected first because SQLite refuses a
        // DROP while a SELECT is still being read.
        sqlite3_stmt* s = sql.prepare(
            "SELECT name, type, sql FROM sqlite_master WHERE type IN ('index','trigger') AND sql IS NOT NULL");
        std::vector<std::pair<std::string, std::string>> drops;
        while (sqlite3_step(s) == SQLITE_ROW) {
            drops.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
            rebuild.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
        }
        sqlite3_finalize(s);
        for (auto& [name, type] : drops) sql.exec("DROP " + type + " \"" + name + "\"");
    }
    // One transaction spans the rows, the index rebuild and the tallies, which spares a commit per
    // row.
    sql.exec("BEGIN");
    std::mt19937 rng(42);
    sqlite3_stmt* folder = sql.prepare("INSERT INTO FolderMO(Z_PK, folderID, title, feedIDs) VALUES(?,?,?,?)");
    for (int i = 1; i <= kFolders; ++i) {
        json ids = json::array();
        // Feeds are dealt out in consecutive blocks. With 10 feeds per folder, folder 2 lists
        // feeds 11 to 20, and the feed loop's (i - 1) / 10 + 1 gives 2 for the same feeds. Both
        // sides agree only while kFeeds is a multiple of kFolders.
        for (int k = 0; k < kFeeds / kFolders; ++k) ids.push_back((i - 1) * (kFeeds / kFolders) + k + 1);
        sqlite3_bind_int(folder, 1, i);
        sqlite3_bind_int(folder, 2, i);
        bindText(folder, 3, "Folder " + words(rng, 2));
        bindText(folder, 4, ids.dump());
        Sql::step(folder);
    }
    sqlite3_finalize(folder);
    sqlite3_stmt* feed = sql.prepare("INSERT INTO FeedMO(Z_PK, feedID, title, url, folder) VALUES(?,?,?,?,?)");
    for (int i = 1; i <= kFeeds; ++i) {
        sqlite3_bind_int(feed, 1, i);
        sqlite3_bind_int(feed, 2, i);
        bindText(feed, 3, "The " + words(rng, 2) + " blog");
        bindText(feed, 4, "https://feeds.example/" + std::to_string(i) + ".xml");
        sqlite3_bind_int(feed, 5, (i - 1) / (kFeeds / kFolders) + 1);
        Sql::step(feed);
    }
    sqlite3_finalize(feed);

    sqlite3_stmt* article = sql.prepare(
        "INSERT INTO Article(Z_PK, identifier, feedID, title, url, author, guid, summary, timestamp) "
        "VALUES(?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* meta = sql.prepare(
        "INSERT INTO ArticleLocalMeta(Z_PK, articleID, isBookmarked, feedID, timestamp) VALUES(?,?,?,?,?)");
    sqlite3_stmt* unreadRow =
        sql.prepare("INSERT INTO ArticleUnread(Z_PK, feedID, timestamp, title) VALUES(?,?,?,?)");
    // One clock reading anchors all timestamps: the last article gets exactly `now`, the one
    // halfway about 90 * kDay earlier.
    const double now = nowSeconds();
    const char* const titleForms[] = {"How %s changed %s", "%s: what to know about %s", "The %s of %s",
                                      "Why %s matters for %s", "%s and %s, explained"};
    for (int i = 1; i <= kArticles; ++i) {
        bool unread = rng() % 10 == 0;
        bool bookmarked = rng() % 100 == 0;
        char title[160];
        std::string a = words(rng, 2), b = words(rng, 2);
        if (rng() % 100 == 0) a = (rng() % 2 ? "Apple" : "apple") + std::string(" ") + a;  // ~1% match "apple"
        // The longest word has 9 letters, so `a` is at most 25 characters with its "apple" prefix
        // and `b` at most 19; every form fits well within 160.
        std::snprintf(title, sizeof title, titleForms[rng() % 5], a.c_str(), b.c_str());
        std::string id = std::to_string(10'000'000 + i);
        int feedID = static_cast<int>(rng() % kFeeds) + 1;
        // Spread over half a year, newest first by id.
        double timestamp = now - (kArticles - i) * (180 * kDay / kArticles);
        sqlite3_bind_int(article, 1, i);
        bindText(article, 2, id);
        sqlite3_bind_int(article, 3, feedID);
        bindText(article, 4, title);
        bindText(article, 5, "https://news.example/" + id);
        bindText(article, 6, words(rng, 2));
        bindText(article, 7, "urn:" + id);
        bindText(article, 8, "A look at " + words(rng, 12) + ". " + words(rng, 14) + ".");
        sqlite3_bind_double(article, 9, timestamp);
        Sql::step(article);
        sqlite3_bind_int(meta, 1, i);
        bindText(meta, 2, id);
        sqlite3_bind_int(meta, 3, bookmarked ? 1 : 0);
        sqlite3_bind_int(meta, 4, feedID);
        sqlite3_bind_double(meta, 5, timestamp);
        Sql::step(meta);
        // The unread row reuses the article's Z_PK. generate() depends on this when it turns
        // ArticleUnread keys into Article IDs.
        if (unread) {
            sqlite3_bind_int(unreadRow, 1, i);
            sqlite3_bind_int(unreadRow, 2, feedID);
            sqlite3_bind_double(unreadRow, 3, timestamp);
            bindText(unreadRow, 4, title);
            Sql::step(unreadRow);
        }
    }
    sqlite3_finalize(article);
    sqlite3_finalize(meta);
    sqlite3_finalize(unreadRow);
    for (const auto& s : rebuild) sql.exec(s);
    // The triggers that keep the per-feed unread tallies were set aside with the others.
    sql.exec("DELETE FROM UnreadTally");
    // Grouping yields a row only for feeds with at least one unread article.
    sql.exec("INSERT INTO UnreadTally (feedID, unread) SELECT feedID, count(*) FROM ArticleUnread "
             "WHERE isFiltered = 0 AND feedID IS NOT NULL GROUP BY feedID");
    sql.exec("COMMIT");
    // Runs after the indexes are back, so the query planner gets statistics for them too.
    sql.exec("ANALYZE");
    // Moves everything into the main file, the only one generate() keeps. A checkpoint cannot run
    // inside a transaction, so it has to follow the COMMIT.
    sql.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void generate(Fixture& f) {
    auto start = std::chrono::steady_clock::now();
    // MORNEX_BENCH_KEEP=1 leaves the store behind for a look with the sqlite3 shell.
    if (const char* keep = std::getenv("MORNEX_BENCH_KEEP"); keep && *keep == '1') f.dir.setAutoRemove(false);
    f.path = (f.dir.path() + "/Mornex.sqlite").toStdString();
    namespace fs = std::filesystem;
    fs::path cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
    // A new schema version or article count gets its own file. A change to generateInto() alone
    // does not alter the name, so the old cached store stays in use until it is deleted.
    fs::path cached = cacheDir / "mornex-bench" /
                      ("store-v" + std::to_string(mornexModel()->schemaVersion()) + "-" + std::to_string(kArticles) +
                       ".sqlite");
    if (!fs::exists(cached)) {
        fs::create_directories(cached.parent_path());
        // Filled under another name and renamed when complete, so a run cut short never leaves a
        // half-filled store under the cached name.
        fs::path partial = cached;
        partial += ".partial";
        fs::remove(partial);
        generateInto(partial.string());
        fs::remove(partial.string() + "-wal");
        fs::remove(partial.string() + "-shm");
        fs::rename(partial, cached);
    }
    // Benchmarks write to the copy, which keeps the cached store as generated.
    fs::copy_file(cached, f.path, fs::copy_options::overwrite_existing);
    // The copy goes to disk before anything is timed: otherwise the store's first checkpoints
    // wait for the whole file to be written back, and timings depend on when that happens.
    if (int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    {
        Sql sql(f.path);
        sqlite3_stmt* s = sql.prepare("SELECT Z_PK FROM ArticleUnread WHERE isFiltered = 0");
        const auto* entity = &mornexModel()->entityNamed("Article");
        while (sqlite3_step(s) == SQLITE_ROW) f.unreadIDs.emplace_back(entity, sqlite3_column_int64(s, 0), false);
        sqlite3_finalize(s);
    }
    // Covers the copy, the sync to disk and the ID query, plus the generation when the cache had
    // no store; opening the controller is not counted.
    f.generationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.controller = std::make_shared<PersistenceController>(mornexModel(), std::filesystem::path(f.path));
}
} // namespace mornex_bench
