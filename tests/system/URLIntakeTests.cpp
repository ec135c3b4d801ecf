// URLs from a second launch over a real local socket; sleep and wake from a PrepareForSleep
// signal on the private test bus.

#include "platform/system/SleepWatcher.h"
#include "platform/system/URLIntake.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace mornex;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

struct Received {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return urls;
    }
};

std::string uniqueName() {
    static std::atomic<int> n{0};
    return "mornex-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// The running instance, on the main thread, recording what reaches it.
std::unique_ptr<SingleInstance> startListening(const std::string& name, Received& received) {
    return runOnMainQueueWithoutDeadlocking([&] {
        auto instance = std::make_unique<SingleInstance>(name);
        EXPECT_TRUE(instance->listen());
        QObject::connect(instance.get(), &SingleInstance::urlReceived, [&received](const QString& url) {
            std::lock_guard lock(received.mutex);
            received.urls.push_back(url.toStdString());
        });
        return instance;
    });
}

} // namespace

TEST(SingleInstance, ASecondLaunchHandsItsURLsToTheRunningInstance) {
    const auto name = uniqueName();
    Received received;
    auto first = startListening(name, received);

    SingleInstance second(name);
    ASSERT_TRUE(second.forwardToRunningInstance({"mornex://feed/12", "feed:https://example.com/rss"}));
    ASSERT_TRUE(test::waitUntil([&] { return received.take().size() == 2; }));
    EXPECT_EQ(received.take(), (std::vector<std::string>{"mornex://feed/12", "feed:https://example.com/rss"}));

    // A message too large to be URLs is dropped whole.
    QLocalSocket flood;
    flood.connectToServer(QString::fromStdString(name));
    ASSERT_TRUE(flood.waitForConnected(1000));
    flood.write(QByteArray(SingleInstance::maximumMessageBytes + 10, 'a'));
    flood.waitForBytesWritten(1000);
    flood.disconnectFromServer();
    QLocalSocket probe;  // the server still answers afterwards
    probe.connectToServer(QString::fromStdString(name));
    EXPECT_TRUE(probe.waitForConnected(1000));
    probe.disconnectFromServer();
    test::drainMainQueue();
    EXPECT_EQ(received.take().size(), 2u);

    runOnMainQueueWithoutDeadlocking([&] { first.reset(); });
    SingleInstance late(name);
    EXPECT_FALSE(late.forwardToRunningInstance({"mornex://feed/1"}, 200));
}

TEST(SingleInstance, TakesOverASocketLeftByACrashedInstance) {
    const auto name = uniqueName();
    // A socket file nobody listens on, as a crashed instance leaves it.
    const auto path = (QDir::tempPath() + "/" + QString::fromStdString(name)).toStdString();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    SingleInstance second(name);
    EXPECT_FALSE(second.forwardToRunningInstance({"mornex://feed/1"}, 200));
    runOnMainQueueWithoutDeadlocking([&] {
        SingleInstance next(name);
        EXPECT_TRUE(next.listen());
    });
}

TEST(SingleInstance, SendsNothingToAListenerOfAnotherUser) {
    const auto name = uniqueName();
    Received received;
    auto first = startListening(name, received);
    // The listener answers, but not as the user the launch expects: it starts on its own.
    SingleInstance launch(name);
    launch.setExpectedPeerUser(::getuid() + 1);
    EXPECT_FALSE(launch.forwardToRunningInstance({"mornex://auth/secret"}));
    test::drainMainQueue();
    EXPECT_TRUE(received.take().empty());
    runOnMainQueueWithoutDeadlocking([&] { first.reset(); });
}

TEST(SingleInstance, TheSocketLivesInAFolderOnlyTheUserCanOpen) {
    const QString saved = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const auto runtime = QDir::tempPath() + "/mornex-runtime-" + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(runtime));
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    ::chmod(runtime.toUtf8().constData(), 0700);
    EXPECT_TRUE(QString::fromStdString(SingleInstance::defaultServerName()).startsWith(runtime + "/"));
    // A runtime folder others can enter is not used: the data folder's own one is.
    ::chmod(runtime.toUtf8().constData(), 0755);
    const auto fallback = SingleInstance::defaultServerName();
    EXPECT_FALSE(QString::fromStdString(fallback).startsWith(runtime));
    struct stat info {};
    ASSERT_EQ(::stat(std::filesystem::path(fallback).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultServerName(), fallback);
    if (!saved.isEmpty()) qputenv("XDG_RUNTIME_DIR", saved.toUtf8());
    QDir(runtime).removeRecursively();
}

TEST(SleepWatcher, FollowsPrepareForSleep) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    std::atomic<int> sleeps{0}, wakes{0};
    auto watcher = runOnMainQueueWithoutDeadlocking([&] {
        auto w = std::make_unique<SleepWatcher>(bus);
        QObject::connect(w.get(), &SleepWatcher::willSleep, [&] { ++sleeps; });
        QObject::connect(w.get(), &SleepWatcher::didWake, [&] { ++wakes; });
        return w;
    });
    ASSERT_TRUE(watcher->isWatching());
    // The signal counts only from logind's name; claim it on the test bus for the test.
    ASSERT_TRUE(runOnMainQueueWithoutDeadlocking([&] { return bus.registerService("org.freedesktop.login1"); }));
    for (bool sleeping : {true, false}) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << sleeping;
        runOnMainQueueWithoutDeadlocking([&] { bus.send(signal); });
    }
    EXPECT_TRUE(test::waitUntil([&] { return sleeps == 1 && wakes == 1; }));
    runOnMainQueueWithoutDeadlocking([&] {
        bus.unregisterService("org.freedesktop.login1");
        watcher.reset();
    });
}
