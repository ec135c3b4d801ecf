// First sync of 20,000 articles (500 pages of 40, each with a content tree) from the local
// sync service over loopback into the generated store of 1,000,000 articles, through the sync
// task's whole run. Reports articles per second end to end and the share of the time spent
// storing the pages ("storeShare"), the CPU time of the whole process per run
// ("process_cpu_s": client, local service and store together) and the store's thread's CPU
// time on the pages per run ("store_cpu_s": the part of the work that is done one page after
// another, and the least disturbed by other load on the machine).
//
// Run: bench_sync [--benchmark_filter=...]   (a Release build)

#include "bench/GeneratedStore.h"
#include "bench/SyncArticles.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/tasks/SyncTask.h"
#include "platform/Plinth/model/SyncStore.h"
#include "platform/system/Keychain.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "tests/support/LocalSyncService.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace mornex;
using namespace mornex_bench;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;
using nlohmann::json;

namespace {

constexpr int kSyncArticles = 20'000;

Fixture* fixture = nullptr;
test::LocalSyncService* service = nullptr;
std::shared_ptr<SyncTask> task;
int generation = 0;

// New articles on the service and a store that has never synced: every run is a first sync.
void prepare() {
    ++generation;
    service->withState([](test::ServiceState& s) {
        s.articles.clear();
        s.articleChanged.clear();
        s.changeTokens.clear();
        for (int k = 0; k < kSyncArticles; ++k) {
            const int id = 50'000'000 + generation * kSyncArticles + k;
            s.articles.push_back(syncArticle(id, k, kFeeds));
            s.touchArticle(id);
        }
    });
    auto ctx = fixture->controller->processingContext();
    ctx->performAndWait([&] {
        Plinth::SyncStore::shared().removeAll(*ctx);
    });
}

// CPU time of the whole process: the run happens on the task's thread and the service's, not
// on the benchmark's, whose own CPU time says nothing here.
double processCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_FirstSync(benchmark::State& state) {
    double storeSeconds = 0, storeCPUSeconds = 0, totalSeconds = 0, cpuSeconds = 0;
    std::uint64_t articles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = processCPUSeconds();
        task->executor().run([] { task->run(); });
        cpuSeconds += processCPUSeconds() - cpuStarted;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto stats = task->lastRunStats();
        if (stats.articles != static_cast<std::uint64_t>(kSyncArticles))
            throw std::runtime_error("the sync stored " + std::to_string(stats.articles) + " articles");
        storeSeconds += stats.storeSeconds;
        storeCPUSeconds += stats.storeCPUSeconds;
        totalSeconds += seconds;
        articles += stats.articles;
    }
    state.counters["articles_per_s"] = static_cast<double>(articles) / totalSeconds;
    state.counters["storeShare"] = storeSeconds / totalSeconds;
    state.counters["process_cpu_s"] = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["store_cpu_s"] = storeCPUSeconds / static_cast<double>(state.iterations());
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_sync", [] {
        Fixture f;
        fixture = &f;
        generate(f);
        std::fprintf(stderr, "Generated %d articles in %.1f s\n", kArticles, f.generationSeconds);
        Plinth::PersistenceController::setShared(f.controller);
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());

        test::LocalSyncService local;
        service = &local;
        local.withState([](test::ServiceState& s) {
            s.users.push_back({{"id", 7}, {"uuid", "bench-uuid"}, {"status", 1}});
            for (int i = 1; i <= kFolders; ++i) {
                json ids = json::array();
                for (int k = 0; k < kFeeds / kFolders; ++k) ids.push_back((i - 1) * (kFeeds / kFolders) + k + 1);
                s.folders.push_back({{"id", i}, {"title", "Folder " + std::to_string(i)}, {"feedIDs", ids}});
            }
            for (int i = 1; i <= kFeeds; ++i)
                s.feeds.push_back({{"id", i}, {"title", "Feed " + std::to_string(i)},
                                   {"url", "https://feeds.example/" + std::to_string(i) + ".xml"}, {"status", true}});
        });
        local.start();
        setenv("MORNEX_SERVICE_URL", local.baseURL().c_str(), 1);
        FeedsManager::replaceShared(FeedsManager::create());
        FeedsManager::shared().setUserID(7);
        FeedsManager::shared().setUserUUID(std::string("bench-uuid"));

        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        auto coordinator = runOnMainQueueWithoutDeadlocking([] { return MacCoordinator::create(); });
        auto store = f.controller;
        VIZidivuviv::OperationsManager::shared().setTaskContextFactory(
            [store](const std::string& name) -> std::shared_ptr<VIZidivuviv::TaskContext> { return store->newTaskContext(name); });
        task = std::make_shared<SyncTask>(coordinator);
        task->setNextWakeup(VIZidivuviv::distantFuture());
        VIZidivuviv::OperationsManager::shared().add(task);

        benchmark::RegisterBenchmark("FirstSync20000", BM_FirstSync)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        task.reset();
        runOnMainQueueWithoutDeadlocking([&] { coordinator.reset(); });
        AppDelegate::setShared(nullptr);
        local.stop();
        f.controller.reset();
        Plinth::PersistenceController::setShared(nullptr);
    });
}
