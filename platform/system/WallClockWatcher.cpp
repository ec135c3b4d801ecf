/*
 * Watches for changes to the wall clock through a kernel timer whose cancellation is the event of
 * interest. The constructor creates and arms the timer, then lets a socket notifier call
 * readable() on the Qt event loop; readable() tells a cancellation from an expiry, arms the timer
 * again and emits the signal.
 */
#include "platform/system/WallClockWatcher.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace mornex {

namespace {

const VIZidivuviv::HVLogger& wallClockLogger() {
    static const VIZidivuviv::HVLogger instance("Mornex", "WallClock");
    return instance;
}

} // namespace

WallClockWatcher::WallClockWatcher(QObject* parent) : QObject(parent) {
    fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0 || !arm()) {
        // The error text is built before close(), which may overwrite errno.
        wallClockLogger().warning(std::string("A set wall clock goes unnoticed until the day's next check: ") + std::strerror(errno));
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
}

WallClockWatcher::~WallClockWatcher() {
    // The notifier is a child, deleted later by the QObject destructor, so it is silenced before
    // its descriptor is closed.
    if (notifier_) notifier_->setEnabled(false);
    if (fd_ >= 0) ::close(fd_);
}

// Far ahead, as an absolute time: only a set clock (or, decades on, that time) ends the wait.
bool WallClockWatcher::arm() {
    // Cancel-on-set takes effect only for an absolute time on a real-time clock, hence the current
    // time plus 315,360,000 seconds.
    itimerspec spec{};
    spec.it_value.tv_sec = std::time(nullptr) + 10L * 365 * 24 * 3600;
    return timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void WallClockWatcher::readable() {
    std::uint64_t expirations = 0;
    const auto n = ::read(fd_, &expirations, sizeof expirations);
    const bool set = n < 0 && errno == ECANCELED;
    if (n < 0 && !set && errno == EAGAIN) return;
    // Cancelled timers stay cancelled, an expired one stays quiet: armed again either way.
    if (!arm()) {
        wallClockLogger().error(std::string("The wall clock is no longer watched: ") + std::strerror(errno));
        notifier_->setEnabled(false);
    }
    // Emitted after arming, so a further change made while receivers run is caught by the new
    // timer.
    if (set) emit clockWasSet();
}

} // namespace mornex
