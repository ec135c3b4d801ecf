#pragma once

// Doing the damage for "nothing lost" tests: one test of this same binary runs in a child
// process and is killed with SIGKILL at a moment it announces. The child writes `marker` on
// its standard output when it is there, then blocks reading its standard input, which nobody
// writes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace mornex::test {

// A test of this same binary running in a child process. `output` reads its standard output;
// `input` is its standard input, on which it may block until killed.
struct TestChild {
    pid_t pid = 0;  // 0: it could not be started
    int output = -1;
    int input = -1;
};

// Runs the program at `path` with `arguments` in a child with `environment` ("NAME=value")
// added to ours (an entry there replaces ours of the same name).
inline TestChild spawnProgram(std::string path, std::vector<std::string> arguments,
                              const std::vector<std::string>& environment) {
    TestChild child;
    int out[2], in[2];
    if (::pipe(out) != 0) return child;
    if (::pipe(in) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& given : environment) replaced = replaced || given.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{path.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    child.output = out[0];
    child.input = in[1];
    return child;
}

// Runs this same binary with `arguments` in a child with `environment` added to ours.
inline TestChild spawnSelf(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    return spawnProgram(std::filesystem::read_symlink("/proc/self/exe").string(), std::move(arguments), environment);
}

// Runs the test `testName` (Suite.Test, disabled ones included) in a child with `environment`
// added to ours.
inline TestChild spawnTestChild(const std::string& testName, const std::vector<std::string>& environment) {
    return spawnSelf({"--gtest_filter=" + testName, "--gtest_also_run_disabled_tests"}, environment);
}

// Reads the child's output until `marker` appears or the output ends; returns what it read.
inline std::string readUntil(int output, const std::string& marker) {
    std::string seen;
    char buffer[256];
    while (seen.find(marker) == std::string::npos) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// How a reaped child ended, for a failure message.
inline std::string describeEnd(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Kills the child with SIGKILL and reaps it; true when that signal ended it. `ended`, when
// given, is told how it ended.
inline bool killTestChild(TestChild& child, std::string* ended = nullptr) {
    int status = 0;
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
    }
    ::close(child.output);
    ::close(child.input);
    if (ended) *ended = child.pid > 0 ? describeEnd(status) : "could not be started";
    return child.pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child test that wrote `started` when its body began (it flushes it). One that ended
// before that never reached what is under test (seen once in a loaded sanitized run: no
// output at all), so it is started again, twice at most; `notes` says how each such one ended.
struct StartedChild {
    TestChild child;
    std::string output;  // what it wrote, up to `started` when it began
    bool began = false;
    std::string notes;
};
inline StartedChild spawnStartedChild(const std::string& testName, const std::vector<std::string>& environment,
                                      const std::string& started = "started\n") {
    StartedChild result;
    for (int attempt = 0; attempt < 3 && !result.began; ++attempt) {
        result.child = spawnTestChild(testName, environment);
        result.output = readUntil(result.child.output, started);
        result.began = result.output.find(started) != std::string::npos;
        if (result.began) break;
        std::string ended;
        killTestChild(result.child, &ended);
        result.notes += "a child " + ended + " before it began, having written \"" + result.output + "\"; ";
    }
    return result;
}

// Whether a shared library whose file name holds `name` is mapped into this process.
inline bool libraryMapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

struct FinishedChild {
    std::string output;  // its standard output
    int exitCode = -1;   // -1: it could not be started, or did not exit by itself
};

// Runs the test `testName` in a child to its end (for what only a fresh process can show).
inline FinishedChild runTestChild(const std::string& testName, const std::vector<std::string>& environment = {}) {
    FinishedChild result;
    auto child = spawnTestChild(testName, environment);
    ::close(child.input);
    if (child.pid > 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(child.output, buffer, sizeof buffer)) > 0;)
            result.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        if (::waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    ::close(child.output);
    return result;
}

struct KilledChild {
    std::string output;   // what the child wrote up to the marker (all of it when it never came)
    bool sawMarker = false;
    bool killed = false;  // ended by the SIGKILL
};

// Runs the test `testName` in a child and kills it once it wrote `marker`.
inline KilledChild killChildAt(const std::string& testName, const std::vector<std::string>& environment,
                               const std::string& marker) {
    KilledChild result;
    // A child that wrote nothing at all ended before its test program began (see above): it
    // is started again, twice at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto child = spawnTestChild(testName, environment);
        if (child.pid == 0) {
            killTestChild(child);
            continue;
        }
        result.output = readUntil(child.output, marker);
        result.sawMarker = result.output.find(marker) != std::string::npos;
        result.killed = killTestChild(child);
        if (!result.output.empty()) break;
    }
    return result;
}

} // namespace mornex::test
