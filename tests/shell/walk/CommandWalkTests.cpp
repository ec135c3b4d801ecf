// The command walk: the application assembled as the program assembles it (every background
// task registered, the store in the test's home, the local sync service with the sample
// account, offscreen), signed in, then every command of the menus, context menus and toolbars
// given once in a state where it is enabled, each sheet it opens completed. After each command:
// the process lives, the main thread never computed for more than 250 ms while a posted event
// waited nor kept one waiting 1.5 s of its own (time it stood ready while other programs had
// the processors is not its own; time it was blocked, on the disk or anything else, is), the
// service holds what the store holds (the read marks sent first), the list the command left
// shows no article the store no longer holds and the reader shows its selected row's article,
// and the sidebar's counters and the window title equal the store's counts.
//
// A wait the main thread must not make ends the process. The walk therefore runs in a child
// process; when the child dies in a command, the parent notes the command and goes on with a
// fresh child from the next one, so one fault does not hide the others. Each failure is printed
// as the row reports it; once the counts were found wrong, the later rows look at theirs without
// waiting past their clock, so a fault that persists costs no more than the walk itself.

#include "tests/shell/walk/MainLatencyProbe.h"
#include "tests/shell/walk/WalkMarkRows.h"
#include "tests/shell/walk/WalkMenuRows.h"
#include "tests/shell/walk/WalkPaneRows.h"
#include "tests/shell/walk/WalkService.h"

#include "platform/Plinth/model/MornexModel.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <sstream>

