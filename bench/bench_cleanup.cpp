// The clean-up of old articles over the generated store (1,000,000 articles over half a year,
// here each with a content root and every fourth with an enclosure): the clean-up task
// against a bare SQL DELETE of the same rows (content and enclosures with them) in the same
// run, the longest main-thread stall and the memory growth meanwhile, and how long a quit
// waits when it comes in the middle of it; and the longest main-thread stall while the main
// window's coordinator and the Unread list are open over the store, as in the app.
//
// Run: bench_cleanup   (a Release build)

#include "bench/ResidentMemory.h"
#include "bench/GeneratedStore.h"
#include "bench/MainThreadSupport.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"
#include "bench/ListWindow.h"
#include "app/tasks/CleanupTask.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/Keychain.h"
#include "platform/system/SettingsKeys.h"

#include <QApplication>
#include <QStandardPaths>
#include <QWidget>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <time.h>

using namespace mornex;
using namespace mornex_bench;
namespace fs = std::filesystem;

namespace {

fs::path gStore;  // the generated store with content and enclosures
QTemporaryDir* gWork = nullptr;

using mornex::bench::residentKB;

// Samples the resident size every 20 ms; the highest value seen.
class PeakMeter {
public:
    PeakMeter() : thread_([this] {
        while (!done_) {
            peak_ = std::max(peak_.load(), residentKB());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }) {}
    ~PeakMeter() { stop(); }
    long stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// The longest stretch of processor time the main thread spent between two turns of its event
// loop (ticks every millisecond): what our code held it for, apart from the waits for a core
// that a busy machine adds to the stall.
class BusyMeter {
public:
    BusyMeter() {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([this] {
            timer_ = new QTimer;
            timer_->setTimerType(Qt::PreciseTimer);
            timer_->setInterval(1);
            QObject::connect(timer_, &QTimer::timeout, [this] {
                timespec now{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                const long long ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
                if (last_ >= 0) longest_ = std::max(longest_.load(), ns - last_);
                last_ = ns;
            });
            timer_->start();
        });
    }
    ~BusyMeter() {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([this] { delete timer_; });
    }
    double longestMs() const { return static_cast<double>(longest_.load()) / 1e6; }

private:
    QTimer* timer_ = nullptr;
    long long last_ = -1;
    std::atomic<long long> longest_{0};
};

void prepareStore(const Fixture& base) {
    fs::path cached = fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString()) /
                      "mornex-bench" /
                      ("store-v" + std::to_string(Plinth::mornexModel()->schemaVersion()) + "-" + std::to_string(kArticles) +
                       "-content.sqlite");
    if (!fs::exists(cached)) {
        fs::path partial = cached;
        partial += ".partial";
        fs::copy_file(base.path, partial, fs::copy_options::overwrite_existing);
        {
            Sql sql(partial.string());
            sql.exec("BEGIN");
            sql.exec("INSERT INTO ArticleContent(articleID, type, position, tree) SELECT identifier, 'root', 0, "
                     "'[{\"node\":\"paragraph\",\"content\":\"' || summary || ' ' || summary || ' ' || summary || '\"}]' "
                     "FROM Article");
            sql.exec("INSERT INTO EnclosureMO(url, type, length, article) SELECT 'https://media.example/' || "
                     "identifier || '.jpg', 'image/jpeg', 48000, Z_PK FROM Article WHERE Z_PK % 4 = 0");
            sql.exec("COMMIT");
            sql.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        fs::remove(partial.string() + "-wal");
        fs::remove(partial.string() + "-shm");
        fs::rename(partial, cached);
    }
    gStore = cached;
}

// A file of its own each time: contexts of an earlier run may still hold theirs open.
fs::path freshCopy() {
    static int copies = 0;
    fs::path path = fs::path(gWork->path().toStdString()) / ("Mornex-" + std::to_string(++copies) + ".sqlite");
    fs::copy_file(gStore, path);
    return path;
}

const char* const kQualifying =
    "timestamp < ?1 AND Z_PK NOT IN (SELECT Z_PK FROM ArticleUnread) "
    "AND Z_PK NOT IN (SELECT Z_PK FROM ArticleLocalMeta WHERE isBookmarked = 1)";

double limitDate() { return nowSeconds() - 90 * kDay; }

// Processor time of every thread of the process (the context's executor, the checkpointer),
// in seconds: what a busy machine's waits for a core leave out.
double processCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_BareSQLDelete(benchmark::State& state) {
    long deleted = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto path = freshCopy();
        Sql sql(path.string());
        sql.exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536");
        const double limit = limitDate();
        state.ResumeTiming();
        const double cpuStart = processCPUSeconds();
        sql.exec("BEGIN IMMEDIATE");
        for (const std::string& statement :
             {std::string("DELETE FROM ArticleContent WHERE articleID IN (SELECT identifier FROM Article WHERE ") +
                  kQualifying + " UNION ALL SELECT 'fulltext-' || identifier FROM Article WHERE " + kQualifying + ")",
              std::string("DELETE FROM Article WHERE ") + kQualifying}) {
            sqlite3_stmt* s = sql.prepare(statement.c_str());
            sqlite3_bind_double(s, 1, limit);
            Sql::step(s);
            deleted = sqlite3_changes(sql.db);
            sqlite3_finalize(s);
        }
        sql.exec("COMMIT");
        cpu += processCPUSeconds() - cpuStart;
    }
    state.counters["articles"] = static_cast<double>(deleted);
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// Run by the benchmark itself, not by the manager.
class BenchCleanupTask : public CleanupTask {
public:
    void started() override {}
};

struct Opened {
    std::shared_ptr<Plinth::PersistenceController> controller;
    std::shared_ptr<CleanupTask> task;
};

Opened openWithTask(const fs::path& path) {
    Opened o;
    o.controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
    Plinth::PersistenceController::setShared(o.controller);
    VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>());
    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.setTaskContextFactory([c = o.controller](const std::string& name) { return c->newTaskContext(name); });
    o.task = std::make_shared<BenchCleanupTask>();
    o.task->setNextWakeup(VIZidivuviv::distantFuture());
    manager.add(o.task);
    return o;
}

void close(Opened& o) {
    o.task.reset();
    Plinth::PersistenceController::setShared(nullptr);
    o.controller.reset();
}

std::int64_t articleCount(const fs::path& path) {
    Sql sql(path.string());
    sqlite3_stmt* s = sql.prepare("SELECT count(*) FROM Article");
    sqlite3_step(s);
    auto n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
}

void BM_CleanupTask(benchmark::State& state) {
    StallMeter meter;
    double worstStall = 0, worstBusy = 0;
    long growthKB = 0;
    std::int64_t removed = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto path = freshCopy();
        const auto before = articleCount(path);
        auto opened = openWithTask(path);
        const long rss = residentKB();
        meter.reset();
        PeakMeter peak;
        auto busy = std::make_unique<BusyMeter>();
        state.ResumeTiming();
        const double cpuStart = processCPUSeconds();
        opened.task->runCleanup();
        cpu += processCPUSeconds() - cpuStart;
        state.PauseTiming();
        growthKB = std::max(growthKB, peak.stop() - rss);
        worstStall = std::max(worstStall, meter.longestMs());
        worstBusy = std::max(worstBusy, busy->longestMs());
        busy.reset();
        close(opened);
        removed = before - articleCount(path);
        state.ResumeTiming();
    }
    state.counters["articles"] = static_cast<double>(removed);
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["mainStall_ms"] = worstStall;
    state.counters["mainBusy_ms"] = worstBusy;
    state.counters["rssGrowth_MB"] = static_cast<double>(growthKB) / 1024.0;
}

// The clean-up at full speed (no rests) with the window's coordinator and the Unread list open.
void BM_CleanupWithListOpen(benchmark::State& state) {
    double worstStall = 0, worstBusy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto opened = openWithTask(freshCopy());
        VIZidivuviv::OperationsManager::shared().add(std::make_shared<DiscardingReadTask>());
        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        std::shared_ptr<MacCoordinator> coordinator;
        std::shared_ptr<ArticleListVC> list;
        auto split = std::make_shared<SplitVC>();
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            openListWindow(coordinator, list, split);
            list->_resetupFRC();
        });
        waitFor([&] {
            return VIZidivuviv::runOnMainQueueWithoutDeadlocking(
                [&] { return coordinator->totalUnread() > 0 && list->model()->rowCount() == static_cast<int>(coordinator->totalUnread()); });
        });
        auto meter = std::make_unique<StallMeter>();
        meter->reset();
        auto busy = std::make_unique<BusyMeter>();
        state.ResumeTiming();
        opened.task->runCleanup();
        state.PauseTiming();
        // What the last steps handed to the main thread counts too.
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {});
        worstStall = std::max(worstStall, meter->longestMs());
        worstBusy = std::max(worstBusy, busy->longestMs());
        meter.reset();
        busy.reset();
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            split->splitViewItems.clear();
            list.reset();
            coordinator.reset();
        });
        AppDelegate::setShared(nullptr);
        close(opened);
        state.ResumeTiming();
    }
    state.counters["mainStall_ms"] = worstStall;
    state.counters["mainBusy_ms"] = worstBusy;
}

