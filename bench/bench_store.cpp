// Store benchmarks over a generated store of 1,000,000 articles in 2,000 feeds and 100
// folders (10% unread, 1% bookmarked). The store is made once per run in a private
// temporary folder with plain prepared inserts, then the data model's own paths are timed.
//
// Run: bench_store [--benchmark_filter=...]   (a Release build; generation takes a few seconds)

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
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
    std::vector<ObjectID> unreadMetaIDs;  // the 100,000 unread articles' metadata
    double generationSeconds = 0;
};

Fixture* fixture = nullptr;

void generate(Fixture& f) {
    auto start = std::chrono::steady_clock::now();
    // MORNEX_BENCH_KEEP=1 leaves the store behind for a look with the sqlite3 shell.
    if (const char* keep = std::getenv("MORNEX_BENCH_KEEP"); keep && *keep == '1') f.dir.setAutoRemove(false);
    f.path = (f.dir.path() + "/Mornex.sqlite").toStdString();
    // Opening once creates the schema through the model's migration steps.
    { PersistenceController schema(mornexModel(), std::filesystem::path(f.path)); }

    Sql sql(f.path);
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
        "INSERT INTO Article(Z_PK, identifier, feedID, title, url, author, guid, summary, timestamp, isRead, "
        "isBookmarked, isFiltered) VALUES(?,?,?,?,?,?,?,?,?,?,?,0)");
    sqlite3_stmt* meta = sql.prepare(
        "INSERT INTO ArticleLocalMeta(Z_PK, articleID, isRead, isBookmarked, article) VALUES(?,?,?,?,?)");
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
        sqlite3_bind_int(article, 1, i);
        bindText(article, 2, id);
        sqlite3_bind_int(article, 3, static_cast<int>(rng() % kFeeds) + 1);
        bindText(article, 4, title);
        bindText(article, 5, "https://news.example/" + id);
        bindText(article, 6, words(rng, 2));
        bindText(article, 7, "urn:" + id);
        bindText(article, 8, "A look at " + words(rng, 12) + ". " + words(rng, 14) + ".");
        // Spread over half a year, newest first by id.
        sqlite3_bind_double(article, 9, now - (kArticles - i) * (180 * kDay / kArticles));
        sqlite3_bind_int(article, 10, unread ? 0 : 1);
        sqlite3_bind_int(article, 11, bookmarked ? 1 : 0);
        Sql::step(article);
        sqlite3_bind_int(meta, 1, i);
        bindText(meta, 2, id);
        sqlite3_bind_int(meta, 3, unread ? 0 : 1);
        sqlite3_bind_int(meta, 4, bookmarked ? 1 : 0);
        sqlite3_bind_int(meta, 5, i);
        Sql::step(meta);
        if (unread) f.unreadMetaIDs.emplace_back(&mornexModel()->entityNamed("ArticleLocalMeta"), i, false);
    }
    sqlite3_finalize(article);
    sqlite3_finalize(meta);
    for (const auto& s : rebuild) sql.exec(s);
    sql.exec("COMMIT");
    sql.exec("ANALYZE");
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

// The same numbers through generic fetch requests (dictionaries of feedID and timestamp).
void BM_CountersViaFetchRequests(benchmark::State& state) {
    auto ctx = fixture->controller->processingContext();
    for (auto _ : state) {
        ctx->performAndWait([&] {
            auto request = ArticlesStore::shared().unreadArticlesRequest();
            request.sortDescriptors.clear();
            request.resultType = FetchResultType::dictionary;
            request.propertiesToFetch = {"feedID", "timestamp"};
            auto rows = ctx->fetchDictionaries(request);
            std::int64_t bookmarks = ctx->count(ArticlesStore::shared().bookmarkedArticlesRequest());
            benchmark::DoNotOptimize(rows.size() + static_cast<std::size_t>(bookmarks));
        });
    }
}

