#pragma once

// Outside components the desktop build has no service for: the crash reporter, software
// updates and the review prompt. Each answers "unavailable" and records its calls, so the
// callers' paths exist and are tested. Main thread.

#include <set>
#include <string>
#include <vector>

namespace mornex {

class CrashReporter {
public:
    static CrashReporter& shared();
    bool isAvailable() const { return false; }
    void start() { ++startCalls; }
    int startCalls = 0;
};

// The software-update controller: made once, reading whether to check and download
// automatically at creation.
class UpdaterController {
public:
    UpdaterController(bool automaticallyChecksForUpdates, bool automaticallyDownloadsUpdates)
        : automaticallyChecksForUpdates(automaticallyChecksForUpdates),
          automaticallyDownloadsUpdates(automaticallyDownloadsUpdates) {}
    bool isAvailable() const { return false; }
    void checkForUpdates() { ++checkCalls; }
    bool automaticallyChecksForUpdates;
    bool automaticallyDownloadsUpdates;
    int checkCalls = 0;
};

class ReviewPrompt {
public:
    static ReviewPrompt& shared();
    bool isAvailable() const { return false; }
    // Asks for a review once the application was launched `launches` times over `days` days.
    void requestReviewIfAppropriate(int launches, int days) { requests.push_back({launches, days}); }
    std::vector<std::pair<int, int>> requests;
};

} // namespace mornex