// A quit (the task manager suspends its tasks) arrives `state.range(0)` ms into the clean-up;
// the time until the clean-up has let go.
void BM_QuitDuringCleanup(benchmark::State& state) {
    for (auto _ : state) {
        auto path = freshCopy();
        auto opened = openWithTask(path);
        std::atomic<bool> finished{false};
        std::chrono::steady_clock::time_point end;
        std::thread worker([&] {
            opened.task->runCleanup();
            end = std::chrono::steady_clock::now();
            finished = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const auto quit = std::chrono::steady_clock::now();
        VIZidivuviv::OperationsManager::shared().suspendTasks();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(end - quit).count());
        close(opened);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return runBenchmarksOffMainThread<QApplication>(argc, argv, "bench_cleanup", [] {
        QTemporaryDir home;
        qputenv("MORNEX_HOME", home.path().toUtf8());
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        // The list's window closes after each run; the event loop must go on.
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { QApplication::setQuitOnLastWindowClosed(false); });
        Keys::showMarkReadPrompt().setValue(false);
        {
            Fixture f;
            generate(f);
            f.controller.reset();
            prepareStore(f);
        }
        QTemporaryDir work;
        gWork = &work;
        benchmark::RegisterBenchmark("BareSQLDelete", BM_BareSQLDelete)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark("CleanupTask", BM_CleanupTask)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark("CleanupWithListOpen", BM_CleanupWithListOpen)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("QuitDuringCleanup", BM_QuitDuringCleanup)
            ->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)
            ->ReportAggregatesOnly(true);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::uintmax_t logBytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(home.path().toStdString()))
            if (e.is_regular_file() && e.path().string().find("log") != std::string::npos) logBytes += e.file_size();
        std::fprintf(stderr, "log files: %.1f MB\n", static_cast<double>(logBytes) / 1e6);
    });
}
