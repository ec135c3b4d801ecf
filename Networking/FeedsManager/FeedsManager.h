#pragma once

#include "Networking/FeedsManager/AppConfiguration.h"
#include "Networking/FeedsManager/AppSettings.h"
#include "Networking/FeedsManager/FeedsManagerError.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "records/FeedDirectoryRecords.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <condition_variable>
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

// How a failed request reads to its caller. Requests throw only MornexError, and its
// domain and code alone tell the caller what happened:
//   signInAgain   "Mornex" 401: no user, or the service refused the signature.
//   serviceError  "Mornex" 500-599: the service failed; the request may be tried later.
//   badReply      "Mornex" 3840 (not JSON), 4864 (not of the expected shape), 4865 (a
//                 required value missing); "URLError" -63 (a reply over the size limit).
//   transport     "URLError", any other code: no connection, dropped, timed out. A request
//                 other than GET may have reached the service; it is never resent for you.
//   refused       anything else: the service or the client's own check said no (another
//                 4xx, such as 404 with a message naming the missing item, 304, 411).
// An error reply (401, 4xx, 5xx) never comes back as data.
enum class ServiceFailure { signInAgain, serviceError, badReply, transport, refused };
ServiceFailure classify(const MornexError& error);

// A reply saying the service cannot serve now (429, 502, 503 or 504): the status error of
// that code, with the wait its "Retry-After" asked for, when it named one.
class ServiceUnavailableError : public MornexError {
public:
    ServiceUnavailableError(const MornexError& error, std::optional<double> retryAfter)
        : MornexError(error), retryAfter_(retryAfter) {}
    std::optional<double> retryAfter() const { return retryAfter_; }

private:
    std::optional<double> retryAfter_;
};

// Whether a request failed because the service could not be reached or cannot serve now:
// no connection, a time-out, 429, 502, 503 or 504. Worth trying again later, not at once.
bool isServiceUnavailable(const std::exception_ptr& error);
// The seconds the service asked to wait before the next request, when it said.
std::optional<double> retryAfterOf(const std::exception_ptr& error);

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
    // An identifier set makes an open lookup needless.
    void setDeviceID(std::optional<std::string> value);
    // The stored identifier is read by `read` (a keychain read: slow on first use) once, off
    // the main thread, by whichever comes first: a request signed while no identifier is
    // known, or lookUpDeviceID(). Whoever comes while it runs waits for it, so no request
    // leaves without "x-device" that could have had it, and nobody must read the keychain
    // early for that. `read` answers a usable identifier or none, and must return: it is
    // waited for without a limit. Nothing happens while a lookup is open or running.
    void openDeviceIDLookup(std::function<std::optional<std::string>()> read);
    // Runs the open lookup or waits for the one running; answers what the last lookup read.
    // Blocks: never on the main thread.
    std::optional<std::string> lookUpDeviceID();
    // Callers waiting for a lookup that another one runs.
    int requestsWaitingForDeviceID() const;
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
    // Made on first use: service base URL, the six default headers, signing. It throws no
    // 404: every status comes back to the caller.
    std::shared_ptr<RARezeroridu::HVURLSession> mainSession();
    // Seconds a request may stall (60); read when the session is made. Tests shorten it.
    void setRequestTimeout(double seconds);
    // Adds the signature headers (the session's request modifier).
    RARezeroridu::URLRequest updateRequestForAuth(RARezeroridu::URLRequest request);

    // --- errors and helpers ---
    static MornexError invalidResponseError();          // bad reply (4864) "Invalid response"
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
    // The service's settings for this build's environment; the defaults when a success
    // reply does not decode.
    AppSettings getAppSettings();
    // The feed-directory record the service has for an absolute http(s) feed URL, if any.
    // Text that is no such URL throws 400 and sends nothing.
    std::optional<FeedRecommendation> federated(const std::string& url);

private:
    FeedsManager();

    mutable std::mutex mutex_;
    std::condition_variable deviceIDLookedUp_;
    enum class Lookup { none, open, running } deviceIDLookup_ = Lookup::none;
    std::function<std::optional<std::string>()> readDeviceID_;
    std::optional<std::string> deviceIDRead_;
    int deviceIDWaiters_ = 0;
    std::optional<std::string> deviceID_;
    std::optional<std::int64_t> userID_;
    std::optional<std::string> userUUID_;
    std::string fullVersion_;
    std::shared_ptr<Plinth::ManagedObjectContext> moc_;
    std::string OSVersion_;
    std::optional<std::string> pushToken_;
    std::weak_ptr<Plinth::FeedMO> subscribeAfterPushEnabled_;
    PushTokenReaction pushTokenReaction_;
    double requestTimeout_ = 60;
    std::shared_ptr<RARezeroridu::HVURLSession> mainSession_;
};

} // namespace mornex
