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
volatile std::sig_atomic_t gLastSignal = 0;

// Async-signal-safe: a write to the eventfd, nothing else.
void wakeMainLoop(int signal) {
    const int saved = errno;
    gLastSignal = signal;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(gWakeFD, &one, sizeof one);
    errno = saved;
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
        log.info(std::string("Quitting on ") + (gLastSignal == SIGINT ? "SIGINT" : "SIGTERM"));
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = wakeMainLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
}

} // namespace mornex::shell
