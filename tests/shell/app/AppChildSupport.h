#pragma once

// The application itself run as a child over a data folder of the test's: made ready, and its
// end looked at.

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <QSettings>

#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace mornex::test {

// A returning user's data folder: signed in, every first-run step done.
inline void prepareSignedInHome(const std::filesystem::path& home, const std::filesystem::path& storeTemplate) {
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "config");
    std::filesystem::copy_file(storeTemplate, home / "data" / "Mornex.sqlite");
    QSettings settings(QString::fromStdString((home / "config" / "Mornex.conf").string()), QSettings::IniFormat);
    for (const char* key : {"hasShownIntro", "CS:2022.04.hasIndexedFeeds", "CS:2022.04.hasIndexedArticles",
                            "CS:2022.04.hasIndexedArticles.reset-01",
                            "hasPerformedInitialArticleFiltering-2024-04-27-08_36", "resetEnclosures-2024-04-10-16_32"})
        settings.setValue(key, "true");
}

// Reads the child's output until `marker` appears, the output ends or `limit` passes; returns
// what it read.
inline std::string readUntilWithin(int output, const std::string& marker, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    std::string seen;
    char buffer[256];
    while (seen.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{output, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) break;
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// How a reaped child ended: "" when it exited with `expected`.
inline std::string endedWith(int status, int expected = 0) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == expected) return "";
    return WIFSIGNALED(status) ? std::string("ended by ") + strsignal(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
}

// How the application ended, once it has: "" when it exited with `expected`.
inline std::string endOf(TestChild& app, int expected = 0) {
    int status = 0;
    ::waitpid(app.pid, &status, 0);
    ::close(app.output);
    ::close(app.input);
    return endedWith(status, expected);
}

} // namespace mornex::test
