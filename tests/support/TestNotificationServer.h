#pragma once

// A freedesktop notification server on its own connection to the private test bus. Create,
// start, stop and delete it on the main thread; read what it saw from any thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "platform/VIZidivuviv/MainThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mornex::test {

class TestNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    static constexpr const char* kConnection = "test-notification-server";

    struct Shown {
        uint id;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    // Hold a NotificationBusLock meanwhile: other test processes use the same bus.
    bool start() {
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection));
        return bus->isConnected() && bus->registerObject(path(), this, QDBusConnection::ExportAllSlots) &&
               bus->registerService(service());
    }
    void stop() {
        bus->unregisterService(service());
        bus->unregisterObject(path());
        bus.reset();
        QDBusConnection::disconnectFromBus(kConnection);
    }

    // The user clicks (action "default") or presses a button of notification `id`; a server
    // that can hand the application an activation token sends it first.
    void invokeAction(uint id, const QString& action, const QString& activationToken = {}) {
        if (!activationToken.isEmpty()) emitSignal("ActivationToken", {id, activationToken});
        emitSignal("ActionInvoked", {id, action});
        emitSignal("NotificationClosed", {id, uint(3)});
    }
    // The user closes notification `id`.
    void dismiss(uint id) { emitSignal("NotificationClosed", {id, uint(2)}); }

    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex);
        return shown_;
    }
    std::vector<uint> closedByClient() const {
        std::lock_guard lock(mutex);
        return closed_;
    }

    std::atomic<int> notified{0};

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        std::lock_guard lock(mutex);
        uint id = static_cast<uint>(shown_.size() + 1);
        shown_.push_back({id, summary, body, actions, hints});
        ++notified;
        return id;
    }
    void CloseNotification(uint id) {
        std::lock_guard lock(mutex);
        closed_.push_back(id);
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

private:
    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    void emitSignal(const char* name, const QVariantList& arguments) {
        auto message = QDBusMessage::createSignal(path(), service(), QString::fromLatin1(name));
        message.setArguments(arguments);
        bus->send(message);
    }

    std::unique_ptr<QDBusConnection> bus;
    mutable std::mutex mutex;
    std::vector<Shown> shown_;
    std::vector<uint> closed_;
};

// Links handed to the URL router, in order (any thread).
class RoutedLinks {
public:
    void add(const std::string& link) {
        std::lock_guard lock(mutex_);
        links_.push_back(link);
    }
    std::vector<std::string> get() const {
        std::lock_guard lock(mutex_);
        return links_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> links_;
};

// Starts a server from the test thread (holding a NotificationBusLock); null on failure.
// stopNotificationServer ends it.
inline TestNotificationServer* startNotificationServer() {
    auto* server = VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { return new TestNotificationServer; });
    if (VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { return server->start(); })) return server;
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { delete server; });
    return nullptr;
}

inline void stopNotificationServer(TestNotificationServer* server) {
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        server->stop();
        delete server;
    });
}

} // namespace mornex::test
