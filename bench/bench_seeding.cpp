// Seeding the search index from the generated store (1,000,000 articles) as a first launch
// does, then what a second launch queues (nothing, once the first finished).
//
// Run: bench_seeding   (a Release build)

#include "bench/GeneratedStore.h"

#include "app/tasks/SpotlightTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/SearchIndex.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace mornex;
using namespace mornex_bench;

namespace {

Fixture* fixture = nullptr;
std::shared_ptr<VIZidivuviv::OperationsManager> manager;
std::shared_ptr<SpotlightTask> task;
std::shared_ptr<SearchIndex> gIndex;

// A launch: the seeding as registration starts it, then the task's run, which the manager's
// clock would start 2 s later. Answers whether anything was queued.
bool launch() {
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { seedSearchIndex(task); });
    // The queueing happens off the main thread; a queued seeding wakes the task.
    const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (VIZidivuviv::isDistantFuture(task->nextWakeup()) && task->queuedArticleCount() == 0 &&
           std::chrono::steady_clock::now() < give)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !VIZidivuviv::isDistantFuture(task->nextWakeup()) || task->queuedArticleCount() > 0;
}

void BM_FirstLaunchSeeding(benchmark::State& state) {
    bool queued = false;
    for (auto _ : state) {
        queued = launch();
        task->runAsync();
    }
    state.counters["queued"] = queued ? 1 : 0;
    state.counters["indexed"] = static_cast<double>(gIndex->count(SpotlightTask::ARTICLES_DOMAIN));
}

void BM_SecondLaunch(benchmark::State& state) {
    bool queued = false;
    for (auto _ : state) {
        task->setNextWakeup(VIZidivuviv::distantFuture());
        queued = launch();
        if (queued) task->runAsync();
    }
    state.counters["queued"] = queued ? 1 : 0;
    state.counters["indexed"] = static_cast<double>(gIndex->count(SpotlightTask::ARTICLES_DOMAIN));
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_seeding", [] {
        QTemporaryDir home;
        qputenv("MORNEX_HOME", home.path().toUtf8());
        Fixture f;
        fixture = &f;
        generate(f);
        Plinth::PersistenceController::setShared(f.controller);
        gIndex = std::make_shared<SearchIndex>((home.path() + "/index.sqlite").toStdString());
        SpotlightTask::setSearchIndex(gIndex);
        // A clock that never moves: the task runs only when the benchmark runs it.
        manager = std::make_shared<VIZidivuviv::OperationsManager>(std::make_shared<VIZidivuviv::ManualClock>());
        VIZidivuviv::OperationsManager::setShared(manager);
        manager->setTaskContextFactory([c = f.controller](const std::string& name) { return c->newTaskContext(name); });
        task = std::make_shared<SpotlightTask>();
        // The work itself, in one run: the app spreads it over slices with rests between.
        task->setSeedPace({std::chrono::steady_clock::duration::max(), 0});
        manager->add(task);
        benchmark::RegisterBenchmark("FirstLaunchSeeding", BM_FirstLaunchSeeding)
            ->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
        benchmark::RegisterBenchmark("SecondLaunch", BM_SecondLaunch)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        task.reset();
        SpotlightTask::setSearchIndex(nullptr);
        Plinth::PersistenceController::setShared(nullptr);
    });
}
