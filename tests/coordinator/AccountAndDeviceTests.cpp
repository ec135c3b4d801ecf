#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/NotificationBusLock.h"

#include "Networking/FeedsManager/FeedsManager+User.h"
#include "app/coordinator/CoordinatorSettings.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"

#include <QDBusConnection>

#include <condition_variable>
#include <fstream>
#include <future>
#include <QDBusConnectionInterface>

namespace coordinator_test {
namespace {

// What processUUID reported. Both members can be empty or set independently, so tests check the
// one they care about.
struct UUIDResult {
    std::shared_ptr<Plinth::UserMO> user;
    std::optional<MornexError> error;
};

class AccountTest : public CoordinatorTest {
protected:
    // Runs processUUID and waits for its answer. The callback fills result before it sets done, so
    // once the wait ends the whole result can be read from this thread.
    UUIDResult process(const std::string& uuid, bool create) {
        std::atomic<bool> done{false};
        UUIDResult result;
        onMain([&] {
            coordinator->processUUID(uuid, create, [&](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
                result.user = std::move(user);
                try {
                    if (error) std::rethrow_exception(error);
                } catch (const MornexError& e) {
                    result.error = e;
                } catch (...) {
                    // Keeps an error of another type visible: it arrives with code -1, which no
                    // test mistakes for a status such as 404 or 500.
                    result.error = makeError("other", -1);
                }
                done = true;
            });
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        // Lets main-queue work that follows the answer finish before the test looks at the
        // coordinator.
        test::drainMainQueue();
        return result;
    }
    std::vector<std::string> events() { return coordinator->analytics().pendingEventNames(); }
};

TEST_F(AccountTest, KnownUUIDIsFetchedAndLeftToTheCaller) {
    auto result = process("known-uuid", true);
    ASSERT_TRUE(result.user);
    EXPECT_EQ(onMain([&] { return result.user->userID(); }), 7);
    // The fetched user is only handed back. Making it the coordinator's own user is left to the
    // caller, unlike for a newly created one below.
    EXPECT_EQ(onMain([&] { return coordinator->user(); }), nullptr);
    // Creating was allowed here, yet no PUT went out, because the account was found.
    EXPECT_EQ(service->requests("PUT", "/2025.7/user").size(), 0u);
}

TEST_F(AccountTest, UnknownUUIDIsCreatedOnlyWhenAllowed) {
    auto refused = process("new-uuid", false);
    EXPECT_FALSE(refused.user);
    ASSERT_TRUE(refused.error);
    // With creation not allowed, the service's "not found" is passed on as the answer.
    EXPECT_EQ(refused.error->code(), 404);

    auto created = process("new-uuid", true);
    ASSERT_TRUE(created.user);
    EXPECT_FALSE(created.error);
    // The new user is stored and then set up.
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->user() != nullptr; }); }));
    EXPECT_EQ(FeedsManager::shared().userUUID(), "new-uuid");
    // A permanent object ID tells that the user was saved, not merely inserted into a context.
    EXPECT_FALSE(onMain([&] { return coordinator->user()->objectID().isTemporaryID(); }));
    // The UUID is a credential: it stays out of events and the log.
    for (const auto& e : events()) EXPECT_EQ(e.find("new-uuid"), std::string::npos) << e;
    // Flushed first, so that lines still held in memory are part of the file searched below.
    VIZidivuviv::HVLogger::flush();
    std::ifstream log(VIZidivuviv::HVLogger::logFilePath());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("new-uuid"), std::string::npos);
}

TEST_F(AccountTest, OtherFailuresReachTheCallerUnchanged) {
    // Creation is allowed in this call, so the test shows that only a missing account leads to a
    // PUT. A failing server must not cause a second account.
    service->injectReply("GET", "/2025.7/user", test::ServiceReply::error(500, "Server is down"), 1);
    auto down = process("new-uuid", true);
    ASSERT_TRUE(down.error);
    EXPECT_EQ(down.error->code(), 500);
    EXPECT_EQ(service->requests("PUT", "/2025.7/user").size(), 0u);
}

