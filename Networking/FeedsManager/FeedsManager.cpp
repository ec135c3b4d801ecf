/*
 * Holds the state of the sync-service client and signs its requests. The changeable fields of an
 * instance sit behind one mutex, while the shared instance and the logger have locks of their own.
 * A request sent through the main session passes the signing step, which first settles the device
 * identifier, then copies the identity fields and adds the signature headers. The identifier read
 * and the push reaction run with the instance mutex released, so they can call back into the
 * client. A device lookup has to be opened before the requests that should benefit from it. The
 * free functions sort errors for callers deciding whether to retry.
 */
#include "Networking/FeedsManager/FeedsManager.h"

#include "Networking/FeedsManager/FeedsManager+Push.h"
#include "Networking/FeedsManager/ServiceSettings.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "platform/RARezeroridu/URLRequest.h"
#include "records/JSONCoding.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <utility>
#include <vector>

#ifndef MORNEX_SHORT_VERSION
#define MORNEX_SHORT_VERSION ""
#endif

namespace mornex {

namespace {

std::mutex sharedMutex;
std::shared_ptr<FeedsManager> sharedInstance;
// Entries are never removed, because shared() hands out plain references that keep nothing alive
// themselves.
std::vector<std::shared_ptr<FeedsManager>> retiredInstances;

std::mutex loggerMutex;
std::shared_ptr<VIZidivuviv::HVLogger> moduleLogger;

// Every started group of 3 bytes takes 4 characters, so 16 bytes need 24. EVP_EncodeBlock also
// writes a closing NUL, which lands on the string's own terminator and is not counted in its
// result.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Escapes only quotes and backslashes, so the result suits a log line but is not complete JSON
// escaping.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Answers a shared_ptr copy, so a logger replaced meanwhile stays alive until its current user is
// done.
std::shared_ptr<VIZidivuviv::HVLogger> clientLogger() {
    std::lock_guard lock(loggerMutex);
    return moduleLogger;
}

void setClientLogger(std::shared_ptr<VIZidivuviv::HVLogger> logger) {
    std::lock_guard lock(loggerMutex);
    moduleLogger = std::move(logger);
}

FeedsManager& FeedsManager::shared() { return *sharedPointer(); }

std::shared_ptr<FeedsManager> FeedsManager::sharedPointer() {
    std::lock_guard lock(sharedMutex);
    // create() runs under sharedMutex, which is not recursive: nothing it calls may ask for the
    // shared instance, or the thread would block itself.
    if (!sharedInstance) sharedInstance = create();
    return sharedInstance;
}

// With a null `manager` the next sharedPointer() call makes a new instance.
std::shared_ptr<FeedsManager> FeedsManager::replaceShared(std::shared_ptr<FeedsManager> manager) {
    std::lock_guard lock(sharedMutex);
    auto previous = sharedInstance;
    if (previous) retiredInstances.push_back(previous);
    sharedInstance = std::move(manager);
    return previous;
}

// The client must be owned by a shared_ptr from the start: setPushToken calls shared_from_this,
// which throws without an owner, and mainSession takes a weak pointer the same way.
std::shared_ptr<FeedsManager> FeedsManager::create() {
    auto manager = std::shared_ptr<FeedsManager>(new FeedsManager());
    // Storing a push token starts the push subscription.
    installPushTokenReaction(*manager);
    return manager;
}

FeedsManager::FeedsManager() : fullVersion_(appShortVersion()), OSVersion_(osVersionText()) {
    if (fullVersion_.empty()) fatal("The application has no short version string");
}

FeedsManager::~FeedsManager() = default;

std::optional<std::string> FeedsManager::deviceID() const {
    std::lock_guard lock(mutex_);
    return deviceID_;
}
// A value cancels an open lookup but not a running one; lookUpDeviceID keeps the value set here
// when its read ends. Clearing the identifier leaves an open lookup in place.
void FeedsManager::setDeviceID(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    deviceID_ = std::move(value);
    if (deviceID_ && deviceIDLookup_ == Lookup::open) {
        deviceIDLookup_ = Lookup::none;
        readDeviceID_ = nullptr;
    }
}
void FeedsManager::openDeviceIDLookup(std::function<std::optional<std::string>()> read) {
    std::lock_guard lock(mutex_);
    if (deviceIDLookup_ != Lookup::none) return;
    readDeviceID_ = std::move(read);
    deviceIDLookup_ = Lookup::open;
}
// The state goes from open to running to none. One thread does the read while the others sleep on
// the condition variable, and all get the stored result. That result can differ from deviceID()
// when another identifier was set during the read.
std::optional<std::string> FeedsManager::lookUpDeviceID() {
    VIZidivuviv::assertNotMainWaiting("the device identifier");
    std::unique_lock lock(mutex_);
    if (deviceIDLookup_ == Lookup::running) {
        ++deviceIDWaiters_;
        deviceIDLookedUp_.wait(lock, [this] { return deviceIDLookup_ != Lookup::running; });
        --deviceIDWaiters_;
    }
    if (deviceIDLookup_ == Lookup::open) {
        // Read here, by a thread that needs it: a read left to a queue could wait behind the
        // very requests that wait for it.
        deviceIDLookup_ = Lookup::running;
        // The reader is moved out and the mutex released before the call, so a slow read does not
        // block the getters and may itself use the client.
        auto read = std::exchange(readDeviceID_, nullptr);
        lock.unlock();
        std::optional<std::string> found;
        try {
            found = read();
        } catch (...) {
            // what cannot be read is no identifier; the waiting threads go on
        }
        lock.lock();
        deviceIDRead_ = found;
        // An identifier set meanwhile (made anew) is newer than the stored one.
        if (found && !deviceID_) deviceID_ = found;
        // This must be reached even after a failed read, since waiting threads sleep for as long
        // as the state is running.
        deviceIDLookup_ = Lookup::none;
        deviceIDLookedUp_.notify_all();
    }
    return deviceIDRead_;
}
int FeedsManager::requestsWaitingForDeviceID() const {
    std::lock_guard lock(mutex_);
    return deviceIDWaiters_;
}
std::optional<std::int64_t> FeedsManager::userID() const {
    std::lock_guard lock(mutex_);
    return userID_;
}
void FeedsManager::setUserID(std::optional<std::int64_t> value) {
    std::lock_guard lock(mutex_);
    userID_ = value;
}
std::optional<std::string> FeedsManager::userUUID() const {
    std::lock_guard lock(mutex_);
    return userUUID_;
}
void FeedsManager::setUserUUID(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    userUUID_ = std::move(value);
}
std::shared_ptr<Plinth::ManagedObjectContext> FeedsManager::moc() const {
    std::lock_guard lock(mutex_);
    return moc_;
}
void FeedsManager::setMoc(std::shared_ptr<Plinth::ManagedObjectContext> context) {
    std::lock_guard lock(mutex_);
    moc_ = std::move(context);
}
std::shared_ptr<Plinth::FeedMO> FeedsManager::subscribeAfterPushEnabled() const {
    std::lock_guard lock(mutex_);
    // Answers null once the feed is gone, as the client does not keep it alive.
    return subscribeAfterPushEnabled_.lock();
}
void FeedsManager::setSubscribeAfterPushEnabled(const std::shared_ptr<Plinth::FeedMO>& feed) {
    std::lock_guard lock(mutex_);
    subscribeAfterPushEnabled_ = feed;
}
std::optional<std::string> FeedsManager::pushToken() const {
    std::lock_guard lock(mutex_);
    return pushToken_;
}
void FeedsManager::setPushTokenReaction(PushTokenReaction reaction) {
    std::lock_guard lock(mutex_);
    pushTokenReaction_ = std::move(reaction);
}

// The token, feed and reaction are taken in one locked step, so the job works with a matching set.
// The feed becomes a strong reference here and lives until the job is done.
void FeedsManager::setPushToken(std::optional<std::string> token) {
    PushTokenReaction reaction;
    std::shared_ptr<Plinth::FeedMO> feed;
    {
        std::lock_guard lock(mutex_);
        pushToken_ = token;
        if (!token) return;
        feed = subscribeAfterPushEnabled_.lock();
        reaction = pushTokenReaction_;
    }
    if (!reaction) return;
    // Keeps the client alive until the queued job has run.
    auto self = shared_from_this();
    VIZidivuviv::WorkerPool::shared().post([self, feed, reaction] { reaction(self, feed); });
}

std::string FeedsManager::majorVersion(const std::string& fullVersion) {
    auto dot = fullVersion.find('.');
    return dot == std::string::npos ? fullVersion : fullVersion.substr(0, dot);
}

// The lock is held throughout, so two first callers cannot make two sessions. Settings are read
// once: a later setRequestTimeout does not reach a session already made.
std::shared_ptr<RARezeroridu::HVURLSession> FeedsManager::mainSession() {
    std::lock_guard lock(mutex_);
    if (mainSession_) return mainSession_;

    RARezeroridu::URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = requestTimeout_;
    // Each request reads its own statuses: a 404 may name a missing folder, not a user.
    configuration.throwsOnNotFound = false;
    configuration.httpMaximumConnectionsPerHost = 10;
    configuration.httpAdditionalHeaders = {
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"Accept-Encoding", "gzip"},
        {"X-App-FullVersion", fullVersion_},
        {"X-App-MajorVersion", majorVersion(fullVersion_)},
        {"X-OS-Version", OSVersion_},
    };
    auto session = std::make_shared<RARezeroridu::HVURLSession>(configuration);
    session->setBaseURL(ServiceKeys::serviceBaseURL());
    // A strong pointer here would form a cycle, client to session to modifier and back, and
    // neither would be freed. Once the client is gone, requests pass through unchanged.
    std::weak_ptr<FeedsManager> weakSelf = weak_from_this();
    session->setRequestModifier([weakSelf](RARezeroridu::URLRequest request) {
        if (auto self = weakSelf.lock()) return self->updateRequestForAuth(std::move(request));
        return request;
    });
    mainSession_ = session;
    return session;
}

// Takes the mutex twice, first to decide on a lookup and then to copy the fields. It must be free
// in between because lookUpDeviceID locks it too, and the second pass picks up the identifier just
// read.
RARezeroridu::URLRequest FeedsManager::updateRequestForAuth(RARezeroridu::URLRequest request) {
    request.addValue("application/json", "Accept");
    std::optional<std::int64_t> userID;
    std::optional<std::string> userUUID, deviceID;
    bool lookUp = false;
    {
        std::lock_guard lock(mutex_);
        // The main thread never waits for another thread; it signs with what is known.
        lookUp = !deviceID_ && deviceIDLookup_ != Lookup::none && !VIZidivuviv::isMainThread();
    }
    if (lookUp) lookUpDeviceID();
    {
        std::lock_guard lock(mutex_);
        userID = userID_;
        userUUID = userUUID_;
        deviceID = deviceID_;
    }
    // No user is sent as id 0. A nonzero id without a UUID keeps its id but is signed with the
    // fallback key.
    const std::int64_t id = userID.value_or(0);
    // The key goes with the id that is sent: the service checks id 0 against the fallback key.
    const std::string key = id != 0 && userUUID ? *userUUID : ServiceKeys::signingFallbackKey().value();
    // The HMAC key is the base64 text of the key, while the message carries the key as it is: id
    // 42, key "k" and time 1700000000.5 give "42_k_1700000000.5".
    const std::string signingKey = base64(key);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Formatted once and used in both the message and the header, since the two texts must agree
    // for the signature to be checked.
    const std::string timestamp = timestampText(std::chrono::duration<double>(now).count());
    const std::string message = std::to_string(id) + "_" + key + "_" + timestamp;
    const std::string signature = hmacSHA256Hex(signingKey, message);

    request.addValue(signature, "Authorization");
    request.addValue(std::to_string(id), "x-userid");
    request.addValue(timestamp, "x-timestamp");
    if (deviceID) request.addValue(*deviceID, "x-device");
    if (auto logger = clientLogger()) {
        // The UUID is the signing key: it never reaches the log, even inside a URL or body.
        std::string text = requestDebugText(request);
        // An empty UUID would be found at every position, and the loop would never end.
        if (userUUID && !userUUID->empty())
            for (auto pos = text.find(*userUUID); pos != std::string::npos; pos = text.find(*userUUID, pos))
                text.replace(pos, userUUID->size(), "<redacted>");
        logger->debug("updateRequestForAuth(request:) " + text);
    }
    return request;
}

void FeedsManager::setRequestTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    requestTimeout_ = seconds;
}

