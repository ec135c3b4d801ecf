// URLs from a second launch over a real local socket; sleep and wake from a PrepareForSleep
// signal on the private test bus.

#include "platform/system/SleepWatcher.h"
#include "platform/system/URLIntake.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

TEST(SingleInstance, TheSocketIsShortAndLivesInAFolderOnlyTheUserCanOpen) {
    const QString savedRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString savedHome = qEnvironmentVariable("MORNEX_HOME");
    const auto runtime = QDir::tempPath() + "/mornex-runtime-" + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(runtime));
    // A data folder whose path alone is longer than a socket address can hold.
    const auto home = QString::fromStdString(test::testHome()) + "/a-home-folder-with-a-long-name-" + QString(80, 'x');
    qputenv("MORNEX_HOME", home.toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    ::chmod(runtime.toUtf8().constData(), 0700);
    EXPECT_TRUE(QString::fromStdString(SingleInstance::defaultServerName()).startsWith(runtime + "/"));
    // A runtime folder others can enter is not used, nor is a missing one: a private one of ours is.
    ::chmod(runtime.toUtf8().constData(), 0755);
    const auto fallback = SingleInstance::defaultServerName();
    EXPECT_FALSE(QString::fromStdString(fallback).startsWith(runtime));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultServerName(), fallback);
    EXPECT_LT(fallback.size(), sizeof(sockaddr_un::sun_path));
    struct stat info {};
    ASSERT_EQ(::lstat(std::filesystem::path(fallback).parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // And the running instance can listen there.
    EXPECT_TRUE(runOnMainQueueWithoutDeadlocking([&] {
        SingleInstance instance(fallback);
        return instance.listen();
    }));

    qputenv("MORNEX_HOME", savedHome.toUtf8());
    if (!savedRuntime.isEmpty()) qputenv("XDG_RUNTIME_DIR", savedRuntime.toUtf8());
    QDir(runtime).removeRecursively();
}

// Run in a child process by the test below: holds the lock of the folder it is given.
TEST(SingleInstance, DISABLED_HoldsTheDataFolderLock) {
    DataFolderLock lock(qEnvironmentVariable("MORNEX_LOCK_FOLDER").toStdString());
    ASSERT_EQ(lock.tryLock(), DataFolderLock::State::held);
    std::printf("lock-taken\n");
    std::fflush(stdout);
    char byte;
    (void)::read(0, &byte, 1);  // until killed
}

TEST(SingleInstance, ALaunchNeverSharesTheDataFolderWithAnotherProcess) {
    const auto folder = test::testHome() + "/held-data";
    std::filesystem::create_directories(folder);
    auto holder = test::spawnTestChild("SingleInstance.DISABLED_HoldsTheDataFolderLock", {"MORNEX_LOCK_FOLDER=" + folder});
    ASSERT_NE(holder.pid, 0);
    ASSERT_NE(test::readUntil(holder.output, "lock-taken").find("lock-taken"), std::string::npos);

    // The holder does not answer on the socket: after waiting for it, the launch gives up
    // instead of opening the store beside it.
    DataFolderLock lock(folder);
    EXPECT_EQ(lock.tryLock(), DataFolderLock::State::heldElsewhere);
    auto launch = runOnMainQueueWithoutDeadlocking([] { return std::make_unique<SingleInstance>(uniqueName()); });
    EXPECT_EQ(claimLaunch(*launch, lock, {"mornex://feed/1"}, std::chrono::milliseconds(300)), LaunchRole::alreadyRunning);
    EXPECT_FALSE(launch->isListening());

    // The holder dies without a word; its lock goes with it and the next launch runs.
    EXPECT_TRUE(test::killTestChild(holder));
    EXPECT_EQ(runOnMainQueueWithoutDeadlocking([&] { return claimLaunch(*launch, lock, {}); }), LaunchRole::runHere);
    EXPECT_EQ(lock.state(), DataFolderLock::State::held);
    EXPECT_TRUE(launch->isListening());
    runOnMainQueueWithoutDeadlocking([&] { launch.reset(); });
}

// Whatever someone put at the lock's name, a launch takes a lock that a second one sees, and
// what a link pointed to stays as it was.
TEST(SingleInstance, AStrayEntryAtTheLockNameIsReplacedByALockThatHolds) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& lock, const std::filesystem::path& elsewhere)> plant;
    };
    const std::vector<Case> cases = {
        {"link to a file", [](const auto& lock, const auto& elsewhere) {
             std::ofstream(elsewhere) << "not yours";
             std::filesystem::create_symlink(elsewhere, lock);
         }},
        {"dangling link", [](const auto& lock, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, lock); }},
        {"pipe", [](const auto& lock, const auto&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = std::filesystem::path(test::testHome()) / "stray-lock" / c.name;
        const auto elsewhere = std::filesystem::path(test::testHome()) / "stray-lock" / (std::string(c.name) + "-target");
        std::filesystem::remove_all(folder);
        std::filesystem::remove(elsewhere);
        std::filesystem::create_directories(folder);
        c.plant(folder / "Mornex.lock", elsewhere);

        DataFolderLock first(folder);
        EXPECT_EQ(first.tryLock(), DataFolderLock::State::held) << first.failure();
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(first.file())));
        DataFolderLock second(folder);
        EXPECT_EQ(second.tryLock(), DataFolderLock::State::heldElsewhere) << second.failure();
        if (std::filesystem::exists(elsewhere)) {
            std::ifstream in(elsewhere);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "not yours");
        }
    }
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
