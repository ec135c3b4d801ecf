// Sidebar benchmarks over 2,000 feeds in 100 folders (1,900 in folders, 100 in none) and 20
// smart folders: building the tree from the coordinator's published lists, comparing a rebuilt
// tree with the one shown, and applying one recount's counters (every feed and folder announces
// a new count) to an outline that shows every row, without a model reset.
//
// Run: bench_sidebar   (a Release build; QT_QPA_PLATFORM=offscreen without a display)

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/sidebar/SidebarController.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/sidebar/SidebarTree.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Keychain.h"

#include <QApplication>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace mornex;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

constexpr int kFolders = 100;
constexpr int kFeedsPerFolder = 19;
constexpr int kLooseFeeds = 100;

std::shared_ptr<MacCoordinator> coordinator;
std::shared_ptr<SidebarController> sidebar;

void generate(Plinth::PersistenceController& store) {
    auto ctx = store.backgroundContext();
    ctx->performAndWait([&] {
        std::int64_t feedID = 1;
        auto feed = [&](const std::shared_ptr<Plinth::FolderMO>& folder) {
            auto f = Plinth::FeedMO::from({{"id", feedID}, {"title", "Feed " + std::to_string(feedID)},
                                           {"url", "https://feed" + std::to_string(feedID) + ".example/rss"}}, *ctx);
            ++feedID;
            if (folder) f->setFolder(folder);
        };
        for (int i = 0; i < kFolders; ++i) {
            std::vector<std::int64_t> ids;
            for (int j = 0; j < kFeedsPerFolder; ++j) ids.push_back(feedID + j);
            auto folder = Plinth::FolderMO::from({{"id", i + 1}, {"title", "Folder " + std::to_string(i + 1)}, {"feedIDs", ids}}, *ctx);
            for (int j = 0; j < kFeedsPerFolder; ++j) feed(folder);
        }
        for (int i = 0; i < kLooseFeeds; ++i) feed(nullptr);
        for (int i = 0; i < 20; ++i)
            Plinth::SmartFolderMO::from({{"id", i + 1}, {"title", "Smart " + std::to_string(i)}, {"predicate", "title CONTAINS 'x'"}}, *ctx);
        ctx->save();
    });
}

void BM_BuildTree(benchmark::State& state) {
    for (auto _ : state) {
        auto ms = runOnMainQueueWithoutDeadlocking([] {
            auto start = std::chrono::steady_clock::now();
            auto nodes = buildTree(*coordinator);
            benchmark::DoNotOptimize(nodes);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(ms);
    }
}

// A rebuild that changed nothing: a new tree compared with the one shown, whose picture
// addresses were already worked out by the comparison before. Timed: the comparison alone.
void BM_CompareEqualTrees(benchmark::State& state) {
    auto shown = runOnMainQueueWithoutDeadlocking([] { return buildTree(*coordinator); });
    runOnMainQueueWithoutDeadlocking([&] { benchmark::DoNotOptimize(sameNodes(shown, buildTree(*coordinator))); });
    for (auto _ : state) {
        auto seconds = runOnMainQueueWithoutDeadlocking([&] {
            auto rebuilt = buildTree(*coordinator);
            auto start = std::chrono::steady_clock::now();
            const bool same = sameNodes(rebuilt, shown);
            auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!same) std::abort();
            return elapsed;
        });
        state.SetIterationTime(seconds);
    }
}

// Every feed and folder takes a new count, as a recount hands them over. Timed: the feeds'
// announcements reaching the model and the model applying every changed count to the
// outline's rows (the folders' own sums read the store and are the coordinator's, untimed).
void BM_ApplyRecountCounters(benchmark::State& state) {
    std::uint64_t round = 0;
    int resets = 0;
    runOnMainQueueWithoutDeadlocking([&] {
        QObject::connect(sidebar->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    });
    for (auto _ : state) {
        ++round;
        auto seconds = runOnMainQueueWithoutDeadlocking([&] {
            for (const auto& folder : coordinator->folders()) folder->updateCounters();
            auto start = std::chrono::steady_clock::now();
            for (const auto& feed : coordinator->feeds()) feed->setUnread(round + static_cast<std::uint64_t>(feed->feedID()) % 7);
            sidebar->model()->applyPendingCounters();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
        // The outline repaints what it shows, outside the timing.
        runOnMainQueueWithoutDeadlocking([] { QCoreApplication::processEvents(); });
    }
    state.counters["modelResets"] = resets;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return runBenchmarksOffMainThread<QApplication>(argc, argv, "bench_sidebar", [] {
        auto store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), true);
        Plinth::PersistenceController::setShared(store);
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        generate(*store);
        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        coordinator = runOnMainQueueWithoutDeadlocking([] { return MacCoordinator::create(); });
        while (runOnMainQueueWithoutDeadlocking([] { return coordinator->feeds().size(); }) < kFolders * kFeedsPerFolder + kLooseFeeds)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        runOnMainQueueWithoutDeadlocking([] {
            sidebar = std::make_shared<SidebarController>(coordinator);
            auto* pane = sidebar->view();
            pane->resize(280, 900);
            pane->show();
            sidebar->reloadNodes();
            sidebar->outline()->expandAll();
        });
        auto ms = [](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
        };
        ms(benchmark::RegisterBenchmark("BuildTree", BM_BuildTree)->Iterations(20));
        ms(benchmark::RegisterBenchmark("CompareEqualTrees", BM_CompareEqualTrees)->Iterations(20));
        ms(benchmark::RegisterBenchmark("ApplyRecountCounters", BM_ApplyRecountCounters)->Iterations(20));
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        runOnMainQueueWithoutDeadlocking([] {
            sidebar.reset();
            coordinator.reset();
        });
        AppDelegate::setShared(nullptr);
        Plinth::PersistenceController::setShared(nullptr);
    });
}
