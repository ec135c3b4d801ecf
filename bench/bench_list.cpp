// Article list benchmarks over the generated store (1,000,000 articles, 100,000 unread), with
// the list's real widgets offscreen at 420 x 900:
// - OpenUnreadFirstScreen: the Unread list's query to its first screen of rows painted (the
//   whole list's ids arrive after it, untimed but within the stall meter);
// - Scroll10000Rows: ten thousand rows scrolled a screen per main-loop turn, each painted
//   (rows not read yet are drawn empty and come in on later turns);
// - MarkAllReadUnread: mark all read on the Unread list, from the click until the counters
//   and the rows show it (the articles are marked unread again between runs, untimed).
// - ReadingPasses: ten passes over the Unread list as a day of reading makes them (dragged to
//   the bottom, 20 jumps, 600 wheel notches), with the resident memory at rest before, after
//   one pass and after ten.
// Each reports the longest stretch the main thread's event loop was held ("mainStall_ms").
//
// Run: bench_list [--benchmark_filter=...]   (a Release build)

#include "bench/ResidentMemory.h"
#include "bench/GeneratedStore.h"
#include "bench/MainThreadSupport.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"
#include "bench/ListWindow.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/Keychain.h"
#include "platform/system/SettingsKeys.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QWidget>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

using namespace mornex;
using namespace mornex_bench;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

Fixture* fixture = nullptr;
std::shared_ptr<MacCoordinator> coordinator;
std::shared_ptr<ArticleListVC> list;
int wholeList = 0;  // rows of the Unread list

void paintNow() { list->tableView()->viewport()->repaint(); }

// The rows on screen have been read (rows arrive from a worker).
bool screenLoaded() {
    auto* view = list->tableView();
    const int first = view->indexAt(QPoint(1, 1)).row();
    if (first < 0) return false;
    const int last = std::min(list->model()->rowCount() - 1, first + view->viewport()->height() / 60);
    for (int r = first; r <= last; ++r)
        if (!list->model()->isRowLoaded(r)) {
            list->model()->row(r);
            return false;
        }
    return true;
}

// Queries the Unread list again and waits for its rows.
void openUnread() {
    std::atomic<bool> shown{false};
    runOnMainQueueWithoutDeadlocking([&] {
        list->model()->setIDs({});
        list->_resetupFRC();
    });
    waitFor([&] {
        return runOnMainQueueWithoutDeadlocking([&] {
            if (list->model()->rowCount() == 0 || !screenLoaded()) return false;
            paintNow();
            return true;
        });
    });
}

// The whole list follows its first screen.
void waitForWholeList() {
    waitFor([] { return runOnMainQueueWithoutDeadlocking([] { return list->model()->rowCount() == wholeList; }); });
    runOnMainQueueWithoutDeadlocking([] { list->tableView()->doItemsLayout(); paintNow();  });
}

void BM_OpenUnreadFirstScreen(benchmark::State& state) {
    StallMeter meter;
    double worstStall = 0;
    for (auto _ : state) {
        meter.reset();
        openUnread();
        state.PauseTiming();
        waitForWholeList();  // its arrival counts for the stall
        worstStall = std::max(worstStall, meter.longestMs());
        state.ResumeTiming();
    }
    state.counters["rows"] = runOnMainQueueWithoutDeadlocking([] { return list->model()->rowCount(); });
    state.counters["mainStall_ms"] = worstStall;
}

void BM_Scroll10000Rows(benchmark::State& state) {
    StallMeter meter;
    double worstStall = 0;
    for (auto _ : state) {
        runOnMainQueueWithoutDeadlocking([] {
            list->tableView()->scrollToTop();
            paintNow();
        });
        meter.reset();
        bool done = false;
        while (!done) {
            done = runOnMainQueueWithoutDeadlocking([] {
                auto* bar = list->tableView()->verticalScrollBar();
                bar->setValue(bar->value() + list->tableView()->viewport()->height());
                paintNow();
                return list->tableView()->indexAt(QPoint(1, 1)).row() >= 10'000;
            });
        }
        worstStall = std::max(worstStall, meter.longestMs());
    }
    state.counters["mainStall_ms"] = worstStall;
    state.counters["cachedWindows"] = static_cast<double>(runOnMainQueueWithoutDeadlocking([] { return list->model()->cachedWindows(); }));
}

