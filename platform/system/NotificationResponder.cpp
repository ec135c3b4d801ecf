/*
 * Turns clicks on article notifications into links and passes remote-notification events to hooks
 * set by the owner. A click runs from didReceive through notificationLink to the URL handler,
 * while the registration check and the push token are posted to the main thread. Those posts hold
 * the responder weakly and do nothing once it is gone. The object must already be owned by a
 * shared_ptr when it registers, or weak_from_this gives an empty pointer.
 */
#include "platform/system/NotificationResponder.h"

#include "platform/RARezeroridu/URLRequest.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QString>
#include <QUrl>

#include <cstdio>

namespace mornex {

namespace {

const VIZidivuviv::HVLogger& responderLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
    return log;
}

std::optional<std::string> value(const NotificationUserInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second;
}

std::string segment(const std::string& text) { return RARezeroridu::percentEncode(text); }

} // namespace

NotificationCategory articleNotificationCategory() {
    return {kArticleNotificationCategory,
            {{kNotificationViewAction, "View", true}, {kNotificationCancelAction, "Cancel", true}},
            true};
}

std::optional<std::string> notificationLink(const NotificationUserInfo& userInfo,
                                            const std::optional<std::vector<std::string>>& urlArgs) {
    auto feedID = value(userInfo, "feedID");
    auto smartFolderID = value(userInfo, "smartFolderID");
    auto articleID = value(userInfo, "articleID");
    if (!(feedID && smartFolderID && articleID) && urlArgs) {
        if (urlArgs->empty()) {
            feedID.reset();
            articleID.reset();
        } else {
            feedID = urlArgs->front();
            articleID = urlArgs->back();
        }
    }
    std::string link;
    if (smartFolderID) link = "mornex://smartFolder/" + segment(*smartFolderID);
    else if (feedID) link = "mornex://feed/" + segment(*feedID);
    else return std::nullopt;
    if (articleID) link += "/article/" + segment(*articleID);
    if (!QUrl(QString::fromStdString(link), QUrl::StrictMode).isValid()) return std::nullopt;
    return link;
}

std::string deviceTokenText(const std::string& tokenBytes) {
    std::string text;
    text.reserve(tokenBytes.size() * 2);
    // Reading the bytes as unsigned keeps values from 0x80 up from being sign-extended: 0xAB
    // prints as "AB". The buffer holds two digits and the terminating zero.
    for (unsigned char byte : tokenBytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

NotificationResponder::NotificationResponder(std::shared_ptr<UserNotificationCenter> center,
                                             std::shared_ptr<VIZidivuviv::Clock> clock)
    : center_(center ? std::move(center) : UserNotificationCenter::shared()),
      clock_(clock ? std::move(clock) : VIZidivuviv::Clock::shared()) {}

void NotificationResponder::registerNotificationCategories() {
    center_->setNotificationCategories({articleNotificationCategory()});
    responderLogger().info("registered notification categories");
    center_->setDelegate(weak_from_this());
    std::weak_ptr<NotificationResponder> weak = weak_from_this();
    // The hook is looked up when the delayed call runs, so a check set after this method returns
    // but before then is still used.
    clock_->scheduleAfter(VIZidivuviv::seconds(0.25), [weak] {
        VIZidivuviv::postToMain([weak] {
            if (auto self = weak.lock(); self && self->pushRegistrationCheck_) self->pushRegistrationCheck_();
        });
    });
}

void NotificationResponder::didRegisterForRemoteNotifications(const std::string& tokenBytes) {
    std::string token = deviceTokenText(tokenBytes);
    responderLogger().info("Registered for Push Notifications with token: " + token);
    std::weak_ptr<NotificationResponder> weak = weak_from_this();
    VIZidivuviv::postToMain([weak, token] {
        if (auto self = weak.lock(); self && self->pushTokenHandler_) self->pushTokenHandler_(token);
    });
}

void NotificationResponder::didFailToRegisterForRemoteNotifications(const std::string& localizedDescription) {
    responderLogger().error("Failed to register for push notifications: " + localizedDescription);
}

void NotificationResponder::didReceiveRemoteNotification(const std::optional<NotificationUserInfo>& payload) {
    if (payload && remoteHandler_) remoteHandler_(*payload);
}

void NotificationResponder::didReceive(const NotificationResponse& response, std::function<void()> completion) {
    const auto& request = response.request;
    if (request.categoryIdentifier == kArticleNotificationCategory) {
        // A dismissal only clears the delivered notification. Any other action whose identifier
        // lacks "action.cancel" counts as opening the article, which covers the View button and a
        // click on the notification itself.
        if (response.actionIdentifier == kNotificationDismissActionIdentifier) {
            center_->removeDeliveredNotifications({request.identifier});
        } else if (response.actionIdentifier.find("action.cancel") == std::string::npos) {
            if (activationHandler_) activationHandler_(response.activationToken);
            auto link = notificationLink(request.userInfo);
            if (link && urlHandler_) urlHandler_(*link);
        }
    }
    // Runs on every path, also for other categories, cancelled actions and payloads that give no
    // link.
    if (completion) completion();
}

} // namespace mornex