TEST_F(AccountTest, SupportTextNamesTheAccountByNumber) {
    // Without an identifier the text shows 0 for the device, and without a user "No UUID" for the
    // account.
    FeedsManager::shared().setDeviceID(std::nullopt);
    auto text = onMain([&] { return coordinator->deviceInfoText(); });
    EXPECT_NE(text.find("\nDevice UUID: 0\nAccount ID: No UUID\nApp: "), std::string::npos) << text;
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
    // Started again after the user was stored, so that the coordinator comes up with an account.
    startCoordinator();
    text = onMain([&] { return coordinator->deviceInfoText(); });
    EXPECT_NE(text.find("Account ID: 7\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("known-uuid"), std::string::npos);
}

TEST_F(CoordinatorTest, SyncCompletedRecordsItOnlyWithAUser) {
    auto bookmarks = std::make_shared<NamedTask>("BookmarksTask");
    VIZidivuviv::OperationsManager::shared().add(bookmarks);
    // The task runs once for being added. Waiting for that run gives the later checks a fixed
    // starting count of 1.
    ASSERT_TRUE(test::waitUntil([&] { return bookmarks->runs == 1; }));
    onMain([&] {
        coordinator->setSyncProgress(1);
        coordinator->syncCompleted();
    });
    // The progress is reset even without a user; only the record, the event and the new run of the
    // task are held back.
    EXPECT_EQ(onMain([&] { return coordinator->syncProgress(); }), 0);
    // The same half second after which the task runs again in the second half of this test, so a
    // run started by mistake would be due by now.
    clock->advanceSeconds(0.5);
    test::drainMainQueue();
    EXPECT_EQ(bookmarks->runs, 1);
    EXPECT_TRUE(coordinator->analytics().pendingEventNames().size() == 1);  // only the launch event

    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
    startCoordinator();
    onMain([&] {
        coordinator->setSyncProgress(1);
        // A progress of 1 already counts as finished, even before syncCompleted has put it back to
        // 0.
        EXPECT_FALSE(coordinator->isSyncing());
        coordinator->syncCompleted();
    });
    auto names = coordinator->analytics().pendingEventNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Sync completed"), names.end());
    clock->advanceSeconds(0.5);
    EXPECT_TRUE(test::waitUntil([&] { return bookmarks->runs == 2; }));
    EXPECT_GT(CoordinatorKeys::lastUpdated().value(), 0);
}

// --- Device identifier ---

class DeviceIDTest : public CoordinatorTest {
protected:
    // Runs setupDeviceID to its end, so that the identifier can be read from FeedsManager right
    // after.
    void setup() {
        std::atomic<bool> done{false};
        onMain([&] { coordinator->setupDeviceID([&] { done = true; }); });
        ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    }
};

TEST_F(DeviceIDTest, StoredIdentifierIsReusedFromTheRealKeychain) {
    if (!SecretServiceKeychainBackend::isAvailable()) GTEST_SKIP() << "no Secret Service (run through scripts/test)";
    auto real = std::make_shared<SecretServiceKeychainBackend>();
    KeychainBackend::setShared(real);
    // An identifier is accepted by its length of 64 characters, so a repeated letter will do.
    const std::string stored(64, 'a');
    real->write("com.halvorsoft.mornex", "deviceID", stored);
    real->write("com.halvorsoft.mornex", "rawDeviceID", "kept");
    setup();
    EXPECT_EQ(FeedsManager::shared().deviceID(), stored);
    // With a valid identifier in place its source is left alone, even though this text could not
    // have produced it.
    EXPECT_EQ(real->read("com.halvorsoft.mornex", "rawDeviceID"), "kept");

    // 63 characters is not an identifier: a new one replaces it, and its source too.
    real->write("com.halvorsoft.mornex", "deviceID", std::string(63, 'b'));
    setup();
    auto made = FeedsManager::shared().deviceID();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 64u);
    EXPECT_EQ(real->read("com.halvorsoft.mornex", "deviceID"), made);
    auto raw = real->read("com.halvorsoft.mornex", "rawDeviceID");
    ASSERT_TRUE(raw);
    // 32 hexadecimal digits and 4 hyphens make 36.
    EXPECT_EQ(raw->size(), 36u);  // the UUID's text
    // The real keychain outlasts the test, so the entries are taken out again.
    real->removeAll("com.halvorsoft.mornex");
}

TEST_F(DeviceIDTest, AttestedDevicesUseTheirTokenAndFallBackOnFailure) {
    // Seven bytes: two control characters and five letters. The token is raw data and has to come
    // back from the keychain unchanged.
    auto check = std::make_shared<InMemoryDeviceCheck>(std::string("\x01\x02token", 7));
    DeviceCheck::setCurrent(check);
    setup();
    const auto fromToken = FeedsManager::shared().deviceID();
    ASSERT_TRUE(fromToken);
    EXPECT_EQ(keychain->read("com.halvorsoft.mornex", "rawDeviceID"), std::string("\x01\x02token", 7));

    // A token whose identifier cannot be stored gives way to the UUID fallback.
    keychain->removeAll("com.halvorsoft.mornex");
    // The keychain was emptied just before, so the first identifier cannot simply be read back.
    // From here on it also fails.
    keychain->setFailure(MornexError(kKeychainErrorDomain, kKeychainAuthFailed, "locked"));
    setup();
    EXPECT_TRUE(FeedsManager::shared().deviceID());
    // Differs from the first identifier, which shows that it was not derived from the same token
    // again.
    EXPECT_NE(FeedsManager::shared().deviceID(), fromToken);
    // One request for each setup: the second run also tried the token before it turned to the
    // UUID.
    EXPECT_EQ(check->tokenRequests(), 2);
}

// Holds every keychain read until released, as a slow Secret Service would.
class HeldKeychain : public InMemoryKeychainBackend {
public:
    // Blocks the calling thread until release. The lock is given up before the base class reads,
    // so m_ guards only open_. Writing is not held back, which lets a test fill the keychain
    // first.
    std::optional<std::string> read(const std::string& service, const std::string& key) override {
        std::unique_lock lock(m_);
        released_.wait(lock, [&] { return open_; });
        lock.unlock();
        return InMemoryKeychainBackend::read(service, key);
    }
    // Opens the keychain for good: later reads pass without waiting. The flag is set under the
    // lock, so a reader that has just found it false cannot miss the wake-up.
    void release() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable released_;
    bool open_ = false;
};

TEST_F(DeviceIDTest, FirstRequestsWaitForTheStoredIdentifier) {
    auto held = std::make_shared<HeldKeychain>();
    const std::string stored(64, 'c');
    held->write("com.halvorsoft.mornex", "deviceID", stored);
    KeychainBackend::setShared(held);
    // An identifier left in FeedsManager would let the request go out at once, and nothing would
    // be seen waiting.
    FeedsManager::shared().setDeviceID(std::nullopt);
    // Not waited for, unlike in setup: the read behind it stays blocked until release.
    onMain([&] { coordinator->setupDeviceID(); });
    service->clearRequests();
    // Runs on a thread of its own, because the call blocks until the identifier is known and this
    // thread has to release it.
    auto request = std::async(std::launch::async, [] { return getUser(FeedsManager::shared(), "known-uuid"); });
    // The request holds until the stored identifier has been read.
    const bool waited = test::waitUntil([] { return FeedsManager::shared().requestsWaitingForDeviceID() == 1; });
    EXPECT_TRUE(service->requests().empty());
    held->release();
    request.get();
    EXPECT_TRUE(waited);
    ASSERT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(service->requests().front().header("x-device"), stored);
}

// --- Push registration ---

class PushTest : public CoordinatorTest {
protected:
    // Returns whether an answer came and whether it was yes. The answer starts at -1 for none and
    // becomes 0 or 1, so a missing answer gives {false, false} and a refusal {true, false}.
    std::pair<bool, bool> registerNow(bool immediate = true) {
        std::atomic<int> answer{-1};
        onMain([&] { coordinator->registerForNotifications([&](std::exception_ptr, bool ok) { answer = ok; }, immediate); });
        // Drained before the clock moves, so that a delayed request has set its timer by the time
        // the 2 seconds pass.
        test::drainMainQueue();
        clock->advanceSeconds(immediate ? 0 : 2);
        bool answered = test::waitUntil([&] { return answer >= 0; }, std::chrono::milliseconds(2000));
        return {answered, answer == 1};
    }
};

TEST_F(PushTest, AnswersFollowTheNotificationServer) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    // The name org.freedesktop.Notifications has one owner on a bus, so this test must hold the
    // bus while it checks both its absence and its presence.
    test::NotificationBusLock lock;
    ASSERT_TRUE(lock.held());
    UserNotificationCenter::setShared(std::make_shared<FreedesktopNotificationCenter>());
    // No notification server on the private bus: notifications are denied.
    EXPECT_EQ(registerNow(), std::make_pair(true, false));
    EXPECT_TRUE(remote->typeRegistrations().empty());

    // A connection of its own plays the server. Owning the name is enough to count as one here, as
    // no object is registered behind it.
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "push-test-server");
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    EXPECT_EQ(registerNow(), std::make_pair(true, true));
    EXPECT_EQ(remote->typeRegistrations(), std::vector<int>{7});
    // The name is given back and the connection closed, so that later tests find the bus without a
    // server.
    bus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("push-test-server");
}