void BM_MarkAllReadUnread(benchmark::State& state) {
    std::vector<std::string> identifiers;
    for (const auto& id : fixture->unreadIDs) identifiers.push_back(std::to_string(10'000'000 + id.rowID()));
    StallMeter meter;
    double worstStall = 0;
    for (auto _ : state) {
        meter.reset();
        runOnMainQueueWithoutDeadlocking([] { list->_markAllRead(); });
        waitFor([] {
            return runOnMainQueueWithoutDeadlocking([] {
                if (coordinator->totalUnread() != 0 || list->unreadCount() != 0 || !screenLoaded()) return false;
                const auto* top = list->model()->row(list->tableView()->indexAt(QPoint(1, 1)).row());
                if (!top || top->state != 0) return false;
                paintNow();
                return true;
            });
        });
        worstStall = std::max(worstStall, meter.longestMs());
        state.PauseTiming();
        std::atomic<bool> undone{false};
        runOnMainQueueWithoutDeadlocking(
            [&] { coordinator->userMarkedArticles(identifiers, false, [&](bool, std::exception_ptr) { undone = true; }); });
        waitFor([&] { return undone.load(); });
        state.ResumeTiming();
    }
    state.counters["mainStall_ms"] = worstStall;
}

using mornex::bench::residentKB;

// Moves the list, paints, and waits for the rows on screen.
void moveTo(const std::function<int(QScrollBar&)>& position) {
    runOnMainQueueWithoutDeadlocking([&] {
        auto* bar = list->tableView()->verticalScrollBar();
        bar->setValue(position(*bar));
        paintNow();
    });
    waitFor([] {
        return runOnMainQueueWithoutDeadlocking([] {
            if (!screenLoaded()) return false;
            paintNow();
            return true;
        });
    });
}

void BM_ReadingPasses(benchmark::State& state) {
    std::mt19937 rng(3);
    double atRest = 0, afterOne = 0, afterTen = 0;
    for (auto _ : state) {
        runOnMainQueueWithoutDeadlocking([] { list->tableView()->scrollToTop(); });
        atRest = static_cast<double>(residentKB());
        for (int pass = 1; pass <= 10; ++pass) {
            for (int step = 1; step <= 50; ++step)  // the scroll bar's thumb dragged to the bottom
                moveTo([step](QScrollBar& bar) { return static_cast<int>(static_cast<long long>(bar.maximum()) * step / 50); });
            for (int jump = 0; jump < 20; ++jump)
                moveTo([&rng](QScrollBar& bar) { return static_cast<int>(rng() % static_cast<unsigned>(bar.maximum() + 1)); });
            for (int notch = 0; notch < 600; ++notch)  // a wheel notch scrolls three steps
                moveTo([](QScrollBar& bar) { return bar.value() + 3 * bar.singleStep(); });
            if (pass == 1) afterOne = static_cast<double>(residentKB());
        }
        afterTen = static_cast<double>(residentKB());
    }
    state.counters["rssAtRest_MB"] = atRest / 1024.0;
    state.counters["rssAfter1_MB"] = afterOne / 1024.0;
    state.counters["rssAfter10_MB"] = afterTen / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return runBenchmarksOffMainThread<QApplication>(argc, argv, "bench_list", [] {
        Fixture f;
        fixture = &f;
        generate(f);
        std::fprintf(stderr, "Generated %d articles in %.1f s\n", kArticles, f.generationSeconds);
        Plinth::PersistenceController::setShared(f.controller);
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        VIZidivuviv::OperationsManager::shared().add(std::make_shared<DiscardingReadTask>());
        Keys::unreadFeedSorting().setValue(FeedSorting::unreadLatestFirst);
        Keys::showMarkReadPrompt().setValue(false);
        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        auto split = std::make_shared<SplitVC>();
        runOnMainQueueWithoutDeadlocking([&] {
            openListWindow(coordinator, list, split);
        });
        waitFor([] {
            return runOnMainQueueWithoutDeadlocking(
                [] { return coordinator->feeds().size() == kFeeds && coordinator->totalUnread() > 0; });
        });
        openUnread();
        wholeList = static_cast<int>(fixture->unreadIDs.size());
        waitForWholeList();
        auto ms = [](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        };
        ms(benchmark::RegisterBenchmark("OpenUnreadFirstScreen", BM_OpenUnreadFirstScreen)->Iterations(3));
        ms(benchmark::RegisterBenchmark("Scroll10000Rows", BM_Scroll10000Rows)->Iterations(1));
        ms(benchmark::RegisterBenchmark("MarkAllReadUnread", BM_MarkAllReadUnread)->Iterations(1));
        benchmark::RegisterBenchmark("ReadingPasses", BM_ReadingPasses)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        runOnMainQueueWithoutDeadlocking([&] {
            split->splitViewItems.clear();
            list.reset();
            coordinator.reset();
        });
        AppDelegate::setShared(nullptr);
        f.controller.reset();
        Plinth::PersistenceController::setShared(nullptr);
    });
}
