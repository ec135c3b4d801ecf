/*
 * Gives the device an identifier and registers it for push notifications. The identifier comes
 * from the keychain if a usable one is stored, else from a hashed device token, else from a hashed
 * random UUID, and goes to FeedsManager in each case. Registration reads the notification settings
 * first and asks for permission only while the user has not decided, after a delay that merges
 * repeated requests. Setup and registration start on the main thread, and callbacks that need the
 * coordinator reach it through a weak pointer, so they do nothing to one that is gone.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/RARezeroridu/Digest.h"
#include "platform/system/Keychain.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/UserNotificationCenter.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QByteArray>
#include <QUuid>

namespace mornex {

using VIZidivuviv::assertMainThread;

// --- Device identifier ---

void BaseCoordinator::openDeviceIDLookup() {
    // The lookup holds its own copy of the wrapper, so it can run later and on another thread
    // without touching the coordinator.
    KeychainWrapper items = *keychain_;
    FeedsManager::shared().openDeviceIDLookup([items]() -> std::optional<std::string> {
        try {
            // Anything but 64 characters is no identifier: a new one replaces it.
            if (auto stored = items.string("deviceID"); stored && stored->size() == 64) return stored;
        } catch (const std::exception&) {
            // a read error counts as no item
        }
        return std::nullopt;
    });
}

// Runs the lookup through runAsync and continues with the first source that works: stored
// identifier, device token, then setupFallbackDeviceID. Must be called on the main thread.
void BaseCoordinator::setupDeviceID(std::function<void()> done) {
    assertMainThread();
    KeychainWrapper items = *keychain_;
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    // The launch's lookup, unless a request has run it already.
    openDeviceIDLookup();
    VIZidivuviv::runAsync(
        [] { return FeedsManager::shared().lookUpDeviceID(); },
        [weak, done, items](std::optional<std::optional<std::string>> stored, std::exception_ptr) {
            auto self = weak.lock();
            if (!self) return;
            // Two levels of optional: the outer one is empty if the lookup gave no result, the
            // inner one if no identifier was found. Both cases go on to make a new one.
            if (stored && *stored) {
                self->analytics_->recordEvent("Existing device id: " + **stored);
                FeedsManager::shared().setDeviceID(**stored);
                if (done) done();
                return;
            }
            auto device = DeviceCheck::current();
            if (!device->isSupported()) return self->setupFallbackDeviceID(done);
            // A token can take long: requests go without the header until it has come.
            device->generateToken([weak, done, items](std::optional<std::string> token, std::exception_ptr error) {
                // The rest uses the coordinator and its analytics client, so it moves to the main
                // thread before the weak pointer is locked again.
                VIZidivuviv::postToMain([weak, done, items, token, error] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (error || !token) return self->setupFallbackDeviceID(done);
                    const QByteArray raw(token->data(), static_cast<qsizetype>(token->size()));
                    // The hash is taken over the Base64 text of the token, not its raw bytes. A
                    // SHA-256 digest written in hex has 64 characters, the length the lookup
                    // accepts at the next launch.
                    const std::string identifier = RARezeroridu::sha256(raw.toBase64().toStdString());
                    // Set before the keychain write, so requests need not wait for the write to
                    // finish.
                    FeedsManager::shared().setDeviceID(identifier);
                    self->analytics_->recordEvent("New device id: " + identifier);
                    VIZidivuviv::runAsync(
                        [items, identifier, raw = *token] {
                            // Left to throw on purpose of the flow below: a failed write arrives
                            // as writeError and the fallback replaces the identifier. The raw
                            // token is written second and its failure is ignored, since the lookup
                            // reads only "deviceID".
                            items.set(identifier, "deviceID");
                            try {
                                items.setData(raw, "rawDeviceID");
                            } catch (const std::exception&) {
                            }
                        },
                        [weak, done](std::exception_ptr writeError) {
                            auto self = weak.lock();
                            if (!self) return;
                            if (writeError) return self->setupFallbackDeviceID(done);
                            if (done) done();
                        });
                });
            });
        });
}

// Last resort when tokens are unsupported, the token request fails or the new identifier cannot be
// written. It always ends in done, because both keychain writes swallow their own errors.
void BaseCoordinator::setupFallbackDeviceID(std::function<void()> done) {
    assertMainThread();
    // The hash depends on letter case and braces, so the string stored as "rawDeviceID" is exactly
    // the one hashed here.
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string identifier = RARezeroridu::sha256(uuid);
    FeedsManager::shared().setDeviceID(identifier);
    analytics_->recordEvent("New device id: " + identifier);
    KeychainWrapper items = *keychain_;
    VIZidivuviv::runAsync(
        [items, identifier, uuid] {
            // Failures only mean a new identifier on the next launch.
            try {
                items.set(identifier, "deviceID");
            } catch (const std::exception&) {
            }
            try {
                items.set(uuid, "rawDeviceID");
            } catch (const std::exception&) {
            }
        },
        [done](std::exception_ptr) {
            if (done) done();
        });
}

// --- Push registration ---

void BaseCoordinator::checkForPushNotifications() {
    assertMainThread();
    checkPushRegistration();
}

// Returns before asking for the settings if the flag is set, no user is signed in or the device is
// already registered.
void BaseCoordinator::checkPushRegistration() {
    assertMainThread();
    if (Keys::pushRequest260().value()) return;
    if (!FeedsManager::shared().userID()) return;
    if (RemoteNotifications::shared()->isRegisteredForRemoteNotifications()) return;
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    UserNotificationCenter::shared()->getNotificationSettings([weak](NotificationAuthorizationStatus status) {
        assertMainThread();
        switch (status) {
        case NotificationAuthorizationStatus::denied: return;
        // An undecided user is registered for the notification types directly, without the timer
        // and permission request of registerForNotifications.
        case NotificationAuthorizationStatus::notDetermined:
            RemoteNotifications::shared()->registerForRemoteNotificationTypes(kNotificationBadge | kNotificationSound | kNotificationAlert);
            return;
        default:
            if (auto self = weak.lock()) self->registerForNotifications([](std::exception_ptr, bool) {});
        }
    });
}

// Answers at once where the settings already decide the outcome, and asks the user only in the
// undecided state. The bool given to completion tells whether registration went ahead.
void BaseCoordinator::registerForNotifications(RegistrationCompletion completion, bool immediate) {
    assertMainThread();
    constexpr int kTypes = kNotificationBadge | kNotificationSound | kNotificationAlert;
    auto remote = RemoteNotifications::shared();
    if (remote->isRegisteredForRemoteNotifications()) {
        remote->registerForRemoteNotifications();
        if (completion) completion(nullptr, true);
        return;
    }
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    UserNotificationCenter::shared()->getNotificationSettings([weak, completion, immediate](NotificationAuthorizationStatus status) {
        assertMainThread();
        auto self = weak.lock();
        if (!self) return;
        switch (status) {
        case NotificationAuthorizationStatus::authorized:
        case NotificationAuthorizationStatus::provisional:
            RemoteNotifications::shared()->registerForRemoteNotificationTypes(kTypes);
            if (completion) completion(nullptr, true);
            return;
        case NotificationAuthorizationStatus::denied:
            if (completion) completion(nullptr, false);
            return;
        case NotificationAuthorizationStatus::notDetermined: break;
        default:
            logger().warning("Unhandled notification settings state " + std::to_string(static_cast<int>(status)));
            return;
        }
        // Only the latest request asks the user; an earlier caller still gets an answer.
        auto clock = VIZidivuviv::Clock::shared();
        // The newer request takes over the single pending slot. With two requests one second apart
        // and immediate false, the first is answered false at 1 s and the user is asked at 3 s.
        if (self->registerNotificationsTimer_) clock->cancel(self->registerNotificationsTimer_);
        if (auto earlier = std::exchange(self->pendingRegistrationCompletion_, nullptr)) earlier(nullptr, false);
        self->pendingRegistrationCompletion_ = completion;
        // The callback needs its own timer id, which is known only once scheduleAfter returns, so
        // both share this holder. The comparison runs in a block posted to the main thread, after
        // this code has filled in the holder and the member.
        const auto timer = std::make_shared<VIZidivuviv::Clock::TimerID>(0);
        *timer = clock->scheduleAfter(VIZidivuviv::seconds(immediate ? 0.0 : 2.0), [weak, timer] {
            VIZidivuviv::postToMain([weak, timer] {
                auto self = weak.lock();
                // A timer may already have posted this block when a newer request cancels it; the
                // id then no longer matches and the block is dropped.
                if (!self || self->registerNotificationsTimer_ != *timer) return;
                // Taken out of the slot before asking, so a later request cannot answer the same
                // caller a second time.
                auto answer = std::exchange(self->pendingRegistrationCompletion_, nullptr);
                KeychainWrapper items = *self->keychain_;
                UserNotificationCenter::shared()->requestAuthorization(kTypes, [answer, items](bool granted, std::exception_ptr error) {
                    assertMainThread();
                    if (error || !granted) {
                        if (answer) answer(error, false);
                        return;
                    }
                    // Registration waits until the keychain write has been tried, but goes ahead
                    // even if that write failed.
                    VIZidivuviv::runAsync(
                        [items] {
                            try {
                                items.set("true", "isSubscribingToPushNotifications");
                            } catch (const std::exception&) {
                            }
                        },
                        [answer](std::exception_ptr) {
                            RemoteNotifications::shared()->registerForRemoteNotifications();
                            if (answer) answer(nullptr, true);
                        });
                });
            });
        });
        self->registerNotificationsTimer_ = *timer;
    });
}

} // namespace mornex
