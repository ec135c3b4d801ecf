#include "app/shell/QuitSignals.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/eventfd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include <unistd.h>

namespace mornex::shell {

namespace {

int gWakeFD = -1;
// The signal that began the quit, and whether a SIGINT or SIGTERM came after it.
volatile std::sig_atomic_t gFirstSignal = 0;
volatile std::sig_atomic_t gEndAtOnce = 0;

// Async-signal-safe: plain stores and a write to the eventfd, nothing else.
void wakeMainLoop(int signal) {
    const int saved = errno;
    if (gFirstSignal == 0) gFirstSignal = signal;
    else if (signal == SIGINT || signal == SIGTERM) gEndAtOnce = 1;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(gWakeFD, &one, sizeof one);
    errno = saved;
}

std::string nameOf(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
    }
}

} // namespace

void quitOnTerminationSignals() {
    if (gWakeFD >= 0) return;
    gWakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gWakeFD < 0) return;
    auto* notifier = new QSocketNotifier(gWakeFD, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(gWakeFD, &count, sizeof count);
        static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
        static bool quitting = false;
        if (quitting) return;
        quitting = true;
        log.info("Quitting on " + nameOf(gFirstSignal));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = wakeMainLoop;
    sigemptyset(&action.sa_mask);
    // One handler at a time: the first signal is settled before a second one is looked at.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

bool askedToEndAtOnce() { return gEndAtOnce != 0; }

} // namespace mornex::shell