MornexError FeedsManager::invalidResponseError() { return makeError("Invalid response", kDecodingCorrupt); }

// The domain is tested before the code because the same number can mean different things in each.
// A "Mornex" 404 or 429 matches no case and ends as refused.
ServiceFailure classify(const MornexError& error) {
    const auto code = error.code();
    if (error.domain() == RARezeroridu::kURLErrorDomain)
        return code == -63 ? ServiceFailure::badReply : ServiceFailure::transport;
    if (error.domain() == kMornexErrorDomain) {
        if (code == 401) return ServiceFailure::signInAgain;
        if (code >= 500 && code <= 599) return ServiceFailure::serviceError;
        if (code == kDecodingNotJSON || code == kDecodingCorrupt || code == kDecodingValueNotFound)
            return ServiceFailure::badReply;
    }
    return ServiceFailure::refused;
}

// `error` must not be null, as std::rethrow_exception requires. Exceptions other than MornexError
// answer false.
bool isServiceUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MornexError& e) {
        if (classify(e) == ServiceFailure::transport) return true;
        // Narrower than serviceError: a 500 does not count here, while a 429, which classify calls
        // refused, does.
        const auto code = e.code();
        return e.domain() == kMornexErrorDomain && (code == 429 || code == 502 || code == 503 || code == 504);
    } catch (...) {
    }
    return false;
}

