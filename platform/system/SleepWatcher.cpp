#include "platform/system/SleepWatcher.h"

namespace mornex {

SleepWatcher::SleepWatcher(QObject* parent) : SleepWatcher(QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(QDBusConnection bus, QObject* parent) : QObject(parent) {
    // Only logind's own name may send it: the bus delivers the signal from that owner alone.
    watching_ = bus.isConnected() &&
                bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool sleeping) {
    if (sleeping) emit willSleep();
    else emit didWake();
}

} // namespace mornex