namespace {

using namespace walk_test;

// How long the main thread may compute while a posted event waits (its own wait is bounded
// by kOwnWaitBound). A sanitized build computes about twice as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kComputingBound = std::chrono::milliseconds(500);
#else
constexpr auto kComputingBound = std::chrono::milliseconds(250);
#endif

std::vector<Row> rows() {
    auto all = menuRows();
    auto panes = paneRows();
    all.insert(all.end(), std::make_move_iterator(panes.begin()), std::make_move_iterator(panes.end()));
    // Last: a child of its own after the rows that quit, with the sample's feeds.
    auto marks = markRows();
    all.insert(all.end(), std::make_move_iterator(marks.begin()), std::make_move_iterator(marks.end()));
    return all;
}

// Runs the rows from `first` on; writes "WALK begin i", "WALK end i" and "WALK fail i: why".
TEST(CommandWalkChild, DISABLED_Rows) {
    ::dup2(1, 2);  // a refused wait's last words reach the parent with the rest
    const char* from = std::getenv("MORNEX_WALK_FROM");
    const std::size_t first = from ? std::strtoul(from, nullptr, 10) : 0;
    Walk walk;
    walk.signIn();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (auto mismatch = walk.checkCounts(); !mismatch.empty()) {
        std::printf("WALK fail -1: after sign-in: %s\n", mismatch.c_str());
        walk.countsKnownWrong = true;
    }
    // What the service and the store hold differently from the start (none): a row answers
    // for each difference it adds.
    auto differing = serviceDifferences(walk);
    for (const auto& [entry, d] : differing) std::printf("WALK fail -1: after sign-in, the service and the store differ: %s\n", d.c_str());
    MainLatencyProbe probe;
    const auto table = rows();
    // Finding a fault: MORNEX_WALK_TO ends the walk at a row, MORNEX_WALK_LOG prints the log at a mismatch.
    const char* to = std::getenv("MORNEX_WALK_TO");
    const std::size_t last = to ? std::strtoul(to, nullptr, 10) : table.size() - 1;
    for (std::size_t i = first; i <= last && i < table.size(); ++i) {
        std::printf("WALK begin %zu: %s\n", i, table[i].command);
        std::fflush(stdout);
        probe.reset();
        {
            ::testing::ScopedTrace trace(__FILE__, __LINE__, table[i].command);
            table[i].run(walk);
        }
        // A box nobody expected (an error) fails the row; it is closed for the next.
        if (auto message = Walk::shownMessage(); !message.empty()) {
            std::printf("WALK fail %zu: a message came up: %s\n", i, message.c_str());
            onMain([] {
                if (auto* box = shown<QMessageBox>()) box->done(0);
            });
        }
        walk.settle();
        {
            auto now = serviceDifferences(walk, differing);
            for (const auto& [entry, d] : now)
                if (!differing.count(entry)) std::printf("WALK fail %zu: the service and the store differ: %s\n", i, d.c_str());
            differing = std::move(now);
        }
        // Counts found wrong stay wrong until a row finds them right again: the rows meanwhile
        // look once their clock has moved, without waiting for a loaded machine.
        if (auto mismatch = walk.checkCounts(); !mismatch.empty()) {
            std::printf("WALK fail %zu: counts%s: %s\n", i,
                        walk.countsKnownWrong ? " (looked at once: they were wrong before)" : "", mismatch.c_str());
            if (std::getenv("MORNEX_WALK_LOG")) std::printf("%s\n", test::logText().c_str());
            walk.countsKnownWrong = true;
        } else {
            walk.countsKnownWrong = false;
        }
        // The main thread's own wait bounds a row: what the other programs of a loaded
        // machine add to it is theirs.
        const auto worst = probe.worst();
        const auto own = static_cast<long long>(worst.own.count()), computing = static_cast<long long>(worst.computing.count()),
                   clock = static_cast<long long>(worst.clock.count());
        if (worst.computing > kComputingBound)
            std::printf("WALK fail %zu: the main thread computed for %lld ms while a posted event waited\n", i, computing);
        if (worst.own > kOwnWaitBound)
            std::printf("WALK fail %zu: the main thread held a posted event for %lld ms of its own (%lld ms by the clock)\n", i, own, clock);
        std::printf("WALK end %zu: held %lld ms (computing %lld ms), %lld ms by the clock\n", i, own, computing, clock);
        std::fflush(stdout);
    }
    std::printf("WALK finished\n");
    std::fflush(stdout);
    // The process ends here: what it leaves running is no concern of the walk.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The child's output up to "WALK finished" (or its end), read as it comes. Each failure is
// printed the moment the child reports it, under the row it belongs to: a time limit that ends
// the walk still shows what it found.
std::string readReportingFailures(int output) {
    std::string all, pending, row;
    bool inFailure = false, rowShown = false;
    char buffer[4096];
    while (all.find("\nWALK finished\n") == std::string::npos) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.rfind("WALK ", 0) == 0) inFailure = false;
            if (line.rfind("WALK begin ", 0) == 0) row = line.substr(11), rowShown = false;
            if (line.find(": Failure") != std::string::npos || line.rfind("Fatal error", 0) == 0) inFailure = true;
            if (line.rfind("WALK fail", 0) != 0 && !(inFailure && line.find("This plugin") == std::string::npos)) continue;
            if (!rowShown && !row.empty()) std::printf("[walk] in row %s\n", row.c_str());
            rowShown = true;
            std::printf("[walk]   %s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    return all;
}

TEST(CommandWalk, EveryCommandKeepsTheAppAliveResponsiveAndCounted) {
    Plinth::installMornexModel();
    const auto table = rows();
    // MORNEX_WALK_FROM starts the walk at a row here too.
    const char* start = std::getenv("MORNEX_WALK_FROM");
    std::size_t from = start ? std::strtoul(start, nullptr, 10) : 0;
    std::vector<std::string> failures;
    struct { long long own = -1, clock = 0, computing = 0; std::size_t row = 0; } longest;  // the main thread's longest wait
    while (from < table.size()) {
        auto child = test::spawnTestChild("CommandWalkChild.DISABLED_Rows", {"MORNEX_WALK_FROM=" + std::to_string(from)});
        ASSERT_GT(child.pid, 0);
        const auto output = readReportingFailures(child.output);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);
        ::close(child.input);
        std::optional<std::size_t> open;
        std::istringstream lines(output);
        std::string line;
        std::string lastWords;
        bool inFailure = false;  // a check's report runs from its "Failure" line to the next row
        while (std::getline(lines, line)) {
            std::size_t n = 0;
            if (line.rfind("WALK ", 0) == 0) inFailure = false;
            if (std::sscanf(line.c_str(), "WALK begin %zu", &n) == 1) open = n;
            else if (long long own = 0, computing = 0, clock = 0;
                     std::sscanf(line.c_str(), "WALK end %zu: held %lld ms (computing %lld ms), %lld ms by the clock", &n, &own, &computing, &clock) >= 1) {
                open.reset(), from = n + 1;
                if (own > longest.own) longest.own = own, longest.clock = clock, longest.row = n;
                longest.computing = std::max(longest.computing, computing);
            }
            else if (line.rfind("WALK fail", 0) == 0) failures.push_back(line);
            else if (line.find(": Failure") != std::string::npos || line.rfind("Fatal error", 0) == 0) inFailure = true;
            if (inFailure && line.find("This plugin") == std::string::npos) lastWords += line + "\n";
        }
        const auto quit = output.find("\nWALK quit ");
        if (open && table[*open].afterQuit && quit != std::string::npos) {
            // The application quit in the row: it ended as a quit ends it, and its store holds what the row did.
            const auto home = output.substr(quit + 11, output.find('\n', quit + 11) - quit - 11);
            const std::string row = "row " + std::to_string(*open) + " (" + table[*open].command + ")";
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.find("WALK stopped: ") == std::string::npos)
                failures.push_back(row + " did not end through the stop (status " + std::to_string(status) + "): " + lastWords);
            {
                ::testing::ScopedTrace trace(__FILE__, __LINE__, row + ", after the application ended");
                WalkStore left;
                left.store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), fs::path(home) / "data" / "Mornex.sqlite");
                table[*open].afterQuit(left);
            }
            if (!lastWords.empty()) failures.push_back("checks inside the rows failed:\n" + lastWords);
            fs::remove_all(home);
            from = *open + 1;
        } else if (open) {
            failures.push_back("row " + std::to_string(*open) + " (" + table[*open].command + ") ended the process: " + lastWords);
            from = *open + 1;
        } else if (output.find("WALK finished") == std::string::npos) {
            ADD_FAILURE() << "the walk ended before its first command:\n" << output;
            return;
        } else if (!lastWords.empty()) {
            failures.push_back("checks inside the rows failed:\n" + lastWords);
        }
        if (output.find("WALK finished") != std::string::npos) break;
    }
    if (longest.own >= 0)
        std::printf("The main thread's longest wait: %lld ms of its own (%lld ms by the clock), in row %zu (%s); its longest computing: %lld ms\n",
                    longest.own, longest.clock, longest.row, table[longest.row].command, longest.computing);
    for (const auto& f : failures) ADD_FAILURE() << f;
}

} // namespace

