// Start-up of a signed-in user over the generated store (1,000,000 articles): from starting
// the mornex process to its sidebar painted with the first recount's counts on every row (the
// tree of every feed and folder, the totals, the feeds', folders' and smart folders' counts),
// as the user sees it: on an X window (a private Xvfb server the benchmark starts), and
// offscreen for comparison. Also the resident memory then, and, over one longer launch,
// memory 15 s after the start, processor time in the first 15 s and the main thread's wake-ups
// per second over the 30 s after that. Each launch copies the store into a fresh home first,
// written to disk before the launch (not timed); the home is that of a returning user (signed
// in, search index seeded, first filtering pass done).
//
// BesideQtFloor runs rounds of three launches, in turn: the toolkit's floor (qt_floor, a bare
// three-pane window that quits at its first paint), the application over a clean store, and
// the application over the store as a SIGKILL left it (made once, below). It prints medians [range] of each and the ratios of the
// counts on screen to the floor's first paint.
//
// Run: scripts/bench-startup   (pinned to two cores; a Release build)
//   MORNEX_BENCH_APP=path     starts that mornex binary instead of the one built alongside
//   MORNEX_BENCH_ROUNDS=n     rounds of BesideQtFloor (default 8)

#include "bench/GeneratedStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mornex_bench;
namespace fs = std::filesystem;

namespace {

Fixture* fixture = nullptr;

QString appPath() {
    const QByteArray given = qgetenv("MORNEX_BENCH_APP");
    return given.isEmpty() ? QString(MORNEX_APP_PATH) : QString::fromLocal8Bit(given);
}

// An X server of the benchmark's own, so that windows are mapped and painted as on a desktop.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buffer[32] = {};
        std::size_t length = 0;
        while (pid_ > 0 && length + 1 < sizeof buffer) {
            const ssize_t n = ::read(fds[0], buffer + length, sizeof buffer - 1 - length);
            if (n <= 0) break;
            length += static_cast<std::size_t>(n);
            if (std::memchr(buffer, '\n', length)) break;
        }
        ::close(fds[0]);
        if (length > 0 && buffer[0] >= '0' && buffer[0] <= '9') name_ = ":" + std::to_string(std::atoi(buffer));
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // ":N", or empty when no server could be started.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

PrivateDisplay* display = nullptr;

void syncFile(const fs::path& path) {
    if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A returning user's home over a copy of the store.
void prepareHome(const QTemporaryDir& home) {
    const auto root = fs::path(home.path().toStdString());
    fs::create_directories(root / "data");
    fs::create_directories(root / "config");
    const auto store = root / "data" / "Mornex.sqlite";
    fs::copy_file(fixture->path, store);
    {
        Sql sql(store.string());
        sql.exec("INSERT INTO UserMO(userID, uuid, status, created) VALUES(7, 'bench-user', 1, 1700000000)");
    }
    // On disk before the launch, as a store that has been there a while is: otherwise its
    // first sync waits for the whole copy to be written back.
    syncFile(store);
    QSettings settings(QString::fromStdString((root / "config" / "Mornex.conf").string()), QSettings::IniFormat);
    for (const char* key : {"hasShownIntro", "CS:2022.04.hasIndexedFeeds", "CS:2022.04.hasIndexedArticles",
                            "CS:2022.04.hasIndexedArticles.reset-01",
                            "hasPerformedInitialArticleFiltering-2024-04-27-08_36", "resetEnclosures-2024-04-10-16_32",
                            "NSApplicationShowExceptions", "NSApplicationCrashOnExceptions"})
        settings.setValue(key, "true");
    // What the first launch wrote.
    settings.setValue("fontSize", 0);
    settings.setValue("imageBandwidth", 1);
}

// A copy of the home at `from`, every file on disk.
void copyHome(const fs::path& from, const QTemporaryDir& home) {
    const fs::path to(home.path().toStdString());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::recursive_directory_iterator(to))
        if (entry.is_regular_file()) syncFile(entry.path());
}

enum class Screen { xcb, offscreen };

QProcessEnvironment environment(Screen screen) {
    auto env = QProcessEnvironment::systemEnvironment();
    if (screen == Screen::xcb) {
        if (!display || display->name().empty()) throw std::runtime_error("no X server (Xvfb) could be started");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QString::fromStdString(display->name()));
    } else {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    return env;
}

void startApp(QProcess& app, const QTemporaryDir& home, bool probe, Screen screen) {
    auto env = environment(screen);
    env.insert("MORNEX_HOME", home.path());
    if (probe) env.insert("MORNEX_STARTUP_PROBE", "1");
    env.insert("MORNEX_SERVICE_URL", "http://127.0.0.1:9");  // nothing answers: no network in the way
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(appPath(), {});
    if (!app.waitForStarted(10000)) throw std::runtime_error("mornex did not start");
}

// What one launch reported: the time from starting the process to its line (wall), and the
// line's own figures (name=number).
struct Launch {
    double wallMs = 0;
    std::map<std::string, double> figures;
    double operator[](const std::string& name) const {
        auto it = figures.find(name);
        return it == figures.end() ? -1 : it->second;
    }
};

// Reads until a whole line starting with `word`, timed from `timer`'s start.
Launch awaitLine(QProcess& process, const QElapsedTimer& timer, const QByteArray& word) {
    QByteArray out;
    while (true) {
        const auto at = out.indexOf(word);
        if (at >= 0 && out.indexOf('\n', at) >= 0) {
            Launch launch;
            launch.wallMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            std::istringstream fields(out.mid(at, out.indexOf('\n', at) - at).toStdString());
            std::string field;
            while (fields >> field)
                if (auto eq = field.find('='); eq != std::string::npos)
                    launch.figures[field.substr(0, eq)] = std::stod(field.substr(eq + 1));
            return launch;
        }
        if (!process.waitForReadyRead(60000))
            throw std::runtime_error("no \"" + word.toStdString() + "\" line: " + process.readAllStandardError().toStdString());
        out += process.readAllStandardOutput();
    }
}

void endProcess(QProcess& process) {
    process.kill();
    process.waitForFinished(10000);
}

Launch launchApp(const QTemporaryDir& home, Screen screen) {
    QProcess app;
    QElapsedTimer timer;
    timer.start();
    startApp(app, home, true, screen);
    const Launch launch = awaitLine(app, timer, "ready");
    endProcess(app);  // the home is thrown away: no need to wait for its clean end
    return launch;
}

Launch launchFloor(Screen screen) {
    QProcess floor;
    floor.setProcessEnvironment(environment(screen));
    QElapsedTimer timer;
    timer.start();
    floor.start(QString(QT_FLOOR_PATH), {});
    if (!floor.waitForStarted(10000)) throw std::runtime_error("qt_floor did not start");
    const Launch launch = awaitLine(floor, timer, "painted");
    endProcess(floor);
    return launch;
}

void startToCountersPainted(benchmark::State& state, Screen screen) {
    double rssKB = 0, cpuMs = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        prepareHome(home);
        const Launch launch = launchApp(home, screen);
        rssKB = launch["rss_kb"];
        cpuMs = launch["cpu_ms"];
        state.SetIterationTime(launch.wallMs / 1000);
    }
    state.counters["rss_MB"] = rssKB / 1024.0;
    state.counters["cpu_ms"] = cpuMs;
}

