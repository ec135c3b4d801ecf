// Store benchmarks over a generated store of 1,000,000 articles in 2,000 feeds and 100
// folders (10% unread spread evenly, 1% bookmarked). The store is generated with plain
// prepared inserts, kept in the user's cache folder for later runs (per schema version and
// size) and copied into a private temporary folder for each run; then the data model's own
// paths are timed.
//
// Run: bench_store [--benchmark_filter=...]   (a Release build; the first generation takes ~30 s)

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Plinth;
using nlohmann::json;

namespace {

// MORNEX_BENCH_ARTICLES makes a smaller store for quick runs.
const int kArticles = [] {
    const char* n = std::getenv("MORNEX_BENCH_ARTICLES");
    return n && std::atoi(n) > 1000 ? std::atoi(n) : 1'000'000;
}();
constexpr int kFeeds = 2'000;
constexpr int kFolders = 100;
constexpr double kDay = 86400;

const char* const kWords[] = {
    "market", "update", "review", "release", "security", "design", "climate", "energy", "city", "music",
    "science", "health", "travel", "garden", "kitchen", "open", "source", "model", "network", "policy",
    "history", "space", "ocean", "forest", "camera", "phone", "battery", "engine", "railway", "school",
    "budget", "election", "football", "library", "museum", "festival", "storm", "river", "bridge", "coffee",
    "startup", "privacy", "browser", "server", "database", "language", "research", "report", "interview", "guide"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Sql {
    sqlite3* db = nullptr;
    explicit Sql(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
        // The store's own connections (a checkpoint, a queued merge) may hold a lock a moment.
        sqlite3_busy_timeout(db, 10000);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
    ~Sql() { sqlite3_close_v2(db); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(m + " in " + sql.substr(0, 80));
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        return s;
    }
    static void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s)));
        sqlite3_reset(s);
    }
};

