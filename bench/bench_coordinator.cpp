// Coordinator benchmarks over the generated store (1,000,000 articles, 2,000 feeds) with 20
// smart folders: the full recount through the coordinator's own path, and marking 1,000
// articles read from the call to the published counters. Each also reports the longest
// stretch the main thread's event loop was held meanwhile ("mainStall_ms") and the most
// processor time the main thread spent within one such stretch ("mainBusy_ms"; on a busy
// machine a stall is mostly waiting for a core).
//
// Run: bench_coordinator [--benchmark_filter=...]   (a Release build)

#include "bench/GeneratedStore.h"
#include "bench/MainThreadSupport.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ReadQueue.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/system/Keychain.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace mornex;
using namespace mornex_bench;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

Fixture* fixture = nullptr;
std::shared_ptr<MacCoordinator> coordinator;

void BM_FullRecount(benchmark::State& state) {
    StallMeter meter;
    double worstStall = 0, worstBusy = 0;
    std::atomic<int> finished{0};
    auto connection = runOnMainQueueWithoutDeadlocking([&] {
        return QObject::connect(coordinator.get(), &BaseCoordinator::totalTodayChanged, [&](std::uint64_t) { ++finished; });
    });
    for (auto _ : state) {
        meter.reset();
        const int before = finished;
        runOnMainQueueWithoutDeadlocking([] { coordinator->_updateCounters(); });
        waitFor([&] { return finished > before; });
        // Published once every folder has its sum again (they are done a slice per turn).
        waitFor([] {
            return runOnMainQueueWithoutDeadlocking([] {
                const auto& folders = coordinator->folders();
                return std::none_of(folders.begin(), folders.end(), [](const auto& f) { return f->updatingCounters(); });
            });
        });
        worstStall = std::max(worstStall, meter.longestMs());
        worstBusy = std::max(worstBusy, meter.longestBusyMs());
    }
    QObject::disconnect(connection);
    state.counters["mainStall_ms"] = worstStall;
    state.counters["mainBusy_ms"] = worstBusy;
    state.counters["totalUnread"] = static_cast<double>(coordinator->totalUnread());
}

void BM_Mark1000Read(benchmark::State& state) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 1000 && i < fixture->unreadIDs.size(); ++i)
        ids.push_back(std::to_string(10'000'000 + fixture->unreadIDs[i * 50 % fixture->unreadIDs.size()].rowID()));
    StallMeter meter;
    double worstStall = 0, worstBusy = 0;
    auto markAndWait = [&](bool read) {
        std::atomic<bool> done{false};
        runOnMainQueueWithoutDeadlocking([&] { coordinator->userMarkedArticles(ids, read, [&](bool, std::exception_ptr) { done = true; }); });
        waitFor([&] { return done.load(); });
    };
    for (auto _ : state) {
        meter.reset();
        markAndWait(true);
        worstStall = std::max(worstStall, meter.longestMs());
        worstBusy = std::max(worstBusy, meter.longestBusyMs());
        state.PauseTiming();
        markAndWait(false);
        state.ResumeTiming();
    }
    state.counters["mainStall_ms"] = worstStall;
    state.counters["mainBusy_ms"] = worstBusy;
}

// The recount's pass over every unread article on one thread: its processor time, steadier
// on a busy machine than the recount's time over several threads.
void BM_RecountPassOneThread(benchmark::State& state) {
    auto ctx = fixture->controller->temporaryContext("tally", false);
    ctx->performAndWait([&] {
        std::vector<Plinth::Predicate> predicates;
        Plinth::FetchRequest<Plinth::SmartFolderMO> all;
        for (auto& f : ctx->fetch(all)) predicates.push_back(f->expandedPredicate(*ctx));
        auto span = *Plinth::ArticlesStore::shared().unreadRowSpan(*ctx);
        for (auto _ : state) benchmark::DoNotOptimize(Plinth::ArticlesStore::shared().tallyUnread(predicates, span.first, span.second, *ctx));
    });
}

void addSmartFolders() {
    auto ctx = fixture->controller->processingContext();
    ctx->performAndWait([&] {
        const char* titles[] = {"apple", "climate", "security", "music", "river"};
        for (int i = 0; i < 20; ++i) {
            auto folder = ctx->insertNew<Plinth::SmartFolderMO>();
            folder->setID(static_cast<std::uint64_t>(i + 1));
            folder->setTitle("Smart " + std::to_string(i));
            // A few searches over titles, the rest over feeds and folders, as people make them.
            std::string predicate = i < 5 ? std::string("title CONTAINS[cd] \"") + titles[i] + "\""
                                   : i < 12 ? "folderID == \"" + std::to_string(i) + "\""
                                            : "feedID IN {" + std::to_string(i * 7) + ", " + std::to_string(i * 11) + "}";
            folder->setValue("predicate", predicate);
        }
        ctx->save();
    });
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_coordinator", [] {
        Fixture f;
        fixture = &f;
        generate(f);
        std::fprintf(stderr, "Generated %d articles in %.1f s\n", kArticles, f.generationSeconds);
        Plinth::PersistenceController::setShared(f.controller);
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        addSmartFolders();
        VIZidivuviv::OperationsManager::shared().add(std::make_shared<DiscardingReadTask>());
        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        auto split = std::make_shared<SplitVC>();
        coordinator = runOnMainQueueWithoutDeadlocking([&] {
            auto c = MacCoordinator::create();
            c->start(split);
            return c;
        });
        waitFor([] {
            return runOnMainQueueWithoutDeadlocking([] {
                return coordinator->feeds().size() == kFeeds && coordinator->smartFolders().size() == 20 &&
                       coordinator->totalUnread() > 0;
            });
        });
        auto ms = [](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        };
        ms(benchmark::RegisterBenchmark("FullRecount", BM_FullRecount)->Iterations(3));
        benchmark::RegisterBenchmark("RecountPassOneThread", BM_RecountPassOneThread)->Unit(benchmark::kMillisecond);
        ms(benchmark::RegisterBenchmark("Mark1000Read", BM_Mark1000Read)->Iterations(5));
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        runOnMainQueueWithoutDeadlocking([] { coordinator.reset(); });
        AppDelegate::setShared(nullptr);
        f.controller.reset();
        Plinth::PersistenceController::setShared(nullptr);
    });
}