TEST_F(PushTest, OnlyTheLatestUndecidedRequestAsksAndEveryCallerIsAnswered) {
    notifications->setAuthorizationAnswer(true);
    std::atomic<int> first{-1}, second{-1};
    // Neither call asks for an immediate request, so both wait out the delay, and the second
    // arrives while the first is still undecided.
    onMain([&] {
        coordinator->registerForNotifications([&](std::exception_ptr, bool ok) { first = ok; });
        coordinator->registerForNotifications([&](std::exception_ptr, bool ok) { second = ok; });
    });
    test::drainMainQueue();
    test::drainMainQueue();
    // Just short of the delay: 1.9 seconds bring no question, and the further 0.1 completes the 2
    // seconds.
    clock->advanceSeconds(1.9);
    test::drainMainQueue();
    EXPECT_TRUE(notifications->authorizationRequests().empty());
    clock->advanceSeconds(0.1);
    ASSERT_TRUE(test::waitUntil([&] { return second >= 0; }));
    // The request that was overtaken is answered with no instead of being left open; only the
    // second one carries the user's answer.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(notifications->authorizationRequests(), std::vector<int>{7});
    EXPECT_EQ(keychain->read("com.halvorsoft.mornex", "isSubscribingToPushNotifications"), "true");
    EXPECT_EQ(remote->registerCalls(), 1);
}