// One smart folder's unread count, `title CONTAINS[cd] "apple"`; arg 0 ANDs the article's
// read flag, arg 1 the metadata key path "metadata.isRead" as the smart-folder recount writes it.
void BM_SmartFolderUnreadCount(benchmark::State& state) {
    auto ctx = fixture->controller->processingContext();
    std::int64_t n = 0;
    for (auto _ : state) {
        ctx->performAndWait([&] {
            auto smart = ctx->insertNew<SmartFolderMO>();
            smart->setValue("predicate", std::string("title CONTAINS[cd] \"apple\""));
            FetchRequest<Article> request;
            request.predicate = Predicate::andPredicate(
                {smart->expandedPredicate(*ctx),
                 state.range(0) == 0 ? Predicate::parse("isRead == NO AND isFiltered == NO")
                                     : Predicate::parse("metadata.isRead == NO")});
            n = ctx->count(request);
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

// 100,000 articles marked read in one batch update, merged into the view context.
void BM_BatchMarkRead(benchmark::State& state) {
    auto background = fixture->controller->backgroundContext();
    auto view = fixture->controller->viewContext();
    // The view context holds the Unread list's first page, as the article list would.
    view->performAndWait([&] {
        auto request = ArticlesStore::shared().unreadArticlesRequest();
        request.fetchLimit = 40;
        for (auto& a : view->fetch(request)) a->metadata();
    });
    auto mark = [&](bool read) {
        BatchUpdateRequest update(ArticleLocalMeta::entityName());
        update.objectIDs = fixture->unreadMetaIDs;
        update.propertiesToUpdate = {{"isRead", Value(read)}};
        update.resultType = BatchUpdateRequest::ResultType::updatedObjectIDs;
        return background->performAndWait([&] { return background->execute(update); });
    };
    double statementSeconds = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        BatchResult result = mark(true);
        statementSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ChangeNotification note;
        note.updated = std::move(result.objectIDs);
        ManagedObjectContext::mergeChanges(note, {view});
        view->performAndWait([] {});  // the merge has run on the main thread
        state.PauseTiming();
        mark(false);
        state.ResumeTiming();
    }
    state.counters["marked"] = static_cast<double>(fixture->unreadMetaIDs.size());
    // The share of the batch statement itself (the rest is the merge).
    state.counters["statement_ms"] = statementSeconds * 1000 / static_cast<double>(state.iterations());
}

// --- Change-set intake ---

json contentNode(std::mt19937& rng, const char* node, bool withRanges) {
    json n = {{"node", node}, {"content", words(rng, 25)}};
    if (withRanges)
        n["ranges"] = json::array({{{"element", "a"}, {"range", "0,8"}, {"url", "https://link.example/x"}},
                                   {{"element", "em"}, {"range", "12,6"}}});
    return n;
}

json wireArticle(std::mt19937& rng, std::int64_t id) {
    json content = json::array(
        {contentNode(rng, "h2", false), contentNode(rng, "paragraph", true), contentNode(rng, "paragraph", false),
         {{"node", "image"}, {"url", "https://img.example/" + std::to_string(id) + ".jpg"}, {"size", "1200x800"},
          {"alt", words(rng, 3)}},
         {{"node", "ul"}, {"items", json::array({contentNode(rng, "li", false), contentNode(rng, "li", false)})}},
         contentNode(rng, "paragraph", true)});
    return {{"id", id},
            {"title", "The " + words(rng, 5)},
            {"url", "https://news.example/" + std::to_string(id)},
            {"content", content},
            {"author", words(rng, 2)},
            {"guid", "urn:" + std::to_string(id)},
            {"summary", words(rng, 30)},
            {"feedID", static_cast<int>(rng() % kFeeds) + 1},
            {"fulltext", false},
            {"modified", "2026-01-02T03:04:05Z"},
            {"enclosures", json::array()},
            {"read", rng() % 2 == 0},
            {"bookmarked", false}};
}

// Pages of 40 articles with content trees through the makers, half of them already stored.
std::int64_t nextID = 50'000'000;
void BM_UpsertPages(benchmark::State& state) {
    auto ctx = fixture->controller->newTaskContext("sync");
    ctx->setMergePolicy(MergePolicy::overwrite);
    std::mt19937 rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        json page = json::array();
        for (int i = 0; i < 40; ++i)
            page.push_back(wireArticle(rng, i % 2 ? nextID++ : 10'000'000 + 1 + static_cast<std::int64_t>(rng() % kArticles)));
        state.ResumeTiming();
        ctx->performAndWait([&] {
            for (const auto& a : page) Article::from(a, *ctx);
            ctx->save();
            ctx->reset();
        });
    }
    state.SetItemsProcessed(state.iterations() * 40);
}

// The same rows written with plain prepared inserts in one transaction per page.
void insertNodeRaw(Sql& sql, sqlite3_stmt* node, sqlite3_stmt* range, sqlite3_stmt* size, const json& n,
                   sqlite3_int64 parent, int position, const std::string* articleID) {
    sqlite3_reset(node);
    sqlite3_clear_bindings(node);
    if (articleID) bindText(node, 1, *articleID);
    bindText(node, 2, n.value("node", "container"));
    if (n.contains("content")) bindText(node, 3, n["content"].get<std::string>());
    if (n.contains("url")) bindText(node, 4, n["url"].get<std::string>());
    if (n.contains("alt")) bindText(node, 5, n["alt"].get<std::string>());
    sqlite3_bind_int(node, 6, position);
    if (parent) sqlite3_bind_int64(node, 7, parent);
    Sql::step(node);
    sqlite3_int64 self = sqlite3_last_insert_rowid(sql.db);
    if (n.contains("ranges"))
        for (const auto& r : n["ranges"]) {
            bindText(range, 1, r["range"].get<std::string>());
            bindText(range, 2, r["element"].get<std::string>());
            sqlite3_bind_int64(range, 3, self);
            Sql::step(range);
        }
    if (n.contains("size")) {
        sqlite3_bind_double(size, 1, 1200);
        sqlite3_bind_double(size, 2, 800);
        sqlite3_bind_int64(size, 3, self);
        Sql::step(size);
    }
    int k = 0;
    if (n.contains("items"))
        for (const auto& c : n["items"]) insertNodeRaw(sql, node, range, size, c, self, k++, nullptr);
}

void BM_RawInsertPages(benchmark::State& state) {
    Sql sql(fixture->path);
    sqlite3_stmt* article = sql.prepare(
        "INSERT INTO Article(identifier, feedID, title, url, author, guid, summary, timestamp) VALUES(?,?,?,?,?,?,?,?) "
        "ON CONFLICT(identifier) DO UPDATE SET feedID=excluded.feedID, title=excluded.title, url=excluded.url, "
        "author=excluded.author, guid=excluded.guid, summary=excluded.summary, timestamp=excluded.timestamp "
        "RETURNING Z_PK");
    sqlite3_stmt* meta = sql.prepare(
        "INSERT INTO ArticleLocalMeta(articleID, isRead, isBookmarked, article) VALUES(?,?,0,?) "
        "ON CONFLICT(articleID) DO UPDATE SET isRead=excluded.isRead, article=excluded.article");
    sqlite3_stmt* node = sql.prepare(
        "INSERT INTO ArticleContent(articleID, type, content, url, alt, position, parentItem) VALUES(?,?,?,?,?,?,?)");
    sqlite3_stmt* range = sql.prepare("INSERT INTO ArticleContentRange(rangeValue, element, content) VALUES(?,?,?)");
    sqlite3_stmt* size = sql.prepare("INSERT INTO ArticleContentSize(width, height, content) VALUES(?,?,?)");
    std::mt19937 rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        json page = json::array();
        for (int i = 0; i < 40; ++i)
            page.push_back(wireArticle(rng, i % 2 ? nextID++ : 10'000'000 + 1 + static_cast<std::int64_t>(rng() % kArticles)));
        state.ResumeTiming();
        sql.exec("BEGIN");
        for (const auto& a : page) {
            std::string id = std::to_string(a["id"].get<std::int64_t>());
            bindText(article, 1, id);
            sqlite3_bind_int64(article, 2, a["feedID"].get<std::int64_t>());
            bindText(article, 3, a["title"].get<std::string>());
            bindText(article, 4, a["url"].get<std::string>());
            bindText(article, 5, a["author"].get<std::string>());
            bindText(article, 6, a["guid"].get<std::string>());
            bindText(article, 7, a["summary"].get<std::string>());
            sqlite3_bind_double(article, 8, 1767323045);
            if (sqlite3_step(article) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(sql.db));
            sqlite3_int64 pk = sqlite3_column_int64(article, 0);
            sqlite3_reset(article);
            bindText(meta, 1, id);
            sqlite3_bind_int(meta, 2, a["read"].get<bool>() ? 1 : 0);
            sqlite3_bind_int64(meta, 3, pk);
            Sql::step(meta);
            json root = {{"node", "container"}, {"items", a["content"]}};
            insertNodeRaw(sql, node, range, size, root, 0, 0, &id);
        }
        sql.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * 40);
    for (auto* s : {article, meta, node, range, size}) sqlite3_finalize(s);
}

void registerAll() {
    auto ms = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    };
    ms(benchmark::RegisterBenchmark("Counters", BM_Counters));
    ms(benchmark::RegisterBenchmark("CountersViaFetchRequests", BM_CountersViaFetchRequests));
    ms(benchmark::RegisterBenchmark("SmartFolderUnreadCount", BM_SmartFolderUnreadCount)->Arg(0)->Arg(1));
    ms(benchmark::RegisterBenchmark("UnreadFirstPage", BM_UnreadFirstPage));
    ms(benchmark::RegisterBenchmark("BatchMarkRead100k", BM_BatchMarkRead)->Iterations(3));
    ms(benchmark::RegisterBenchmark("UpsertPagesOf40", BM_UpsertPages)->Iterations(100));
    ms(benchmark::RegisterBenchmark("RawInsertPagesOf40", BM_RawInsertPages)->Iterations(100));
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
