// Store benchmarks over a generated store of 1,000,000 articles in 2,000 feeds and 100
// folders (10% unread spread evenly, 1% bookmarked). The store is generated with plain
// prepared inserts, kept in the user's cache folder for later runs (per schema version and
// size) and copied into a private temporary folder for each run; then the data model's own
// paths are timed.
//
// Run: bench_store [--benchmark_filter=...]   (a Release build; the first generation takes ~30 s)

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "bench/BenchMain.h"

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

#include "bench/GeneratedStore.h"

using namespace mornex_bench;

namespace {

Fixture* fixture = nullptr;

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

// The ordered ids of a list sorted over all its articles, newest first, as the article list
// reads them: arg 0 one feed's (~500), 1 a folder's of 20 feeds (~10,000), 2 Today's.
void BM_AllArticlesListIDs(benchmark::State& state) {
    auto ctx = fixture->controller->newTaskContext("list");
    std::size_t n = 0;
    for (auto _ : state) {
        ctx->performAndWait([&] {
            const auto& store = ArticlesStore::shared();
            auto request = state.range(0) == 0   ? store.articlesRequest(7)
                           : state.range(0) == 1 ? store.folderArticlesRequest(3, *ctx)
                                                 : store.todayArticlesRequest();
            n = ctx->fetchObjectIDs(request).size();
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

// Each generated article's feed and time, by row id.
const std::vector<std::pair<int, double>>& storedPlaces() {
    static const std::vector<std::pair<int, double>> places = [] {
        std::vector<std::pair<int, double>> out(kArticles + 1);
        Sql sql(fixture->path);
        sqlite3_stmt* s = sql.prepare("SELECT Z_PK, feedID, timestamp FROM Article WHERE Z_PK <= ?");
        sqlite3_bind_int(s, 1, kArticles);
        while (sqlite3_step(s) == SQLITE_ROW)
            out[static_cast<std::size_t>(sqlite3_column_int(s, 0))] = {sqlite3_column_int(s, 1), sqlite3_column_double(s, 2)};
        sqlite3_finalize(s);
        return out;
    }();
    return places;
}

// Pages of 40 articles with content trees, arg 0 pages per transaction, arg 1 whether half of
// each page updates stored articles, arg 2 whether the trees come encoded, as the sync's page
// reader hands them over (it encodes while the page before is stored), or are encoded on the
// store's thread. A stored article comes back in its own feed with its own time, as the
// service sends it again; its title, text and read state are new (every repetition draws
// other texts). Each iteration stores 10 transactions one after another on the store's
// thread, as the sync queues its pages there; the hand-over to that thread is paid once per
// iteration. "page" reports the time per page of 40.
void BM_Intake(benchmark::State& state) {
    constexpr int kTransactions = 10;
    auto ctx = fixture->controller->newTaskContext("sync");
    const int pages = static_cast<int>(state.range(0));
    const bool halfStored = state.range(1) != 0;
    const bool encoded = state.range(2) != 0;
    const auto& places = storedPlaces();
    // Each run starts with the log copied back: what earlier benchmarks wrote is not timed here.
    StoreCoordinator::waitForBackgroundCheckpoints();
    static unsigned repetition = 0;
    std::mt19937 rng(7 + repetition++);
    std::vector<std::vector<ArticleInput>> batches(kTransactions);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& batch : batches) {
            batch.clear();  // the last pages are freed outside the timing
            for (int i = 0; i < 40 * pages; ++i) {
                if (halfStored && i % 2) {
                    const auto row = 1 + static_cast<std::size_t>(rng() % kArticles);
                    batch.push_back(wireArticle(rng, 10'000'000 + static_cast<std::int64_t>(row)));
                    batch.back().feedID = places[row].first;
                    batch.back().timestamp = Date{places[row].second};
                } else {
                    batch.push_back(wireArticle(rng, nextID++));
                }
            }
            if (encoded) encodeContent(batch);
        }
        state.ResumeTiming();
        ctx->performAndWait([&] {
            for (const auto& batch : batches) ArticlesStore::shared().upsert(batch, *ctx);
        });
    }
    state.SetItemsProcessed(state.iterations() * kTransactions * 40 * pages);
    state.counters["page"] = benchmark::Counter(kTransactions * pages, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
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
        // The work runs on the contexts' threads: CPU time is the whole process's.
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
    };
    ms(benchmark::RegisterBenchmark("Counters", BM_Counters));
    ms(benchmark::RegisterBenchmark("SmartFolderUnreadCount", BM_SmartFolderUnreadCount));
    ms(benchmark::RegisterBenchmark("UnreadFirstPage", BM_UnreadFirstPage));
    ms(benchmark::RegisterBenchmark("UnreadListFirstScreen", BM_UnreadListFirstScreen));
    ms(benchmark::RegisterBenchmark("AllArticlesListIDs", BM_AllArticlesListIDs)->Arg(0)->Arg(1)->Arg(2));
    ms(benchmark::RegisterBenchmark("BatchMarkRead100k", BM_BatchMarkRead)->Iterations(3));
    // args: pages per transaction, half of each page already stored, trees encoded by the reader
    ms(benchmark::RegisterBenchmark("Intake", BM_Intake)
           ->ArgNames({"pages", "half", "encoded"})
           ->Args({1, 0, 1})->Args({5, 0, 1})->Args({1, 1, 1})->Args({5, 1, 1})
           ->Args({1, 0, 0})->Args({1, 1, 0})
           ->Iterations(10));
    ms(benchmark::RegisterBenchmark("IntakeFloorUniqueIndexesOnly", BM_IntakeFloor)->Args({5, 0, 1})->Iterations(10));
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_store", [] {
        Fixture f;
        fixture = &f;
        generate(f);
        std::fprintf(stderr, "Generated %d articles in %.1f s (%s)\n", kArticles, f.generationSeconds, f.path.c_str());
        registerAll();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        f.controller.reset();
    });
}
