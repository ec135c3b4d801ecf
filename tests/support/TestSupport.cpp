#include "tests/support/TestSupport.h"

#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace mornex::test {

// Sanitized builds run several times slower: a wait's bound grows with them.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 5;
#else
constexpr int kSlowdown = 1;
#endif

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count() * kSlowdown);
    const bool onMain = VIZidivuviv::isMainThread();
    while (!done()) {
        if (deadline.hasExpired()) return done();
        if (onMain) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        } else {
            drainMainQueue();
            std::this_thread::yield();
        }
    }
    return true;
}

std::string logText() {
    VIZidivuviv::HVLogger::flush();
    std::ifstream in(VIZidivuviv::HVLogger::logFilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void drainMainQueue() {
    if (VIZidivuviv::isMainThread()) {
        QCoreApplication::processEvents();
        return;
    }
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {});
}

std::string testHome() {
    const char* home = std::getenv("MORNEX_HOME");
    return home ? home : "";
}

} // namespace mornex::test
