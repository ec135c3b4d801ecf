// Memory of a sync run that takes in one page near the reply cap: 100,000 articles in one
// reply of about 60 MB, into a fresh store. The local sync service runs in a child process
// (this program started again with --serve), so that only the client's memory is counted.
// Reports the resident memory before the run, its peak during the run and after it, in MB.
//
// Run: bench_sync_memory   (a Release build)

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/tasks/SyncTask.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/Keychain.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalSyncService.h"

#include "bench/BenchMain.h"
#include "bench/ResidentMemory.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace mornex;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

constexpr int kPageArticles = 100'000;

// One page of kPageArticles articles, each with a summary and a short content tree.
std::string bigPage() {
    std::string out = "{\"articles\":[";
    std::string reads = "{";
    for (int k = 0; k < kPageArticles; ++k) {
        const std::string id = std::to_string(800'000'000'000'000 + k);
        if (k) {
            out += ',';
            reads += ',';
        }
        out += "{\"id\":" + id + ",\"feedID\":" + std::to_string(k % 50 + 1) + ",\"title\":\"Article " + id +
               " of a page near the reply cap\",\"url\":\"https://example.org/a/" + id +
               "\",\"author\":\"A. Writer\",\"guid\":\"guid-" + id +
               "\",\"summary\":\"A summary of the article, a sentence or two long, as feeds give them: "
               "enough words to look like one and no more.\",\"created\":\"2026-12-01T08:00:00Z\","
               "\"enclosures\":[],\"fulltext\":false,\"read\":false,\"bookmarked\":false,\"content\":["
               "{\"node\":\"paragraph\",\"content\":\"The opening paragraph of article " + id +
               ", long enough to be a paragraph of some sort.\"},{\"node\":\"image\",\"url\":"
               "\"https://example.org/i/" + id + ".jpg\",\"size\":\"800x600\"}]}";
        reads += "\"" + id + "\":false";
    }
    out += "],\"reads\":" + reads + "},\"customFeeds\":[],\"feeds\":{\"new\":[],\"deleted\":[],\"moved\":[]},"
           "\"changeToken\":\"big\",\"changeTokenID\":\"Ymln\",\"pages\":1}";
    return out;
}

// The child: serves the big page to every sync request, prints its address, then waits for
// its standard input to close.
int serve() {
    test::LocalSyncService service;
    service.withState([](test::ServiceState& s) { s.users.push_back({{"id", 7}, {"uuid", "bench-uuid"}, {"status", 1}}); });
    const std::string page = bigPage();
    std::fprintf(stderr, "The page holds %.1f MB\n", static_cast<double>(page.size()) / 1e6);
    service.injectReply("POST", "/2026.2/sync", test::ServiceReply::raw(200, page, "application/json"));
    service.start();
    std::printf("%s\n", service.baseURL().c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    service.stop();
    return 0;
}

struct Child {
    mornex::test::TestChild process;
    std::string url;
};

// The service in a child process, which ends when its standard input closes.
Child startService() {
    Child child{mornex::test::spawnSelf({"--serve"}, {}), {}};
    if (child.process.pid == 0) throw std::runtime_error("the service could not be started");
    const auto line = mornex::test::readUntil(child.process.output, "\n");
    ::close(child.process.output);
    child.url = line.substr(0, line.find('\n'));
    if (child.url.empty() || line.find('\n') == std::string::npos) throw std::runtime_error("the service did not start");
    return child;
}

// Resets the peak of resident memory that /proc reports as VmHWM.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::shared_ptr<SyncTask> task;
std::shared_ptr<Plinth::PersistenceController> store;

void BM_PageNearTheReplyCap(benchmark::State& state) {
    double before = 0, peak = 0, after = 0;
    for (auto _ : state) {
        before = static_cast<double>(bench::residentKB()) / 1024;
        resetPeak();
        task->executor().run([] { task->run(); });
        peak = static_cast<double>(bench::peakResidentKB()) / 1024;
        after = static_cast<double>(bench::residentKB()) / 1024;
        if (task->lastRunStats().articles != static_cast<std::uint64_t>(kPageArticles))
            throw std::runtime_error("the sync stored " + std::to_string(task->lastRunStats().articles) + " articles");
    }
    state.counters["rss_before_MB"] = before;
    state.counters["rss_peak_MB"] = peak;
    state.counters["rss_after_MB"] = after;

}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return serve();
    QTemporaryDir home;
    setenv("MORNEX_HOME", home.path().toStdString().c_str(), 1);
    return runBenchmarksOffMainThread(argc, argv, "bench_sync_memory", [&] {
        Child child = startService();
        store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(),
                                                                std::filesystem::path(home.path().toStdString()) / "bench.sqlite");
        Plinth::PersistenceController::setShared(store);
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        setenv("MORNEX_SERVICE_URL", child.url.c_str(), 1);
        FeedsManager::replaceShared(FeedsManager::create());
        FeedsManager::shared().setUserID(7);
        FeedsManager::shared().setUserUUID(std::string("bench-uuid"));

        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        auto coordinator = runOnMainQueueWithoutDeadlocking([] { return MacCoordinator::create(); });
        VIZidivuviv::OperationsManager::shared().setTaskContextFactory(
            [](const std::string& name) -> std::shared_ptr<VIZidivuviv::TaskContext> { return store->newTaskContext(name); });
        task = std::make_shared<SyncTask>(coordinator);
        task->setNextWakeup(VIZidivuviv::distantFuture());
        VIZidivuviv::OperationsManager::shared().add(task);

        benchmark::RegisterBenchmark("PageNearTheReplyCap100000", BM_PageNearTheReplyCap)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        task.reset();
        runOnMainQueueWithoutDeadlocking([&] { coordinator.reset(); });
        AppDelegate::setShared(nullptr);
        ::close(child.process.input);
        ::waitpid(child.process.pid, nullptr, 0);
        store.reset();
        Plinth::PersistenceController::setShared(nullptr);
    });
}
