// Reading one change-set page for the store, as the sync's page fetcher does for every reply:
// 40 articles with content trees, in the text the local sync service writes. The time is per
// page; "per_article" is the CPU time per article.
//
// Run: taskset -c 0-1 bench_sync_page   (a Release build)

#include "bench/SyncArticles.h"

#include "app/tasks/SyncPageFetcher.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

using namespace mornex;
using nlohmann::json;

namespace {

constexpr int kPageArticles = 40;

// The page as the service sends it: each article's own text with the keys it lacks added at
// its end, then the read states, the token and the empty feeds delta.
std::string pageText() {
    std::string body = "{\"articles\":[";
    std::string reads = "{";
    for (int k = 0; k < kPageArticles; ++k) {
        const int id = 50'000'000 + k;
        if (k > 0) {
            body += ',';
            reads += ',';
        }
        const json article = mornex_bench::syncArticle(id, k, 40);
        std::string text = article.dump();
        text.insert(text.size() - 1, ",\"guid\":\"" + std::to_string(id) +
                                         "\",\"enclosures\":[],\"fulltext\":false,\"bookmarked\":false");
        body += text;
        reads += '"' + std::to_string(id) + "\":" + (article["read"].get<bool>() ? "true" : "false");
    }
    body += "],\"reads\":" + reads + "}";
    body += ",\"changeToken\":\"token-MTIzNDU2Nzg5\",\"changeTokenID\":\"MTIzNDU2Nzg5\",\"customFeeds\":[]";
    body += ",\"feeds\":{\"deleted\":[],\"moved\":[],\"new\":[]},\"pages\":500}";
    return body;
}

void BM_ReadSyncPage(benchmark::State& state) {
    const std::string text = pageText();
    for (auto _ : state) {
        FetchedSyncPage page = readSyncPage(1, text);
        if (page.inputs.size() != kPageArticles) throw std::runtime_error("the page lost articles");
        benchmark::DoNotOptimize(page);
    }
    state.counters["per_article"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPageArticles,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["page_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadSyncPage)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
