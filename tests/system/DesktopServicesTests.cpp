/*
 * Exercises the desktop services: notifications and the launcher badge against real D-Bus traffic,
 * and the unavailable services through their callbacks. Tests that need a session bus skip
 * themselves without one. The test thread drives the steps, while Qt objects that receive bus
 * messages are created and deleted on the main thread, where their slots run. Asynchronous answers
 * are collected in atomics or under a mutex and then waited for.
 */
#include "platform/system/DockTile.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/UserNotificationCenter.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/NotificationBusLock.h"
#include "tests/support/TestNotificationServer.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

using namespace mornex;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;
using mornex::test::TestNotificationServer;

// Catches the launcher-entry signal on the private bus.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    // Guards the fields below: the slot writes them on the main thread while the test thread polls
    // for them.
    std::mutex mutex;
    std::optional<QVariantMap> last;
    QString uri;
public slots:
    // The parameter types must agree with the SLOT text in the connect call, which is matched at
    // run time and not by the compiler.
    void update(const QString& appURI, const QVariantMap& properties) {
        std::lock_guard lock(mutex);
        uri = appURI;
        last = properties;
    }
};

namespace {

bool haveBus() { return QDBusConnection::sessionBus().isConnected(); }

NotificationAuthorizationStatus statusNow(UserNotificationCenter& center) {
    // -1 means not answered yet. The callback arrives later on the main thread, so this function
    // turns it into a plain return value for the test thread.
    std::atomic<int> status{-1};
    center.getNotificationSettings([&](NotificationAuthorizationStatus s) {
        EXPECT_TRUE(VIZidivuviv::isMainThread());
        status = static_cast<int>(s);
    });
    EXPECT_TRUE(test::waitUntil([&] { return status >= 0; }));
    return static_cast<NotificationAuthorizationStatus>(status.load());
}

bool grantedNow(UserNotificationCenter& center) {
    std::atomic<int> granted{-1};
    center.requestAuthorization(kNotificationAlert | kNotificationBadge | kNotificationSound,
                                [&](bool g, std::exception_ptr error) { granted = (g && !error) ? 1 : 0; });
    EXPECT_TRUE(test::waitUntil([&] { return granted >= 0; }));
    return granted == 1;
}

TEST(FreedesktopNotifications, AllowedExactlyWhileANotificationServerIsOnTheBus) {
    if (!haveBus()) GTEST_SKIP() << "no session bus (run through scripts/test)";
    // Taken before the first check: a server started by another process on this bus would turn the
    // expected denial into an authorization.
    test::NotificationBusLock lock;
    ASSERT_TRUE(lock.held());
    // One center serves all the stages below, so it has to notice a server that arrives or leaves
    // during its lifetime.
    FreedesktopNotificationCenter center;

    EXPECT_EQ(statusNow(center), NotificationAuthorizationStatus::denied);
    EXPECT_FALSE(grantedNow(center));

    auto* server = test::startNotificationServer();
    ASSERT_TRUE(server);

    EXPECT_EQ(statusNow(center), NotificationAuthorizationStatus::authorized);
    EXPECT_TRUE(grantedNow(center));
    UserNotificationRequest request;
    request.identifier = "1";
    request.title = "New article";
    center.add(request);
    // The server raises this count after storing the notification, so once it reads 1 the entry at
    // index 0 exists.
    EXPECT_TRUE(test::waitUntil([&] { return server->notified.load() == 1; }));
    EXPECT_EQ(server->shown().at(0).summary, "New article");

    // This also deletes the server, so the pointer must not be used from here on.
    test::stopNotificationServer(server);
    EXPECT_EQ(statusNow(center), NotificationAuthorizationStatus::denied);
}

TEST(DockTile, BadgeGoesToTheLauncherSignalAndBack) {
    if (!haveBus()) GTEST_SKIP() << "no session bus (run through scripts/test)";
    // Created on the main thread so that the object belongs to it and its slot runs in the event
    // loop there.
    auto* listener = runOnMainQueueWithoutDeadlocking([] { return new LauncherListener; });
    // Connected before a badge is set, because D-Bus does not keep signals for later listeners.
    // The empty service name accepts the signal from any sender.
    ASSERT_TRUE(runOnMainQueueWithoutDeadlocking([&] {
        return QDBusConnection::sessionBus().connect(QString(), DockTile::kObjectPath, "com.canonical.Unity.LauncherEntry",
                                                     "Update", listener, SLOT(update(QString, QVariantMap)));
    }));
    // Gives nothing until a first signal has come, so a wait cannot take the initial state for a
    // count of 0.
    auto lastCount = [&]() -> std::optional<std::pair<qint64, bool>> {
        std::lock_guard lock(listener->mutex);
        if (!listener->last) return std::nullopt;
        return std::make_pair(listener->last->value("count").toLongLong(), listener->last->value("count-visible").toBool());
    };

    runOnMainQueueWithoutDeadlocking([] { DockTile::shared().setBadgeLabel("42"); });
    EXPECT_TRUE(test::waitUntil([&] { return lastCount() == std::make_pair(qint64(42), true); }));
    EXPECT_EQ(runOnMainQueueWithoutDeadlocking([&] { return listener->uri; }), DockTile::kApplicationURI);

    // Removing the badge must itself send a signal, with count 0 and the count hidden; otherwise a
    // launcher would keep showing 42.
    runOnMainQueueWithoutDeadlocking([] { DockTile::shared().setBadgeLabel(std::nullopt); });
    EXPECT_TRUE(test::waitUntil([&] { return lastCount() == std::make_pair(qint64(0), false); }));
    EXPECT_EQ(runOnMainQueueWithoutDeadlocking([] { return DockTile::shared().badgeLabel(); }), std::nullopt);
    runOnMainQueueWithoutDeadlocking([&] { delete listener; });
}

TEST(UnavailableServices, ReportUnavailableAndRecordTheirCalls) {
    UnavailableRemoteNotifications remote;
    std::atomic<int> failures{0};
    std::string message;
    remote.setFailureHandler([&](const MornexError& e) {
        // Written before the count rises, so the message is complete once the wait below has seen
        // both failures.
        message = e.message();
        ++failures;
    });
    EXPECT_FALSE(remote.isRegisteredForRemoteNotifications());
    remote.registerForRemoteNotificationTypes(7);
    remote.registerForRemoteNotifications();
    // Both ways of registering report a failure, hence two, while the counter of plain
    // registrations checked below stays at 1.
    EXPECT_TRUE(test::waitUntil([&] { return failures == 2; }));
    EXPECT_EQ(message, "unavailable");
    EXPECT_EQ(remote.registerCalls(), 1);
    EXPECT_EQ(remote.typeRegistrations(), std::vector<int>{7});

    UnavailableDeviceCheck check;
    EXPECT_FALSE(check.isSupported());
    bool failed = false;
    // Checked without a wait: the callback has to run before generateToken returns, with no token
    // and an error.
    check.generateToken([&](std::optional<std::string> token, std::exception_ptr error) { failed = !token && error; });
    EXPECT_TRUE(failed);
}

} // namespace

#include "DesktopServicesTests.moc"
