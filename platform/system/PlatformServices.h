#pragma once

// Services this platform does not have (remote push, device attestation): layers that
// answer "unavailable" and record their calls, so the callers' paths exist and are tested,
// plus in-memory variants that tests steer.

#include "platform/VIZidivuviv/MornexError.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// The text of every "unavailable" error these layers report.
inline constexpr const char* kUnavailableOnThisPlatform = "unavailable";

// Registration for remote (push) notifications. Main thread.
class RemoteNotifications {
public:
    virtual ~RemoteNotifications() = default;
    // Whether a push can reach this system at all; where not, local notifications stand in.
    virtual bool isAvailable() const { return true; }
    virtual bool isRegisteredForRemoteNotifications() const = 0;
    virtual void registerForRemoteNotifications() = 0;
    virtual void registerForRemoteNotificationTypes(int types) = 0;

    // Told when a registration failed (on the main thread).
    void setFailureHandler(std::function<void(const MornexError&)> handler);

    int registerCalls() const;
    std::vector<int> typeRegistrations() const;

    // The unavailable layer unless a test set another.
    static std::shared_ptr<RemoteNotifications> shared();
    static void setShared(std::shared_ptr<RemoteNotifications> service);

protected:
    void recordRegister();
    void recordTypes(int types);
    void reportFailure(const MornexError& error);

private:
    mutable std::mutex mutex_;
    int registerCalls_ = 0;
    std::vector<int> types_;
    std::function<void(const MornexError&)> failureHandler_;
};

// Linux: never registered; every registration fails with "unavailable".
class UnavailableRemoteNotifications : public RemoteNotifications {
public:
    bool isAvailable() const override { return false; }
    bool isRegisteredForRemoteNotifications() const override { return false; }
    void registerForRemoteNotifications() override;
    void registerForRemoteNotificationTypes(int types) override;
};

// For tests: registered when told so; registrations only recorded.
class InMemoryRemoteNotifications : public RemoteNotifications {
public:
    bool isRegisteredForRemoteNotifications() const override;
    void setRegistered(bool registered);
    void registerForRemoteNotifications() override { recordRegister(); }
    void registerForRemoteNotificationTypes(int types) override { recordTypes(types); }

private:
    bool registered_ = false;
};

// Attestation of the device by the platform vendor.
class DeviceCheck {
public:
    using TokenCompletion = std::function<void(std::optional<std::string> token, std::exception_ptr error)>;
    virtual ~DeviceCheck() = default;
    virtual bool isSupported() const = 0;
    // Answers once, on any thread: the token's bytes, or an error.
    virtual void generateToken(TokenCompletion completion) = 0;

    static std::shared_ptr<DeviceCheck> current();
    static void setCurrent(std::shared_ptr<DeviceCheck> check);
};

// Linux: not supported; a token request fails with "unavailable".
class UnavailableDeviceCheck : public DeviceCheck {
public:
    bool isSupported() const override { return false; }
    void generateToken(TokenCompletion completion) override;
};

// For tests: supported, answering the token or the error it was given.
class InMemoryDeviceCheck : public DeviceCheck {
public:
    explicit InMemoryDeviceCheck(std::optional<std::string> token, std::exception_ptr error = nullptr)
        : token_(std::move(token)), error_(std::move(error)) {}
    bool isSupported() const override { return true; }
    void generateToken(TokenCompletion completion) override;
    int tokenRequests() const;

private:
    std::optional<std::string> token_;
    std::exception_ptr error_;
    mutable std::mutex mutex_;
    int requests_ = 0;
};

} // namespace mornex
