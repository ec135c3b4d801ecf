/*
 * Queues events in memory and posts them as JSON over libcurl from a worker thread. recordEvent
 * appends to the queue; a timer that rearms itself calls sendPending, which starts sendRound on
 * the worker pool, and that empties the queue batch by batch through batchBody and post. All of it
 * works on one State, shared by the client and the running round, so a round can outlive the
 * client. The settings in State must be complete before the first round or timer starts.
 */
#include "platform/VIZidivuviv/AnalyticsClient.h"

#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

namespace VIZidivuviv {

namespace {

struct Event {
    std::string name;
    std::optional<std::string> detail;
    std::map<std::string, std::string> properties;
    std::optional<std::string> userID;
    Date time;
};

std::string isoTimestamp(Date date) {
    using namespace std::chrono;
    // 1767225600123 ms splits into 1767225600 s and 123 ms, giving "2026-01-01T00:00:00.123Z".
    const auto ms = duration_cast<milliseconds>(date.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
    return out;
}

std::string batchBody(const std::vector<Event>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events) {
        nlohmann::json item{{"name", e.name}, {"timestamp", isoTimestamp(e.time)}};
        if (e.detail) item["detail"] = *e.detail;
        if (!e.properties.empty()) item["properties"] = e.properties;
        if (e.userID) item["userID"] = *e.userID;
        list.push_back(std::move(item));
    }
    return nlohmann::json{{"events", list}}.dump();
}

// Returning the full size tells libcurl the data was taken; less would end the transfer with an
// error, and without a callback the body would go to stdout.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Posts `body`; answers an empty text on success, else why it failed.
std::string post(const std::string& url, const std::string& apiKey, const std::string& body) {
    // Global setup must run once before handles are used, and posts from several clients may meet
    // here on different threads.
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* handle = curl_easy_init();
    if (!handle) return "could not make a request";
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, ("X-API-Key: " + apiKey).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy this, so body has to stay unchanged until curl_easy_perform returns.
    // Setting it also makes the request a POST.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    if (result != CURLE_OK) return curl_easy_strerror(result);
    // Redirects are not followed here, so a 3xx answer counts as a failure as well.
    if (status < 200 || status > 299) return "status " + std::to_string(status);
    return {};
}

} // namespace

struct AnalyticsClient::State : std::enable_shared_from_this<AnalyticsClient::State> {
    std::string url;
    std::string apiKey;
    std::size_t maxBatchSize = 50;
    Clock::Duration interval{};
    std::shared_ptr<Clock> clock;
    HVLogger logger{"Mornex", "AnalyticsClient"};

    // Guards the fields below it except enabled, which like the settings above is set only during
    // construction.
    mutable std::mutex mutex;
    std::optional<std::string> userID;
    std::deque<Event> pending;
    std::optional<Clock::TimerID> timer;
    bool sending = false;
    bool stopped = false;
    bool enabled = true;  // false without an endpoint: events are kept, never sent

    void armTimer() {
        // A weak pointer, so a waiting timer does not keep State alive after the client is gone.
        std::weak_ptr<State> weak = weak_from_this();
        std::lock_guard lock(mutex);
        if (stopped || !enabled) return;
        // The callback locks the same mutex, so the clock must not run it from inside
        // scheduleAfter.
        timer = clock->scheduleAfter(interval, [weak] {
            auto state = weak.lock();
            if (!state) return;
            state->sendPending();
            state->armTimer();
        });
    }

    // Starts a round on the worker pool unless one is under way or nothing waits.
    void sendPending() {
        {
            std::lock_guard lock(mutex);
            if (stopped || !enabled || sending || pending.empty()) return;
            // Set under the lock that tested it, so two callers cannot both start a round.
            sending = true;
        }
        WorkerPool::shared().post([self = shared_from_this()] { self->sendRound(); });
    }

    // Sends until the queue is empty, the client is gone or a post fails: 120 events with a batch
    // size of 50 go out as 50, 50 and 20.
    void sendRound() {
        for (;;) {
            std::vector<Event> batch;
            {
                // Held only to take the batch; recordEvent need not wait while post runs for up to
                // 30 seconds.
                std::lock_guard lock(mutex);
                if (stopped || pending.empty()) {
                    // Cleared under the same lock as the empty test, so an event recorded right
                    // after is picked up by the next sendPending.
                    sending = false;
                    return;
                }
                while (!pending.empty() && batch.size() < maxBatchSize) {
                    batch.push_back(std::move(pending.front()));
                    pending.pop_front();
                }
            }
            const std::string failure = post(url, apiKey, batchBody(batch));
            if (failure.empty()) {
                logger.debug("Sent " + std::to_string(batch.size()) + " events");
                continue;
            }
            logger.warning("Could not send " + std::to_string(batch.size()) + " events: " + failure);
            std::lock_guard lock(mutex);
            // Back at the front to keep the oldest first. With 1000 waiting, 50 taken and 20
            // recorded meanwhile, the queue reaches 1020 and trim drops the oldest 20.
            pending.insert(pending.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            trim();
            sending = false;
            return;
        }
    }

    // Keeps the newest kMaxPendingEvents; call with the mutex held.
    void trim() {
        if (pending.size() <= kMaxPendingEvents) return;
        const std::size_t dropped = pending.size() - kMaxPendingEvents;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(dropped));
        logger.warning("Dropped " + std::to_string(dropped) + " unsent events");
    }
};

AnalyticsClient::AnalyticsClient(std::string baseURL, std::string apiKey, std::optional<std::string> userID,
                                 double batchInterval, int maxBatchSize, bool sendInitialEvent,
                                 std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>()) {
    while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
    state_->enabled = !baseURL.empty();
    state_->url = baseURL + "/events";
    state_->apiKey = std::move(apiKey);
    state_->userID = std::move(userID);
    // With 0, sendRound would take empty batches and never get through the queue.
    state_->maxBatchSize = maxBatchSize > 0 ? static_cast<std::size_t>(maxBatchSize) : 1;
    state_->interval = seconds(batchInterval > 0 ? batchInterval : 30.0);
    state_->clock = clock ? std::move(clock) : Clock::shared();
    if (sendInitialEvent) {
        recordEvent("App Launched");
        state_->sendPending();
    }
    state_->armTimer();
}

// stopped is set under the mutex armTimer checks it with, so no timer is armed afterwards. A round
// under way ends after its current batch, and events still waiting are not sent.
AnalyticsClient::~AnalyticsClient() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    if (state_->timer) state_->clock->cancel(*state_->timer);
    state_->timer.reset();
}

void AnalyticsClient::setUserID(std::optional<std::string> userID) {
    std::lock_guard lock(state_->mutex);
    state_->userID = std::move(userID);
}

std::optional<std::string> AnalyticsClient::userID() const {
    std::lock_guard lock(state_->mutex);
    return state_->userID;
}

void AnalyticsClient::recordEvent(const std::string& name, std::optional<std::string> detail,
                                  std::map<std::string, std::string> properties) {
    const Date now = state_->clock->date();
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(Event{name, std::move(detail), std::move(properties), state_->userID, now});
    state_->trim();
}

std::vector<std::string> AnalyticsClient::pendingEventNames() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& e : state_->pending) names.push_back(e.name);
    return names;
}

std::size_t AnalyticsClient::pendingEventCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
}

} // namespace VIZidivuviv