void bindText(sqlite3_stmt* s, int i, const std::string& t) {
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

std::string words(std::mt19937& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[rng() % kWordCount];
    }
    return out;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- The generated store ---

struct Fixture {
    QTemporaryDir dir;
    std::string path;
    std::shared_ptr<PersistenceController> controller;
    std::vector<ObjectID> unreadIDs;  // the 100,000 unread articles
    double generationSeconds = 0;
};

Fixture* fixture = nullptr;

void generateInto(const std::string& path) {
    // Opening once creates the schema through the model's migration steps.
    { PersistenceController schema(mornexModel(), std::filesystem::path(path)); }

    Sql sql(path);
    // Bulk load: indexes and triggers are set aside and rebuilt afterwards.
    std::vector<std::string> rebuild;
    {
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
    sql.exec("BEGIN");
    std::mt19937 rng(42);
    sqlite3_stmt* folder = sql.prepare("INSERT INTO FolderMO(Z_PK, folderID, title, feedIDs) VALUES(?,?,?,?)");
    for (int i = 1; i <= kFolders; ++i) {
        json ids = json::array();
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
        "INSERT INTO ArticleLocalMeta(Z_PK, articleID, isRead, isBookmarked, feedID, timestamp, title) "
        "VALUES(?,?,?,?,?,?,?)");
    const double now = nowSeconds();
    const char* const titleForms[] = {"How %s changed %s", "%s: what to know about %s", "The %s of %s",
                                      "Why %s matters for %s", "%s and %s, explained"};
    for (int i = 1; i <= kArticles; ++i) {
        bool unread = rng() % 10 == 0;
        bool bookmarked = rng() % 100 == 0;
        char title[160];
        std::string a = words(rng, 2), b = words(rng, 2);
        if (rng() % 100 == 0) a = (rng() % 2 ? "Apple" : "apple") + std::string(" ") + a;  // ~1% match "apple"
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
        sqlite3_bind_int(meta, 3, unread ? 0 : 1);
        sqlite3_bind_int(meta, 4, bookmarked ? 1 : 0);
        sqlite3_bind_int(meta, 5, feedID);
        sqlite3_bind_double(meta, 6, timestamp);
        if (unread) bindText(meta, 7, title);
        else sqlite3_bind_null(meta, 7);
        Sql::step(meta);
    }
    sqlite3_finalize(article);
    sqlite3_finalize(meta);
    for (const auto& s : rebuild) sql.exec(s);
    sql.exec("COMMIT");
    sql.exec("ANALYZE");
    sql.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void generate(Fixture& f) {
    auto start = std::chrono::steady_clock::now();
    // MORNEX_BENCH_KEEP=1 leaves the store behind for a look with the sqlite3 shell.
    if (const char* keep = std::getenv("MORNEX_BENCH_KEEP"); keep && *keep == '1') f.dir.setAutoRemove(false);
    f.path = (f.dir.path() + "/Mornex.sqlite").toStdString();
    namespace fs = std::filesystem;
    fs::path cacheDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
    fs::path cached = cacheDir / "mornex-bench" /
                      ("store-v" + std::to_string(mornexModel()->schemaVersion()) + "-" + std::to_string(kArticles) +
                       ".sqlite");
    if (!fs::exists(cached)) {
        fs::create_directories(cached.parent_path());
        fs::path partial = cached;
        partial += ".partial";
        fs::remove(partial);
        generateInto(partial.string());
        fs::remove(partial.string() + "-wal");
        fs::remove(partial.string() + "-shm");
        fs::rename(partial, cached);
    }
    fs::copy_file(cached, f.path, fs::copy_options::overwrite_existing);
    {
        Sql sql(f.path);
        sqlite3_stmt* s = sql.prepare("SELECT Z_PK FROM ArticleLocalMeta WHERE isRead = 0 AND isFiltered = 0");
        const auto* entity = &mornexModel()->entityNamed("Article");
        while (sqlite3_step(s) == SQLITE_ROW) f.unreadIDs.emplace_back(entity, sqlite3_column_int64(s, 0), false);
        sqlite3_finalize(s);
    }
    f.generationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.controller = std::make_shared<PersistenceController>(mornexModel(), std::filesystem::path(f.path));
}

// --- Benchmarks ---

// Every feed's unread count with today's among them, plus the bookmark total.
void BM_Counters(benchmark::State& state) {
    auto ctx = fixture->controller->processingContext();
    for (auto _ : state) {
        ctx->performAndWait([&] {
            auto counts = ArticlesStore::shared().unreadCounts(*ctx);
            auto bookmarks = ArticlesStore::shared().bookmarkedCount(*ctx);
            benchmark::DoNotOptimize(counts.total + bookmarks);
        });
    }
}

// One smart folder's unread count, `title CONTAINS[cd] "apple"`, as the smart-folder recount
// asks for it.
void BM_SmartFolderUnreadCount(benchmark::State& state) {
    auto ctx = fixture->controller->processingContext();
    std::int64_t n = 0;
    for (auto _ : state) {
        ctx->performAndWait([&] {
            auto smart = ctx->insertNew<SmartFolderMO>();
            smart->setValue("predicate", std::string("title CONTAINS[cd] \"apple\""));
            n = ArticlesStore::shared().unreadCount(smart->expandedPredicate(*ctx), *ctx);
            ctx->rollback();
        });
    }
    state.counters["matches"] = static_cast<double>(n);
}

// The first 40 articles of Unread, newest first, as objects in a fresh context.
void BM_UnreadFirstPage(benchmark::State& state) {
    auto ctx = fixture->controller->newTaskContext("list");
    for (auto _ : state) {
        ctx->performAndWait([&] {
            auto request = ArticlesStore::shared().unreadArticlesRequest();
            request.fetchLimit = 40;
            auto page = ctx->fetch(request);
            benchmark::DoNotOptimize(page.data());
            ctx->reset();
        });
    }
}

// A list over all of Unread ready for its first screen: the ordered ids and the first
// window of row values.
void BM_UnreadListFirstScreen(benchmark::State& state) {
    auto ctx = fixture->controller->newTaskContext("list");
    std::size_t n = 0;
    for (auto _ : state) {
        ctx->performAndWait([&] {
            auto ids = ArticlesStore::shared().unreadIDs(*ctx);
            std::vector<ObjectID> window(ids.begin(), ids.begin() + std::min<std::ptrdiff_t>(40, std::ssize(ids)));
            auto rows = ArticlesStore::shared().rows(window, *ctx);
            n = ids.size();
            benchmark::DoNotOptimize(rows.data());
        });
    }
    state.counters["rows"] = static_cast<double>(n);
}

// 100,000 unread articles marked read in one set-based mark, merged into every context
// (the view context holds the Unread list's first page, as the article list would).
void BM_BatchMarkRead(benchmark::State& state) {
    auto background = fixture->controller->backgroundContext();
    auto view = fixture->controller->viewContext();
    std::vector<std::shared_ptr<Article>> shown;
    view->performAndWait([&] {
        auto request = ArticlesStore::shared().unreadArticlesRequest();
        request.fetchLimit = 40;
        shown = view->fetch(request);
        for (auto& a : shown) a->metadata();
    });
    auto mark = [&](bool read) {
        return background->performAndWait(
            [&] { return ArticlesStore::shared().mark(ArticleFlag::read, read, fixture->unreadIDs, *background); });
    };
    std::size_t changed = 0;
    for (auto _ : state) {
        changed = mark(true).changed.size();
        view->performAndWait([] {});  // the view context's merge has run
        state.PauseTiming();
        mark(false);
        view->performAndWait([] {});
        state.ResumeTiming();
    }
    state.counters["marked"] = static_cast<double>(changed);
}

// --- Change-set intake ---

ContentNodeInput contentNode(std::mt19937& rng, const char* kind, bool withRanges) {
    ContentNodeInput n;
    n.node = kind;
    n.content = words(rng, 25);
    if (withRanges)
        n.ranges = std::vector<ContentNodeInput::Range>{{"a", std::nullopt, "0,8", std::string("https://link.example/x")},
                                                         {"em", std::nullopt, "12,6", std::nullopt}};
    return n;
}

ArticleInput wireArticle(std::mt19937& rng, std::int64_t id) {
    ArticleInput a;
    a.identifier = std::to_string(id);
    a.feedID = static_cast<int>(rng() % kFeeds) + 1;
    a.title = "The " + words(rng, 5);
    a.url = "https://news.example/" + a.identifier;
    a.author = words(rng, 2);
    a.guid = "urn:" + a.identifier;
    a.summary = words(rng, 30);
    a.timestamp = Date{nowSeconds() - static_cast<double>(rng() % 1000)};
    ContentNodeInput image;
    image.node = "image";
    image.url = "https://img.example/" + a.identifier + ".jpg";
    image.size = "1200x800";
    image.alt = words(rng, 3);
    ContentNodeInput list;
    list.node = "ul";
    list.items = std::vector<ContentNodeInput>{contentNode(rng, "li", false), contentNode(rng, "li", false)};
    a.content = std::vector<ContentNodeInput>{contentNode(rng, "h2", false), contentNode(rng, "paragraph", true),
                                              contentNode(rng, "paragraph", false), image, list,
                                              contentNode(rng, "paragraph", true)};
    a.read = rng() % 2 == 0;
    return a;
}

std::int64_t nextID = 50'000'000;

// Pages of 40 articles with content trees, arg 0 pages per transaction, arg 1 whether half of
// each page updates stored articles.
void BM_Intake(benchmark::State& state) {
    auto ctx = fixture->controller->newTaskContext("sync");
    const int pages = static_cast<int>(state.range(0));
    const bool halfStored = state.range(1) != 0;
    std::mt19937 rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ArticleInput> batch;
        for (int i = 0; i < 40 * pages; ++i)
            batch.push_back(wireArticle(
                rng, halfStored && i % 2 ? 10'000'000 + 1 + static_cast<std::int64_t>(rng() % kArticles) : nextID++));
        state.ResumeTiming();
        ctx->performAndWait([&] { ArticlesStore::shared().upsert(batch, *ctx); });
    }
    state.SetItemsProcessed(state.iterations() * 40 * pages);
}

// The floor: the same intake of new articles with only the unique indexes (the others and
// the copy triggers dropped; runs last).
void BM_IntakeFloor(benchmark::State& state) {
    {
        Sql sql(fixture->path);
        sqlite3_stmt* s = sql.prepare(
            "SELECT name, type FROM sqlite_master WHERE (type = 'index' AND sql IS NOT NULL AND sql NOT LIKE "
            "'CREATE UNIQUE%') OR type = 'trigger'");
        std::vector<std::pair<std::string, std::string>> drops;
        while (sqlite3_step(s) == SQLITE_ROW)
            drops.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        sqlite3_finalize(s);
        for (auto& [name, type] : drops) sql.exec("DROP " + type + " \"" + name + "\"");
    }
    BM_Intake(state);
}

void registerAll() {
    auto ms = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    };
    ms(benchmark::RegisterBenchmark("Counters", BM_Counters));
    ms(benchmark::RegisterBenchmark("SmartFolderUnreadCount", BM_SmartFolderUnreadCount));
    ms(benchmark::RegisterBenchmark("UnreadFirstPage", BM_UnreadFirstPage));
    ms(benchmark::RegisterBenchmark("UnreadListFirstScreen", BM_UnreadListFirstScreen));
    ms(benchmark::RegisterBenchmark("BatchMarkRead100k", BM_BatchMarkRead)->Iterations(3));
    // args: pages per transaction, half of each page already stored
    ms(benchmark::RegisterBenchmark("Intake", BM_Intake)->Args({1, 0})->Args({5, 0})->Args({1, 1})->Args({5, 1})->Iterations(50));
    ms(benchmark::RegisterBenchmark("IntakeFloorUniqueIndexesOnly", BM_IntakeFloor)->Args({5, 0})->Iterations(50));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    int result = 0;
    // Benchmarks run off the main thread, which serves the view context as in the application.
    std::thread runner([&] {
        try {
            Fixture f;
            fixture = &f;
            generate(f);
            std::fprintf(stderr, "Generated %d articles in %.1f s (%s)\n", kArticles, f.generationSeconds, f.path.c_str());
            registerAll();
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            f.controller.reset();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_store: %s\n", e.what());
            result = 1;
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    return result;
}
