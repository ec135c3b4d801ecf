/*
 * Holds the process-wide remote-notification and device-check services, with default
 * implementations that answer every request with an "unavailable" error. Each accessor creates its
 * default on first use unless another service was set, and one mutex guards both pointers. A
 * registration is recorded first and then reported as failed through the handler on the main
 * thread.
 */
#include "platform/system/PlatformServices.h"

#include "platform/VIZidivuviv/MainThread.h"

namespace mornex {

namespace {
std::mutex servicesMutex;
std::shared_ptr<RemoteNotifications> sharedRemote;
std::shared_ptr<DeviceCheck> sharedDeviceCheck;

MornexError unavailableError() { return makeError(kUnavailableOnThisPlatform, 501); }
} // namespace

void RemoteNotifications::setFailureHandler(std::function<void(const MornexError&)> handler) {
    std::lock_guard lock(mutex_);
    failureHandler_ = std::move(handler);
}

int RemoteNotifications::registerCalls() const {
    std::lock_guard lock(mutex_);
    return registerCalls_;
}

std::vector<int> RemoteNotifications::typeRegistrations() const {
    std::lock_guard lock(mutex_);
    return types_;
}

void RemoteNotifications::recordRegister() {
    std::lock_guard lock(mutex_);
    ++registerCalls_;
}

void RemoteNotifications::recordTypes(int types) {
    std::lock_guard lock(mutex_);
    types_.push_back(types);
}

// The handler is copied under the lock and posted after its release, so it can call back into this
// object. Replacing the handler later does not affect an error already posted.
void RemoteNotifications::reportFailure(const MornexError& error) {
    std::function<void(const MornexError&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = failureHandler_;
    }
    if (handler) VIZidivuviv::postToMain([handler, error] { handler(error); });
}

std::shared_ptr<RemoteNotifications> RemoteNotifications::shared() {
    std::lock_guard lock(servicesMutex);
    if (!sharedRemote) sharedRemote = std::make_shared<UnavailableRemoteNotifications>();
    return sharedRemote;
}

// Passing null makes the next shared() create the default again. Callers that already hold the
// previous service keep it alive.
void RemoteNotifications::setShared(std::shared_ptr<RemoteNotifications> service) {
    std::lock_guard lock(servicesMutex);
    sharedRemote = std::move(service);
}

void UnavailableRemoteNotifications::registerForRemoteNotifications() {
    recordRegister();
    reportFailure(unavailableError());
}

void UnavailableRemoteNotifications::registerForRemoteNotificationTypes(int types) {
    recordTypes(types);
    reportFailure(unavailableError());
}

bool InMemoryRemoteNotifications::isRegisteredForRemoteNotifications() const { return registered_; }
void InMemoryRemoteNotifications::setRegistered(bool registered) { registered_ = registered; }

std::shared_ptr<DeviceCheck> DeviceCheck::current() {
    std::lock_guard lock(servicesMutex);
    if (!sharedDeviceCheck) sharedDeviceCheck = std::make_shared<UnavailableDeviceCheck>();
    return sharedDeviceCheck;
}

void DeviceCheck::setCurrent(std::shared_ptr<DeviceCheck> check) {
    std::lock_guard lock(servicesMutex);
    sharedDeviceCheck = std::move(check);
}

// Completes before returning, on the caller's thread, with no token and the error as an exception
// pointer.
void UnavailableDeviceCheck::generateToken(TokenCompletion completion) {
    completion(std::nullopt, std::make_exception_ptr(unavailableError()));
}

void InMemoryDeviceCheck::generateToken(TokenCompletion completion) {
    {
        // The lock covers only the counter and is released before the completion runs, so the
        // completion may ask for the count or request another token. A set error takes precedence
        // over the token.
        std::lock_guard lock(mutex_);
        ++requests_;
    }
    if (error_) completion(std::nullopt, error_);
    else completion(token_, nullptr);
}

int InMemoryDeviceCheck::tokenRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace mornex
