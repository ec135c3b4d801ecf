#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VIZidivuviv {
class Clock;
}

namespace mornex {

// Whether the user lets the application show notifications.
enum class NotificationAuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3 };

// Kinds of notification asked for (combined as bits).
inline constexpr int kNotificationBadge = 1;
inline constexpr int kNotificationSound = 2;
inline constexpr int kNotificationAlert = 4;

// What a notification carries back to the application when it is answered.
using NotificationUserInfo = std::map<std::string, std::string>;

// A picture shown with the notification, from a file the application wrote.
struct NotificationAttachment {
    std::string identifier;
    std::filesystem::path file;
};

struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    std::string categoryIdentifier;
    std::string threadIdentifier;
    NotificationUserInfo userInfo;
    std::vector<NotificationAttachment> attachments;
    // Shown this many seconds after it was added (not repeating); 0 at once.
    double triggerSeconds = 0;
};

struct NotificationAction {
    std::string identifier;
    std::string title;
    bool foreground = true;  // answering it brings the application to the front
};

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
    // The delegate hears of the user dismissing a notification of this category.
    bool customDismissAction = false;
};

// Action identifiers of a click on the notification itself and of its dismissal.
inline constexpr const char* kNotificationDefaultActionIdentifier = "default";
inline constexpr const char* kNotificationDismissActionIdentifier = "dismiss";

struct NotificationResponse {
    std::string actionIdentifier;
    UserNotificationRequest request;
    // What the notification server hands over with a click so that the application may
    // bring its window forward (an activation token or startup id); empty when none came.
    std::string activationToken;
};

// Told of the user's answers to notifications, on the main thread.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // `completion` is called once, when the work for the response is done.
    virtual void didReceive(const NotificationResponse& response, std::function<void()> completion) = 0;
};

// The desktop's notifications. Completions always run on the main thread.
class UserNotificationCenter {
public:
    using SettingsCompletion = std::function<void(NotificationAuthorizationStatus)>;
    using AuthorizationCompletion = std::function<void(bool granted, std::exception_ptr error)>;
    using AddCompletion = std::function<void(std::exception_ptr error)>;

    virtual ~UserNotificationCenter() = default;

    virtual void getNotificationSettings(SettingsCompletion completion) = 0;
    virtual void requestAuthorization(int options, AuthorizationCompletion completion) = 0;
    // `completion` (optional) hears whether the notification server took the request.
    virtual void add(const UserNotificationRequest& request, AddCompletion completion) = 0;
    void add(const UserNotificationRequest& request) { add(request, nullptr); }

    virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) = 0;
    // Takes delivered notifications, by request identifier, off the screen and the list.
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;

    // The freedesktop centre unless a test set another.
    static std::shared_ptr<UserNotificationCenter> shared();
    static void setShared(std::shared_ptr<UserNotificationCenter> center);
};

// Freedesktop Notifications on the session bus. Notifications are allowed exactly when a
// notification server owns "org.freedesktop.Notifications"; there is nothing to ask the user.
//
// A request's category becomes the notification's action buttons, its attachment the
// "image-path" hint, the application's desktop file the "desktop-entry" hint; the server's
// ActionInvoked and NotificationClosed signals (only from the owner of the service name)
// become responses: a click is the default action, a close by the user the dismiss action
// (for categories that ask for it). An ActivationToken signal before a click travels with it.
class FreedesktopNotificationCenter : public UserNotificationCenter {
public:
    // Triggers are timed on `clock` (the shared clock when none).
    explicit FreedesktopNotificationCenter(std::shared_ptr<VIZidivuviv::Clock> clock = nullptr);
    ~FreedesktopNotificationCenter() override;

    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(int options, AuthorizationCompletion completion) override;
    using UserNotificationCenter::add;
    void add(const UserNotificationRequest& request, AddCompletion completion) override;
    void setNotificationCategories(std::vector<NotificationCategory> categories) override;
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;

    struct State;

private:
    void whenServerKnown(std::function<void(bool present)> then);
    std::shared_ptr<VIZidivuviv::Clock> clock_;
    std::shared_ptr<State> state_;  // main thread
};

// For unit tests: answers what it is told and records what it was asked.
// Requests are delivered at once (their trigger is only recorded).
class InMemoryNotificationCenter : public UserNotificationCenter {
public:
    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(int options, AuthorizationCompletion completion) override;
    using UserNotificationCenter::add;
    void add(const UserNotificationRequest& request, AddCompletion completion) override;
    void setNotificationCategories(std::vector<NotificationCategory> categories) override;
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;

    // The user answers the delivered notification `identifier` with `actionIdentifier`: the
    // delegate hears of it on the main thread; `done` runs when its completion is called.
    // False when no such notification is delivered.
    bool respond(const std::string& identifier, const std::string& actionIdentifier, std::function<void()> done = {},
                 const std::string& activationToken = {});
    // Later adds fail with this error (null: they succeed again).
    void setAddError(std::exception_ptr error);
    std::vector<NotificationCategory> categories() const;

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
    std::vector<NotificationCategory> categories_;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    std::exception_ptr addError_;
};

} // namespace mornex