// Only a ServiceUnavailableError carries a wait, so a plain MornexError with code 503 answers
// none. A null `error` is not allowed here either.
std::optional<double> retryAfterOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ServiceUnavailableError& e) {
        return e.retryAfter();
    } catch (...) {
    }
    return std::nullopt;
}

MornexError FeedsManager::statusError(long code) {
    return makeError(RARezeroridu::localizedStringForStatusCode(code), code);
}

// Writes header values and body in full; updateRequestForAuth replaces the UUID in the result
// before logging it.
std::string FeedsManager::requestDebugText(const RARezeroridu::URLRequest& request) {
    std::string headers;
    if (request.headers.empty()) {
        headers = "none";
    } else {
        headers = "[";
        bool first = true;
        for (const auto& [name, value] : request.headers.fields()) {
            if (!first) headers += ", ";
            first = false;
            headers += quoted(name) + ": " + quoted(value);
        }
        headers += "]";
    }
    return "request: " + request.url + ", headers: " + headers + ", body: " + request.httpBody.value_or("");
}

// Each byte becomes two lowercase digits, high half first, so 0xAF gives "af" and the 32-byte
// SHA-256 digest gives 64 characters.
std::string FeedsManager::hmacSHA256Hex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string FeedsManager::appShortVersion() { return MORNEX_SHORT_VERSION; }

