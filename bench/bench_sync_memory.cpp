// Memory of the application after a sync that takes in one page near the reply cap: 100,000
// articles in one reply of about 60 MB, into a fresh store. The application runs as its own
// process (offscreen), signed in through its developer hook, with every task and connection a
// real launch has; the local sync service runs in this program, so only the application's
// memory is counted. Reports, in MB: the resident memory when the sync starts, its peak, the
// resident memory 5 s and 60 s after the sync completed, and that of a fresh launch over the
// synced store 30 s after its start (the floor). The 5 s figure falls inside the search index's
// run over the new articles, which starts 2 s after the sync at the lowest priority; by 60 s it
// is usually over and has given back what it used. The figures are the application's own at
// those moments, so the run waits for them in real time (about two minutes): run it by hand.
//
// Run: bench_sync_memory   (a Release build)
//   MORNEX_BENCH_APP=path   starts that mornex binary instead of the one built alongside

#include "tests/support/LocalSyncService.h"

#include "bench/BenchMain.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace mornex;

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

QString appPath() {
    const QByteArray given = qgetenv("MORNEX_BENCH_APP");
    return given.isEmpty() ? QString(MORNEX_APP_PATH) : QString::fromLocal8Bit(given);
}

// A "<name>: N kB" field of the process's /proc status, in MB.
double statusMB(qint64 pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
    return 0;
}

void startApp(QProcess& app, const QTemporaryDir& home, const std::string& serviceURL, bool signIn) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("MORNEX_HOME", home.path());
    env.insert("MORNEX_SERVICE_URL", QString::fromStdString(serviceURL));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (signIn) {
        env.insert("MORNEX_DEV_SIGN_IN_UUID", "bench-uuid");
        env.insert("MORNEX_SYNC_PROBE", "1");
    }
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(appPath(), {});
    if (!app.waitForStarted(10000)) throw std::runtime_error("mornex did not start");
}

void stopApp(QProcess& app) {
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(10000);
    }
}

test::LocalSyncService* service = nullptr;
std::string page;

bool asked() {
    for (const auto& r : service->requests())
        if (r.path == "/2026.2/sync") return true;
    return false;
}

void BM_PageNearTheReplyCap(benchmark::State& state) {
    double before = 0, peak = 0, after5 = 0, after60 = 0, fresh = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        // The first sync of the launch gets the page; later ones find nothing new.
        service->injectReply("POST", "/2026.2/sync", test::ServiceReply::raw(200, page, "application/json"), 1);
        QProcess app;
        startApp(app, home, service->baseURL(), true);
        const qint64 pid = app.processId();
        // Sampled until the sync reports it completed; the peak is the kernel's.
        QByteArray out;
        const auto started = std::chrono::steady_clock::now();
        while (!out.contains("synced")) {
            if (before == 0 && asked()) before = statusMB(pid, "VmRSS");
            if (app.waitForReadyRead(200)) out += app.readAllStandardOutput();
            if (app.state() != QProcess::Running || std::chrono::steady_clock::now() - started > std::chrono::minutes(5))
                throw std::runtime_error("the application never reported its sync");
        }
        const auto synced = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(synced + std::chrono::seconds(5));
        after5 = statusMB(pid, "VmRSS");
        std::this_thread::sleep_until(synced + std::chrono::seconds(60));
        after60 = statusMB(pid, "VmRSS");
        peak = statusMB(pid, "VmHWM");
        stopApp(app);

        QProcess again;
        startApp(again, home, service->baseURL(), false);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        fresh = statusMB(again.processId(), "VmRSS");
        stopApp(again);
    }
    state.counters["rss_syncStart_MB"] = before;
    state.counters["rss_peak_MB"] = peak;
    state.counters["rss_5s_after_MB"] = after5;
    state.counters["rss_60s_after_MB"] = after60;
    state.counters["rss_freshLaunch_MB"] = fresh;
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread(argc, argv, "bench_sync_memory", [] {
        test::LocalSyncService local;
        service = &local;
        local.withState([](test::ServiceState& s) { s.users.push_back({{"id", 7}, {"uuid", "bench-uuid"}, {"status", 1}}); });
        page = bigPage();
        std::fprintf(stderr, "The page holds %.1f MB\n", static_cast<double>(page.size()) / 1e6);
        local.start();
        benchmark::RegisterBenchmark("PageNearTheReplyCap100000", BM_PageNearTheReplyCap)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        local.stop();
    });
}
