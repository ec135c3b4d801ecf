#pragma once

#include "platform/VIZidivuviv/Clock.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VIZidivuviv {

// Collects named events and sends them to the event-collection service in batches.
//
// Every `batchInterval` seconds (on the clock) the waiting events go out as JSON POSTs of
// at most `maxBatchSize` events to `baseURL` + "/events", with the API key in the header
// "X-API-Key":
//   {"events": [{"name": "...", "detail": "...", "properties": {...},
//                "userID": "...", "timestamp": "2026-01-01T00:00:00.000Z"}]}
// ("detail", "properties" and "userID" only when present). Sends run on the worker pool,
// one batch at a time. A batch the service does not accept (transport error or a status
// outside 2xx) goes back to the front of the queue for the next round; the queue keeps at
// most kMaxPendingEvents, dropping the oldest. The API key is never logged. An empty
// `baseURL` disables sending: events are kept (up to that limit) and nothing goes out.
class AnalyticsClient {
public:
    static constexpr std::size_t kMaxPendingEvents = 1000;

    // With `sendInitialEvent` the event "App Launched" is recorded and sent at once.
    // `clock` null means Clock::shared().
    AnalyticsClient(std::string baseURL, std::string apiKey, std::optional<std::string> userID,
                    double batchInterval, int maxBatchSize, bool sendInitialEvent,
                    std::shared_ptr<Clock> clock = nullptr);
    ~AnalyticsClient();  // stops the rounds; a send under way finishes on its own

    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // The user id attached to events recorded from now on.
    void setUserID(std::optional<std::string> userID);
    std::optional<std::string> userID() const;

    void recordEvent(const std::string& name, std::optional<std::string> detail = std::nullopt,
                     std::map<std::string, std::string> properties = {});

    std::size_t pendingEventCount() const;
    // Names of the events not sent yet, oldest first.
    std::vector<std::string> pendingEventNames() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace VIZidivuviv
