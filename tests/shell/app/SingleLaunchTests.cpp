// Launches of the application itself over one data folder whose path is longer than a socket
// address can hold, with no runtime folder: a second launch hands its link to the first and
// ends, so only one process ever opens the store.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace mornex;

// Our environment for the application: its own home, a service that never answers, no
// runtime folder, no screen.
std::vector<std::string> appEnvironment(const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const char* name : {"XDG_RUNTIME_DIR=", "MORNEX_HOME=", "MORNEX_SERVICE_URL=", "QT_QPA_PLATFORM="})
            replaced = replaced || entry.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.push_back("MORNEX_HOME=" + home);
    env.push_back("MORNEX_SERVICE_URL=http://127.0.0.1:9");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

pid_t launch(std::vector<std::string> env, std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = MORNEX_APP_PATH;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether `pid` holds a lock on `file`, as the kernel's list of locks says.
bool holdsLock(pid_t pid, const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" after the number.
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder, device;
        fields >> number >> kind;
        if (kind == "->") fields >> kind;
        fields >> mode >> access >> holder >> device;
        const auto inode = device.substr(device.rfind(':') + 1);
        if (holder == std::to_string(pid) && inode == std::to_string(info.st_ino)) return true;
    }
    return false;
}

// The exit status once the process has ended (reaped), or none while it runs.
std::optional<int> exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

TEST(SingleLaunch, ASecondLaunchOverALongDataPathHandsItsLinkToTheFirst) {
    const auto home = test::testHome() + "/a-home-folder-whose-path-is-longer-than-a-socket-address-" + std::string(60, 'h');
    const auto lockFile = std::filesystem::path(home) / "data" / "Mornex.lock";
    const auto env = appEnvironment(home);
    const auto startTimeout = std::chrono::seconds(60);

    const pid_t first = launch(env, {});
    ASSERT_NE(first, 0);
    ASSERT_TRUE(test::waitUntil([&] { return holdsLock(first, lockFile) || exitStatus(first); }, startTimeout));
    ASSERT_TRUE(holdsLock(first, lockFile)) << "the first launch ended";

    // The second launch hands its link over and ends; it never opens the store.
    const pid_t second = launch(env, {"mornex://feed/1"});
    ASSERT_NE(second, 0);
    std::optional<int> secondEnded;
    EXPECT_TRUE(test::waitUntil([&] { return bool(secondEnded = exitStatus(second)); }, startTimeout));
    if (!secondEnded) kill(second);
    EXPECT_EQ(secondEnded, 0);
    EXPECT_FALSE(exitStatus(first)) << "the first instance ended";
    EXPECT_TRUE(holdsLock(first, lockFile));

    // The first one dies without cleaning up: the next launch takes the data folder over.
    kill(first);
    const pid_t third = launch(env, {});
    ASSERT_NE(third, 0);
    EXPECT_TRUE(test::waitUntil([&] { return holdsLock(third, lockFile) || exitStatus(third); }, startTimeout));
    EXPECT_TRUE(holdsLock(third, lockFile));
    kill(third);
}
