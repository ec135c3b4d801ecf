#pragma once

// Test processes share one private bus, and the notification service name on it. A test
// that starts a notification server or expects none holds this lock for its whole run:
// the lock is a name of its own on that bus, queued for and held until destruction.
// Use it from the test thread; never hold two at once.

#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace mornex::test {

class NotificationBusLock {
public:
    NotificationBusLock() {
        held_ = VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {
            auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
            return bus.isConnected() &&
                   bus.interface()
                       ->registerService(kName, QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement)
                       .isValid();
        });
        held_ = held_ && waitUntil([] {
                    return VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {
                        auto bus = QDBusConnection(kConnection);
                        return bus.interface()->serviceOwner(kName).value() == bus.baseService();
                    });
                }, std::chrono::seconds(120));
    }
    ~NotificationBusLock() {
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {
            QDBusConnection(kConnection).interface()->unregisterService(kName);
            QDBusConnection::disconnectFromBus(kConnection);
        });
    }
    NotificationBusLock(const NotificationBusLock&) = delete;
    NotificationBusLock& operator=(const NotificationBusLock&) = delete;

    bool held() const { return held_; }

private:
    static constexpr const char* kConnection = "mornex-notification-bus-lock";
    static constexpr const char* kName = "org.mornex.test.NotificationServerLock";
    bool held_ = false;
};

} // namespace mornex::test
