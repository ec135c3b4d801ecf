// The search index at the size of a large account: indexing throughput over 1,000,000
// articles submitted in chunks of 100, and a four-letter search to the first 40 hits.

#include "platform/system/SearchIndex.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace mornex;

namespace {

constexpr int kArticles = 1'000'000;
// Must divide kArticles evenly: 1,000,000 / 100 gives 10,000 full chunks. The indexing loop
// submits only full chunks, so a remainder would never reach the index.
constexpr int kChunk = 100;

const char* const kWords[] = {
    "market", "reading", "garden", "science", "weather", "travel", "history", "engine", "planet",
    "kitchen", "music", "football", "economy", "election", "review", "startup", "museum", "ocean",
    "village", "library", "theatre", "desert", "mountain", "railway", "harbour", "software",
    "hardware", "medicine", "festival", "painting", "winter", "summer", "quantum", "battery",
    "climate", "podcast", "interview", "recipe", "coffee", "bicycle", "airport", "camera",
};

// About one word in five gets a number from 0 to 999 glued on without a space, as in "garden417",
// which widens the vocabulary well beyond the word list while keeping each word's beginning
// searchable.
std::string sentence(std::mt19937& rng, int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        s += kWords[rng() % std::size(kWords)];
        if (rng() % 5 == 0) s += std::to_string(rng() % 1000);
    }
    return s;
}

// Identifiers, feeds and authors follow from i alone: i = 4321 gives "article:10004321",
// "feed:321" and "Author 4321". Over the full run each feed holds 500 articles and each author
// 200. The title must draw from rng before the text, or the same seed yields different articles.
SearchableItem makeArticle(std::mt19937& rng, int i) {
    SearchableItem item;
    item.uniqueIdentifier = "article:" + std::to_string(10'000'000 + i);
    item.domainIdentifier = "articles";
    auto& a = item.attributes;
    a.contentType = "public.url";
    a.identifier = item.uniqueIdentifier;
    a.title = sentence(rng, 7);
    a.textContent = sentence(rng, 30);
    a.creator = "Mornex";
    a.kind = "Article";
    a.contentCreationDate = 1.7e9 + i;
    a.containerIdentifier = "feed:" + std::to_string(i % 2000);
    a.containerTitle = a.containerDisplayName = "Feed " + std::to_string(i % 2000);
    a.keywords = std::vector<std::string>{"news"};
    a.organizations = std::vector<std::string>{"Author " + std::to_string(i % 5000)};
    return item;
}

// The process id keeps concurrent runs apart. Within one run every call gives the same path, and
// creating a directory that already exists does no harm, so main can call this again to find what
// to delete.
std::filesystem::path indexPath() {
    auto dir = std::filesystem::temp_directory_path() / ("mornex-bench-search-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / "index.sqlite";
}

// Filled by the indexing benchmark and left open for the searches, which dereference it unchecked.
std::unique_ptr<SearchIndex> gIndex;
double gIndexSeconds = 0;

void BM_IndexMillionArticles(benchmark::State& state) {
    for (auto _ : state) {
        auto path = indexPath();
        // The old index goes before its files are deleted. On a first run there is nothing to
        // remove, which std::filesystem::remove accepts without throwing.
        gIndex.reset();
        std::filesystem::remove(path);
        std::filesystem::remove(path.string() + "-wal");
        gIndex = std::make_unique<SearchIndex>(path);
        std::mt19937 rng(7);
        std::vector<SearchableItem> chunk;
        // Only the index's work is timed, not making up the articles.
        using Clock = std::chrono::steady_clock;
        Clock::duration spent{};
        // Adds up the batch's begin, its end and every chunk between them. The sum goes to
        // SetIterationTime, which UseManualTime relies on.
        auto timed = [&](auto&& fn) {
            auto start = Clock::now();
            fn();
            spent += Clock::now() - start;
        };
        timed([&] { gIndex->beginIndexBatch(); });
        for (int i = 0; i < kArticles; ++i) {
            chunk.push_back(makeArticle(rng, i));
            if (chunk.size() == kChunk) {
                timed([&] { gIndex->indexSearchableItems(chunk); });
                chunk.clear();
            }
        }
        timed([&] { gIndex->endIndexBatch("0"); });
        gIndexSeconds = std::chrono::duration<double>(spent).count();
        state.SetIterationTime(gIndexSeconds);
    }
    state.counters["articles_per_s"] = kArticles / gIndexSeconds;
}

void BM_FourLetterSearch(benchmark::State& state, const char* text) {
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = gIndex->search(text, 40).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Benchmarks run in registration order, so this one stays ahead of the searches that need its
    // index.
    benchmark::RegisterBenchmark("IndexMillionArticles", BM_IndexMillionArticles)
        ->Iterations(1)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kSecond);
    // "gard" and "quan" begin "garden" and "quantum", "zzzz" occurs in no generated word, and
    // "author 42" tries two terms found in the organizations field.
    for (const char* text : {"gard", "quan", "zzzz", "author 42"})
        benchmark::RegisterBenchmark(("FourLetterSearch/" + std::string(text)).c_str(), BM_FourLetterSearch, text)
            ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RunSpecifiedBenchmarks();
    auto path = indexPath();
    // Release the index before its directory is deleted, rather than at static destruction.
    gIndex.reset();
    std::filesystem::remove_all(path.parent_path());
    return 0;
}