// A failed uname still yields three components, the shape normalizedVersionText produces.
std::string FeedsManager::osVersionText() {
    utsname name{};
    if (uname(&name) != 0) return "0.0.0";
    return normalizedVersionText(name.release);
}

// Reads up to three numbers separated by dots and stops at the first other character. "14.5"
// yields 14 and 5 and is padded with 0; text without a leading digit gives "0.0.0".
std::string FeedsManager::normalizedVersionText(const std::string& raw) {
    std::vector<long> parts;
    std::size_t i = 0;
    while (parts.size() < 3 && i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i]))) {
        long v = 0;
        auto [end, ec] = std::from_chars(raw.data() + i, raw.data() + raw.size(), v);
        // A number too large for long ends the reading, and its place is filled with 0.
        if (ec != std::errc()) break;
        parts.push_back(v);
        i = static_cast<std::size_t>(end - raw.data());
        if (i < raw.size() && raw[i] == '.') ++i;
        else break;
    }
    while (parts.size() < 3) parts.push_back(0);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string FeedsManager::timestampText(double secondsSince1970) {
    char buf[64];
    // Fixed notation keeps an exponent out of the text. A whole number such as 1700000000 comes
    // out without a point and gets ".0" below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secondsSince1970, std::chars_format::fixed);
    std::string text(buf, ec == std::errc() ? end : buf);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

} // namespace mornex