void BM_StartToCountersPaintedOnX(benchmark::State& state) {
    if (!display || display->name().empty()) return state.SkipWithError("no X server (Xvfb) could be started");
    startToCountersPainted(state, Screen::xcb);
}

void BM_StartToCountersPaintedOffscreen(benchmark::State& state) { startToCountersPainted(state, Screen::offscreen); }

// The home as a SIGKILL leaves it: the application killed once it runs, and a log that a
// killed write left (writes of 400,000 rows, undone by a second pass, never copied back), with
// the log's index and the running marker.
void makeKilledHome(const QTemporaryDir& killed) {
    prepareHome(killed);
    QProcess app;
    startApp(app, killed, false, Screen::offscreen);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // up and running
    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    app.waitForFinished(10000);
    const auto store = fs::path(killed.path().toStdString()) / "data" / "Mornex.sqlite";
    {
        Sql sql(store.string());
        sqlite3_db_config(sql.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sql.exec("PRAGMA wal_autocheckpoint = 0");
        for (int pass = 0; pass < 2; ++pass)
            sql.exec("UPDATE ArticleLocalMeta SET isFiltered = 1 - isFiltered WHERE Z_PK <= 400000");
    }
    for (const char* file : {"", "-wal"}) syncFile(store.string() + file);
    std::error_code ec;
    std::fprintf(stderr, "killed home: a log of %.1f MB, running marker %s\n",
                 static_cast<double>(fs::file_size(store.string() + "-wal", ec)) / (1 << 20),
                 fs::exists(store.parent_path() / "Mornex.running") ? "left" : "missing");
}

struct Series {
    std::vector<double> values;
    double median() const {
        auto v = values;
        std::sort(v.begin(), v.end());
        if (v.empty()) return 0;
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    std::string text() const {
        if (values.empty()) return "-";
        char out[64];
        std::snprintf(out, sizeof out, "%.0f [%.0f-%.0f]", median(), *std::min_element(values.begin(), values.end()),
                      *std::max_element(values.begin(), values.end()));
        return out;
    }
};

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void BM_BesideQtFloor(benchmark::State& state) {
    if (!display || display->name().empty()) return state.SkipWithError("no X server (Xvfb) could be started");
    const QByteArray given = qgetenv("MORNEX_BENCH_ROUNDS");
    const int rounds = given.isEmpty() ? 8 : std::max(1, given.toInt());
    std::map<std::string, Series> floor, clean, killed;
    const std::string loadBefore = loadAverage();
    for (auto _ : state) {
        QTemporaryDir killedHome;
        makeKilledHome(killedHome);
        const fs::path killedRoot(killedHome.path().toStdString());
        auto note = [](std::map<std::string, Series>& into, const Launch& launch) {
            into["wall"].values.push_back(launch.wallMs);
            for (const auto& [name, value] : launch.figures) into[name].values.push_back(value);
        };
        for (int round = 0; round < rounds; ++round) {
            // Each kind goes first in turn, so none always follows the same one.
            for (int k = 0; k < 3; ++k) {
                switch ((round + k) % 3) {
                case 0: note(floor, launchFloor(Screen::xcb)); break;
                case 1: {
                    QTemporaryDir home;
                    prepareHome(home);
                    note(clean, launchApp(home, Screen::xcb));
                    break;
                }
                case 2: {
                    QTemporaryDir home;
                    copyHome(killedRoot, home);
                    note(killed, launchApp(home, Screen::xcb));
                    break;
                }
                }
            }
        }
        state.SetIterationTime(clean["wall"].median() / 1000);
    }
    const double floorPaint = floor["wall"].median();
    std::printf("\nStart-up beside the Qt floor on Xvfb (xcb), %d rounds interleaved, ms from launch, median "
                "[range]; load average before %s, after %s\n",
                rounds, loadBefore.c_str(), loadAverage().c_str());
    std::printf("%-34s %-22s %-22s %-22s\n", "", "Qt floor", "clean store", "after kill -9");
    auto row = [](const char* title, const std::string& a, const std::string& b, const std::string& c) {
        std::printf("%-34s %-22s %-22s %-22s\n", title, a.c_str(), b.c_str(), c.c_str());
    };
    row("window shown (in process)", floor["window_ms"].text(), clean["window_ms"].text(), killed["window_ms"].text());
    row("first paint (in process)", floor["paint_ms"].text(), clean["paint_ms"].text(), killed["paint_ms"].text());
    row("first paint (launcher)", floor["wall"].text(), "-", "-");
    row("counts on screen (in process)", "-", clean["counters_ms"].text(), killed["counters_ms"].text());
    row("counts on screen (launcher)", "-", clean["wall"].text(), killed["wall"].text());
    row("CPU used by then", "-", clean["cpu_ms"].text(), killed["cpu_ms"].text());
    row("main thread's CPU by then", "-", clean["main_cpu_ms"].text(), killed["main_cpu_ms"].text());
    std::printf("counts on screen / floor's first paint: clean %.2fx, after kill -9 %.2fx\n\n",
                clean["wall"].median() / floorPaint, killed["wall"].median() / floorPaint);
    std::fflush(stdout);
    state.counters["floor_ms"] = floorPaint;
    state.counters["clean_ms"] = clean["wall"].median();
    state.counters["killed_ms"] = killed["wall"].median();
    state.counters["clean_x"] = clean["wall"].median() / floorPaint;
    state.counters["killed_x"] = killed["wall"].median() / floorPaint;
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

// One launch left running: memory and processor time 15 s after the start, then the main
// thread's wake-ups over the next 30 s with nothing changing on screen.
void BM_FirstFifteenSecondsAndIdle(benchmark::State& state) {
    double rss15 = 0, cpu15 = 0, wakeups = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        prepareHome(home);
        QProcess app;
        startApp(app, home, false, Screen::offscreen);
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
        PrivateDisplay x;
        display = &x;
        Fixture f;
        generate(f);
        f.controller.reset();  // the application opens the store itself
        fixture = &f;
        auto startup = [](const char* name, void (*fn)(benchmark::State&)) {
            benchmark::RegisterBenchmark(name, fn)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        };
        startup("StartToCountersPainted/xcb", BM_StartToCountersPaintedOnX);
        startup("StartToCountersPainted/offscreen", BM_StartToCountersPaintedOffscreen);
        benchmark::RegisterBenchmark("BesideQtFloor", BM_BesideQtFloor)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("FirstFifteenSecondsAndIdle", BM_FirstFifteenSecondsAndIdle)
            ->UseManualTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
}
