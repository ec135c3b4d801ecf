// Cold start over the generated store (1,000,000 articles): from starting the mornex process
// to its main window shown with the first counters, and its resident memory at that point.
// Each iteration copies the store into a fresh home first (not timed).
//
// Run: bench_startup   (a Release build; the application is started offscreen)

#include "bench/GeneratedStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

using namespace mornex_bench;

namespace {

Fixture* fixture = nullptr;

void BM_ColdStartToCounters(benchmark::State& state) {
    double rssKB = 0, windowMs = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        const auto data = std::filesystem::path(home.path().toStdString()) / "data";
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(fixture->path, data / "Mornex.sqlite");

        QProcess app;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("MORNEX_HOME", home.path());
        env.insert("MORNEX_STARTUP_PROBE", "1");
        env.insert("MORNEX_SERVICE_URL", "http://127.0.0.1:9");  // nothing answers: no network in the way
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        app.start(MORNEX_APP_PATH, {});
        QByteArray out;
        while (!out.contains("ready") && app.waitForReadyRead(60000)) out += app.readAllStandardOutput();
        const double seconds = timer.nsecsElapsed() / 1e9;
        app.waitForFinished(10000);
        const auto at = out.indexOf("rss_kb=");
        if (at < 0) throw std::runtime_error("the application never reported ready: " + app.readAllStandardError().toStdString());
        rssKB = out.mid(at + 7).trimmed().toDouble();
        const auto window = out.indexOf("window_ms=");
        if (window >= 0) windowMs = out.mid(window + 10, out.indexOf(' ', window) - window - 10).toDouble();
        state.SetIterationTime(seconds);
    }
    state.counters["rss_MB"] = rssKB / 1024.0;
    // From process start to the window set up and shown, before the counters arrive.
    state.counters["window_ms"] = windowMs;
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_startup", [] {
        Fixture f;
        generate(f);
        f.controller.reset();  // the application opens the store itself
        fixture = &f;
        benchmark::RegisterBenchmark("BM_ColdStartToCounters", BM_ColdStartToCounters)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
}
