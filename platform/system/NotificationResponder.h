#pragma once

// The application's side of its notifications: the article category with its actions, the
// answer to a click (a link of the application's own scheme handed to the URL router), and
// the remote-notification callbacks. Main thread.
//
// The shell owns it through a shared_ptr (the centre holds it weakly as its delegate) and
// sets the hooks: the URL router, the coordinator's push-registration check, the client's
// push token and the sync wake-up.

#include "platform/system/UserNotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VIZidivuviv {
class Clock;
}

namespace mornex {

inline constexpr const char* kArticleNotificationCategory = "NOTE_CATEGORY_ARTICLE";
inline constexpr const char* kNotificationViewAction = "com.tuvo.notification.action.view";
inline constexpr const char* kNotificationCancelAction = "com.tuvo.notification.action.cancel";

// The one category article notifications use: View then Cancel, dismissals reported.
NotificationCategory articleNotificationCategory();

// The link a clicked article notification opens, from its payload: the smart folder's
// article when "smartFolderID" is there, else the feed's article. `urlArgs` (a remote
// payload's "aps.url-args") replaces the feed id by its first and the article by its last
// element unless all three ids are present; an empty list clears both. A payload with an
// id but no article opens that feed or smart folder (the summary of many new articles).
std::optional<std::string> notificationLink(const NotificationUserInfo& userInfo,
                                            const std::optional<std::vector<std::string>>& urlArgs = std::nullopt);

// Two upper-case hexadecimal digits per byte, in order.
std::string deviceTokenText(const std::string& tokenBytes);

class NotificationResponder : public UserNotificationCenterDelegate,
                              public std::enable_shared_from_this<NotificationResponder> {
public:
    using URLHandler = std::function<void(const std::string& url)>;

    // The shared centre and the shared clock when none are given.
    explicit NotificationResponder(std::shared_ptr<UserNotificationCenter> center = nullptr,
                                   std::shared_ptr<VIZidivuviv::Clock> clock = nullptr);

    void setURLHandler(URLHandler handler) { urlHandler_ = std::move(handler); }
    // Called on a click, before the link is opened, with the server's activation token
    // (empty when none came): the shell brings its window forward.
    void setActivationHandler(std::function<void(const std::string& token)> handler) {
        activationHandler_ = std::move(handler);
    }
    void setPushRegistrationCheck(std::function<void()> check) { pushRegistrationCheck_ = std::move(check); }
    void setPushTokenHandler(std::function<void(const std::string& token)> handler) { pushTokenHandler_ = std::move(handler); }
    // Called for a remote notification with a readable payload (the shell wakes the sync).
    void setRemoteNotificationHandler(std::function<void(const NotificationUserInfo&)> handler) {
        remoteHandler_ = std::move(handler);
    }

    // Registers the category, becomes the centre's delegate, and 0.25 s later runs the
    // push-registration check.
    void registerNotificationCategories();

    void didRegisterForRemoteNotifications(const std::string& tokenBytes);
    void didFailToRegisterForRemoteNotifications(const std::string& localizedDescription);
    // `payload` is absent when the notification's payload could not be read.
    void didReceiveRemoteNotification(const std::optional<NotificationUserInfo>& payload);

    void didReceive(const NotificationResponse& response, std::function<void()> completion) override;

private:
    std::shared_ptr<UserNotificationCenter> center_;
    std::shared_ptr<VIZidivuviv::Clock> clock_;
    URLHandler urlHandler_;
    std::function<void(const std::string&)> activationHandler_;
    std::function<void()> pushRegistrationCheck_;
    std::function<void(const std::string&)> pushTokenHandler_;
    std::function<void(const NotificationUserInfo&)> remoteHandler_;
};

} // namespace mornex
