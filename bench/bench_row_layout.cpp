// The main thread's work for one article row whose title, author and summary hold a megabyte
// of text each (a store written before such texts were cut at intake, or a search result):
// measuring its height, then laying it out for painting, at a list's usual width with three
// summary lines. A page of five such rows costs five times this on every measure.
//
// Run: bench_row_layout   (a Release build)

#include "app/articles/ArticleRow.h"
#include "platform/VIZidivuviv/MainThread.h"

#include "bench/BenchMain.h"

#include <QApplication>
#include <QFont>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace mornex;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

ArticleRowContent megabyteRow() {
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "A title that never ends \u2014 \u00fcberlang, ";
    ArticleRowContent row;
    row.identifier = "1";
    row.feedID = 1;
    row.title = huge;
    row.author = huge;
    row.summary = huge;
    row.feedTitle = "A feed";
    row.timestamp = 1.8e9;
    return row;
}

void BM_MegabyteRowMeasureAndLayout(benchmark::State& state) {
    const ArticleRowContent row = megabyteRow();
    for (auto _ : state) {
        runOnMainQueueWithoutDeadlocking([&] {
            ArticleRowLayout layout(QApplication::font(), 3);
            const int height = layout.rowHeight(row, 420);
            benchmark::DoNotOptimize(layout.layout(row, QRectF(0, 0, 420, height), 1.8e9 + 60));
        });
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return runBenchmarksOffMainThread<QApplication>(argc, argv, "bench_row_layout", [] {
        benchmark::RegisterBenchmark("MegabyteRowMeasureAndLayout", BM_MegabyteRowMeasureAndLayout)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
}
