/*
 * A QObject with one slot each for an invoked action, an activation token and a closed
 * notification, tied to the center's state by a weak pointer.
 */
#pragma once

// Receives the notification server's signals for FreedesktopNotificationCenter (internal).

#include "platform/system/UserNotificationCenter.h"

#include <QObject>
#include <QString>

#include <memory>

namespace mornex {

class FreedesktopNotificationListener : public QObject {
    Q_OBJECT
public:
    explicit FreedesktopNotificationListener(std::weak_ptr<FreedesktopNotificationCenter::State> state)
        : state_(std::move(state)) {}

public slots:
    void actionInvoked(uint id, const QString& key);
    void activationToken(uint id, const QString& token);
    void notificationClosed(uint id, uint reason);

private:
    // Weak, so the listener does not keep the state alive; lock it before each use and expect
    // null.
    std::weak_ptr<FreedesktopNotificationCenter::State> state_;
};

} // namespace mornex
