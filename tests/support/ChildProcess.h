#pragma once

// Doing the damage for "nothing lost" tests: one test of this same binary runs in a child
// process and is killed with SIGKILL at a moment it announces. The child writes `marker` on
// its standard output when it is there, then blocks reading its standard input, which nobody
// writes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace mornex::test {

struct KilledChild {
    std::string output;   // what the child wrote up to the marker (all of it when it never came)
    bool sawMarker = false;
    bool killed = false;  // ended by the SIGKILL
};

// Runs the test `testName` (Suite.Test, disabled ones included) in a child with `environment`
// ("NAME=value") added to ours and kills it once it wrote `marker`.
inline KilledChild killChildAt(const std::string& testName, const std::vector<std::string>& environment,
                               const std::string& marker) {
    KilledChild result;
    int out[2], in[2];
    if (::pipe(out) != 0) return result;
    if (::pipe(in) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + testName;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (spawned == 0) {
        char buffer[256];
        while (result.output.find(marker) == std::string::npos) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        result.sawMarker = result.output.find(marker) != std::string::npos;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    ::close(out[0]);
    ::close(in[1]);
    return result;
}

} // namespace mornex::test
