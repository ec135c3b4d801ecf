#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mornex {

// Whether the user lets the application show notifications.
enum class NotificationAuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3 };

// Kinds of notification asked for (combined as bits).
inline constexpr int kNotificationBadge = 1;
inline constexpr int kNotificationSound = 2;
inline constexpr int kNotificationAlert = 4;

struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
};

// The desktop's notifications. Completions always run on the main thread.
class UserNotificationCenter {
public:
    using SettingsCompletion = std::function<void(NotificationAuthorizationStatus)>;
    using AuthorizationCompletion = std::function<void(bool granted, std::exception_ptr error)>;

    virtual ~UserNotificationCenter() = default;

    virtual void getNotificationSettings(SettingsCompletion completion) = 0;
    virtual void requestAuthorization(int options, AuthorizationCompletion completion) = 0;
    virtual void add(const UserNotificationRequest& request) = 0;

    // The freedesktop centre unless a test set another.
    static std::shared_ptr<UserNotificationCenter> shared();
    static void setShared(std::shared_ptr<UserNotificationCenter> center);
};

// Freedesktop Notifications on the session bus. Notifications are allowed exactly when a
// notification server owns "org.freedesktop.Notifications"; there is nothing to ask the user.
class FreedesktopNotificationCenter : public UserNotificationCenter {
public:
    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(int options, AuthorizationCompletion completion) override;
    void add(const UserNotificationRequest& request) override;

private:
    void whenServerKnown(std::function<void(bool present)> then);
};

// For unit tests: answers what it is told and records what it was asked.
class InMemoryNotificationCenter : public UserNotificationCenter {
public:
    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(int options, AuthorizationCompletion completion) override;
    void add(const UserNotificationRequest& request) override;

    void setStatus(NotificationAuthorizationStatus status);
    // The answer to an authorization request; an error takes precedence.
    void setAuthorizationAnswer(bool granted, std::exception_ptr error = nullptr);
    int settingsRequests() const;
    std::vector<int> authorizationRequests() const;
    std::vector<UserNotificationRequest> delivered() const;

private:
    mutable std::mutex mutex_;
    NotificationAuthorizationStatus status_ = NotificationAuthorizationStatus::notDetermined;
    bool granted_ = false;
    std::exception_ptr error_;
    int settingsRequests_ = 0;
    std::vector<int> authorizationRequests_;
    std::vector<UserNotificationRequest> delivered_;
};

} // namespace mornex
