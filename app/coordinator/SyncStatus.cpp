/*
 * Holds one main-thread flag and hands subscribers its current value at once, then each change.
 */
#include "app/coordinator/SyncStatus.h"

#include "platform/VIZidivuviv/MainThread.h"

namespace mornex {

SyncStatus& SyncStatus::shared() {
    static SyncStatus* status = new SyncStatus;  // lives as long as the process
    return *status;
}

void SyncStatus::setServiceUnreachable(bool v) {
    VIZidivuviv::assertMainThread();
    // Setting the same value again emits nothing, so subscribers hear true, true, false as two
    // calls.
    if (serviceUnreachable_ == v) return;
    serviceUnreachable_ = v;
    emit serviceUnreachableChanged(v);
}

QMetaObject::Connection SyncStatus::subscribeServiceUnreachable(const QObject* receiver, std::function<void(bool)> fn) {
    VIZidivuviv::assertMainThread();
    fn(serviceUnreachable_);
    // With a null receiver the connection is tied to this object and lasts until disconnected.
    return QObject::connect(this, &SyncStatus::serviceUnreachableChanged, receiver ? receiver : this,
                            [fn = std::move(fn)](bool v) { fn(v); });
}

} // namespace mornex