TEST_F(PushTest, AlreadyRegisteredOrProvisionalCountAsAllowed) {
    // Provisional permission is enough to register, without a further question to the user.
    notifications->setStatus(NotificationAuthorizationStatus::provisional);
    EXPECT_EQ(registerNow(), std::make_pair(true, true));
    EXPECT_EQ(remote->typeRegistrations(), std::vector<int>{7});
    remote->setRegistered(true);
    // The count taken here must not change: once registered, the answer is given without looking
    // at the settings again.
    const int asked = notifications->settingsRequests();
    EXPECT_EQ(registerNow(), std::make_pair(true, true));
    EXPECT_EQ(notifications->settingsRequests(), asked);
    EXPECT_EQ(remote->registerCalls(), 1);
}

TEST_F(PushTest, QuietCheckNeedsAnAccountAndNoEarlierAnswer) {
    notifications->setStatus(NotificationAuthorizationStatus::notDetermined);
    // Each of the two conditions is tried by itself: first no account, then an account with the
    // earlier request already noted.
    FeedsManager::shared().setUserID(std::nullopt);
    onMain([&] { coordinator->checkPushRegistration(); });
    FeedsManager::shared().setUserID(7);
    Keys::pushRequest260().setValue(true);
    onMain([&] { coordinator->checkPushRegistration(); });
    test::drainMainQueue();
    // Checked after both calls: neither got as far as asking for the notification settings.
    EXPECT_EQ(notifications->settingsRequests(), 0);
    // With an account and no earlier request the same call goes through, so the silence above came
    // from the two conditions.
    Keys::pushRequest260().setValue(false);
    onMain([&] { coordinator->checkPushRegistration(); });
    ASSERT_TRUE(test::waitUntil([&] { return !remote->typeRegistrations().empty(); }));
    EXPECT_EQ(remote->typeRegistrations(), std::vector<int>{7});
}

} // namespace
} // namespace coordinator_test
