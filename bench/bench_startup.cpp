// Start-up of a signed-in user over the generated store (1,000,000 articles): from starting
// the mornex process to its sidebar painted with the first recount's counts on every row (the
// tree of every feed and folder, the totals, the feeds', folders' and smart folders' counts),
// the resident memory then,
// and, over one longer launch, memory 15 s after the start, processor time in the first 15 s
// and the main thread's wake-ups per second over the 30 s after that. Each launch copies the
// store into a fresh home first (not timed); the home is that of a returning user (signed
// in, search index seeded, first filtering pass done).
//
// Run: bench_startup   (a Release build; the application is started offscreen)
//   MORNEX_BENCH_APP=path   starts that mornex binary instead of the one built alongside

#include "bench/GeneratedStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

using namespace mornex_bench;

namespace {

Fixture* fixture = nullptr;

QString appPath() {
    const QByteArray given = qgetenv("MORNEX_BENCH_APP");
    return given.isEmpty() ? QString(MORNEX_APP_PATH) : QString::fromLocal8Bit(given);
}

// A returning user's home over a copy of the store.
void prepareHome(const QTemporaryDir& home) {
    const auto root = std::filesystem::path(home.path().toStdString());
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "config");
    const auto store = root / "data" / "Mornex.sqlite";
    std::filesystem::copy_file(fixture->path, store);
    {
        Sql sql(store.string());
        sql.exec("INSERT INTO UserMO(userID, uuid, status, created) VALUES(7, 'bench-user', 1, 1700000000)");
    }
    QSettings settings(QString::fromStdString((root / "config" / "Mornex.conf").string()), QSettings::IniFormat);
    for (const char* key : {"hasShownIntro", "CS:2022.04.hasIndexedFeeds", "CS:2022.04.hasIndexedArticles",
                            "CS:2022.04.hasIndexedArticles.reset-01",
                            "hasPerformedInitialArticleFiltering-2024-04-27-08_36", "resetEnclosures-2024-04-10-16_32"})
        settings.setValue(key, "true");
}

void startApp(QProcess& app, const QTemporaryDir& home, bool probe) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("MORNEX_HOME", home.path());
    if (probe) env.insert("MORNEX_STARTUP_PROBE", "1");
    env.insert("MORNEX_SERVICE_URL", "http://127.0.0.1:9");  // nothing answers: no network in the way
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(appPath(), {});
    if (!app.waitForStarted(10000)) throw std::runtime_error("mornex did not start");
}

std::string procText(qint64 pid, const std::string& file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long statusField(const std::string& status, const std::string& name) {
    auto at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::stol(status.substr(at + name.size() + 1));
}

// User and system time of the whole process, in seconds.
double cpuSeconds(qint64 pid) {
    std::string stat = procText(pid, "stat");
    auto p = stat.rfind(')');
    std::istringstream rest(stat.substr(p + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How often the main thread went to sleep and was woken.
long mainThreadWakeups(qint64 pid) {
    std::string status = procText(pid, "task/" + std::to_string(pid) + "/status");
    return statusField(status, "voluntary_ctxt_switches");
}

void BM_StartToCountersPainted(benchmark::State& state) {
    double rssKB = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        prepareHome(home);
        QProcess app;
        QElapsedTimer timer;
        timer.start();
        startApp(app, home, true);
        QByteArray out;
        while (!out.contains("ready") && app.waitForReadyRead(60000)) out += app.readAllStandardOutput();
        const double seconds = timer.nsecsElapsed() / 1e9;
        app.waitForFinished(10000);
        const auto at = out.indexOf("rss_kb=");
        if (at < 0) throw std::runtime_error("the application never reported ready: " + app.readAllStandardError().toStdString());
        rssKB = out.mid(at + 7).trimmed().toDouble();
        state.SetIterationTime(seconds);
    }
    state.counters["rss_MB"] = rssKB / 1024.0;
}

// One launch left running: memory and processor time 15 s after the start, then the main
// thread's wake-ups over the next 30 s with nothing changing on screen.
void BM_FirstFifteenSecondsAndIdle(benchmark::State& state) {
    double rss15 = 0, cpu15 = 0, wakeups = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        prepareHome(home);
        QProcess app;
        startApp(app, home, false);
        const qint64 pid = app.processId();
        std::this_thread::sleep_for(std::chrono::seconds(15));
        rss15 = static_cast<double>(statusField(procText(pid, "status"), "VmRSS"));
        cpu15 = cpuSeconds(pid);
        const long before = mainThreadWakeups(pid);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        wakeups = static_cast<double>(mainThreadWakeups(pid) - before) / 30.0;
        app.terminate();
        if (!app.waitForFinished(10000)) app.kill();
        state.SetIterationTime(45);
    }
    state.counters["rss15s_MB"] = rss15 / 1024.0;
    state.counters["cpu15s_s"] = cpu15;
    state.counters["idleWakeups_per_s"] = wakeups;
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_startup", [] {
        Fixture f;
        generate(f);
        f.controller.reset();  // the application opens the store itself
        fixture = &f;
        benchmark::RegisterBenchmark("StartToCountersPainted", BM_StartToCountersPainted)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark("FirstFifteenSecondsAndIdle", BM_FirstFifteenSecondsAndIdle)
            ->UseManualTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
}
