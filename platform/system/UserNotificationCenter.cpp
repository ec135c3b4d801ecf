#include "platform/system/UserNotificationCenter.h"

#include "platform/VIZidivuviv/MainThread.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace mornex {

namespace {
std::mutex sharedMutex;
std::shared_ptr<UserNotificationCenter> sharedCenter;
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
} // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedCenter) sharedCenter = std::make_shared<FreedesktopNotificationCenter>();
    return sharedCenter;
}

void UserNotificationCenter::setShared(std::shared_ptr<UserNotificationCenter> center) {
    std::lock_guard lock(sharedMutex);
    sharedCenter = std::move(center);
}

// --- Freedesktop ---

void FreedesktopNotificationCenter::whenServerKnown(std::function<void(bool present)> then) {
    VIZidivuviv::postToMain([then = std::move(then)] {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            then(false);
            return;
        }
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << kNotificationsService;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [then, watcher] {
            QDBusPendingReply<bool> reply = *watcher;
            watcher->deleteLater();
            then(!reply.isError() && reply.value());
        });
    });
}

void FreedesktopNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
    whenServerKnown([completion = std::move(completion)](bool present) {
        completion(present ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied);
    });
}

void FreedesktopNotificationCenter::requestAuthorization(int, AuthorizationCompletion completion) {
    whenServerKnown([completion = std::move(completion)](bool present) { completion(present, nullptr); });
}

void FreedesktopNotificationCenter::add(const UserNotificationRequest& request) {
    VIZidivuviv::postToMain([request] {
        auto call = QDBusMessage::createMethodCall(kNotificationsService, QStringLiteral("/org/freedesktop/Notifications"),
                                                   kNotificationsService, QStringLiteral("Notify"));
        call << QStringLiteral("Mornex") << uint(0) << QStringLiteral("mornex") << QString::fromStdString(request.title)
             << QString::fromStdString(request.body) << QStringList() << QVariantMap() << int(-1);
        QDBusConnection::sessionBus().asyncCall(call);
    });
}

// --- In memory ---

void InMemoryNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
    NotificationAuthorizationStatus status;
    {
        std::lock_guard lock(mutex_);
        ++settingsRequests_;
        status = status_;
    }
    VIZidivuviv::postToMain([completion = std::move(completion), status] { completion(status); });
}

void InMemoryNotificationCenter::requestAuthorization(int options, AuthorizationCompletion completion) {
    bool granted;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        authorizationRequests_.push_back(options);
        granted = granted_;
        error = error_;
    }
    VIZidivuviv::postToMain([completion = std::move(completion), granted, error] { completion(granted, error); });
}

void InMemoryNotificationCenter::add(const UserNotificationRequest& request) {
    std::lock_guard lock(mutex_);
    delivered_.push_back(request);
}

void InMemoryNotificationCenter::setStatus(NotificationAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void InMemoryNotificationCenter::setAuthorizationAnswer(bool granted, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    granted_ = granted;
    error_ = std::move(error);
}

int InMemoryNotificationCenter::settingsRequests() const {
    std::lock_guard lock(mutex_);
    return settingsRequests_;
}

std::vector<int> InMemoryNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::vector<UserNotificationRequest> InMemoryNotificationCenter::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

} // namespace mornex
