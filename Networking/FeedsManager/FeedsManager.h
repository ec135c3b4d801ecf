#pragma once

#include "Networking/FeedsManager/AppConfiguration.h"
#include "Networking/FeedsManager/AppSettings.h"
#include "Networking/FeedsManager/FeedsManagerError.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "records/FeedDirectoryRecords.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Plinth {
class ManagedObjectContext;
class FeedMO;
} // namespace Plinth

namespace mornex {

// The module's optional logger; nothing sets it, and while it is empty the client writes
// no log lines.
std::shared_ptr<VIZidivuviv::HVLogger> clientLogger();
void setClientLogger(std::shared_ptr<VIZidivuviv::HVLogger> logger);

// The one client of the sync service: identity fields, the signed session, and the
// requests (one file per area: FeedsManager+<Area>.cpp). Requests block and throw; call
// them from worker threads. The identity fields may be written from any thread.
class FeedsManager : public std::enable_shared_from_this<FeedsManager> {
public:
    // The one instance, made on first use.
    static FeedsManager& shared();
    static std::shared_ptr<FeedsManager> sharedPointer();
    // Makes `manager` the shared instance (tests); the previous one is kept alive, so
    // references handed out earlier stay valid. Answers the previous instance.
    static std::shared_ptr<FeedsManager> replaceShared(std::shared_ptr<FeedsManager> manager);
    // A new client with the fields as at creation.
    static std::shared_ptr<FeedsManager> create();

    ~FeedsManager();

    // --- identity fields ---
    std::optional<std::string> deviceID() const;
    void setDeviceID(std::optional<std::string> value);
    std::optional<std::int64_t> userID() const;
    void setUserID(std::optional<std::int64_t> value);
    std::optional<std::string> userUUID() const;
    void setUserUUID(std::optional<std::string> value);
    const std::string& fullVersion() const { return fullVersion_; }
    std::shared_ptr<Plinth::ManagedObjectContext> moc() const;
    void setMoc(std::shared_ptr<Plinth::ManagedObjectContext> context);
    const std::string& OSVersion() const { return OSVersion_; }
    std::shared_ptr<Plinth::FeedMO> subscribeAfterPushEnabled() const;
    void setSubscribeAfterPushEnabled(const std::shared_ptr<Plinth::FeedMO>& feed);  // held weakly

    // Storing a token (not an absent one) starts the push-token reaction on a worker thread
    // with the feed `subscribeAfterPushEnabled` holds at that moment; the store does not wait.
    std::optional<std::string> pushToken() const;
    void setPushToken(std::optional<std::string> token);

    using PushTokenReaction = std::function<void(std::shared_ptr<FeedsManager>, std::shared_ptr<Plinth::FeedMO>)>;
    void setPushTokenReaction(PushTokenReaction reaction);

    // The part of `fullVersion` before the first ".", or all of it.
    std::string majorVersion() const { return majorVersion(fullVersion_); }
    static std::string majorVersion(const std::string& fullVersion);

    // --- session ---
    // Made on first use: service base URL, the six default headers, signing.
    std::shared_ptr<RARezeroridu::HVURLSession> mainSession();
    // Adds the signature headers (the session's request modifier).
    RARezeroridu::URLRequest updateRequestForAuth(RARezeroridu::URLRequest request) const;

    // --- errors and helpers ---
    static MornexError invalidResponseError();          // 500 "Invalid response"
    static MornexError statusError(long code);          // the status's standard text, the status as code
    static std::string requestDebugText(const RARezeroridu::URLRequest& request);
    static std::string hmacSHA256Hex(const std::string& key, const std::string& message);
    static std::string appShortVersion();
    static std::string osVersionText();
    // "14.5" -> "14.5.0", "6.1.0-18-amd64" -> "6.1.0": three decimal components.
    static std::string normalizedVersionText(const std::string& raw);
    // Seconds since 1970 as the shortest decimal text that reads back the same, with a point.
    static std::string timestampText(double secondsSince1970);

    // --- application settings (FeedsManager+App.cpp) ---
    // The service's settings for this build's environment; the defaults when the reply
    // does not decode.
    AppSettings getAppSettings();
    // The feed-directory record the service has for an absolute feed URL, if any.
    std::optional<FeedRecommendation> federated(const std::string& url);

private:
    FeedsManager();

    mutable std::mutex mutex_;
    std::optional<std::string> deviceID_;
    std::optional<std::int64_t> userID_;
    std::optional<std::string> userUUID_;
    std::string fullVersion_;
    std::shared_ptr<Plinth::ManagedObjectContext> moc_;
    std::string OSVersion_;
    std::optional<std::string> pushToken_;
    std::weak_ptr<Plinth::FeedMO> subscribeAfterPushEnabled_;
    PushTokenReaction pushTokenReaction_;
    std::shared_ptr<RARezeroridu::HVURLSession> mainSession_;
};

} // namespace mornex
