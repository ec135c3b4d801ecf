/*
 * Drives an AnalyticsClient against a real HTTP server on the loopback address, with a ManualClock
 * in place of real time. Events recorded on the client wait until the clock reaches the send
 * interval, then arrive at EventService as JSON batches that the tests read back. Time moves only
 * when a test advances the clock, but the requests themselves finish on other threads, so each
 * sending test waits with waitUntil before it looks at the results.
 */
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace VIZidivuviv;
using mornex::test::waitUntil;

namespace {

const std::string kKey = "c2VjcmV0LWtleS1mb3ItdGVzdHMtb25seS0xMjM0NTY3OA==";

// An event service on 127.0.0.1 that records each batch and can refuse some.
class EventService {
public:
    EventService() {
        server_.set_tcp_nodelay(true);
        // The handler runs on the server's own threads, hence the lock it shares with the
        // accessors. The key is stored before the refusal check, so requests() counts refused
        // requests too, while batches() holds only accepted ones. After refuseNext(1) one request
        // gets 503 and the next gets 200.
        server_.Post("/events", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            keys_.push_back(req.get_header_value("X-API-Key"));
            if (refuse_ > 0) {
                --refuse_;
                res.status = 503;
                return;
            }
            batches_.push_back(nlohmann::json::parse(req.body));
            res.status = 200;
        });
        // Binding before the thread starts makes the free port known by the time baseURL() is
        // called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        waitUntil([this] { return server_.is_running(); });
    }
    ~EventService() {
        // Stopping makes listen_after_bind() return; without it the join would block forever.
        server_.stop();
        thread_.join();
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void refuseNext(int n) {
        std::lock_guard lock(mutex_);
        refuse_ = n;
    }
    std::vector<nlohmann::json> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    size_t requests() const {
        std::lock_guard lock(mutex_);
        return keys_.size();
    }
    std::vector<std::string> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> batches_;
    std::vector<std::string> keys_;
    int refuse_ = 0;
};

// Flattens the batches in arrival order, so that the order of events can be checked across batch
// borders.
std::vector<std::string> names(const std::vector<nlohmann::json>& batches) {
    std::vector<std::string> out;
    for (const auto& b : batches) {
        for (const auto& e : b["events"]) out.push_back(e["name"]);
    }
    return out;
}

TEST(AnalyticsClient, SendsBatchesOfAtMostMaxSizeEveryInterval) {
    EventService service;
    auto clock = std::make_shared<ManualClock>();
    // A 30 s interval, at most 3 events a batch and no launch event. The seven events recorded
    // below therefore leave as 3 + 3 + 1.
    AnalyticsClient client(service.baseURL(), kKey, std::nullopt, 30.0, 3, false, clock);
    client.recordEvent("Processing UUID: 1234");
    client.setUserID("42");
    client.recordEvent("Sync started");
    client.recordEvent("Error creating private ID", std::string("offline"), {{"step", "2"}});
    for (int i = 0; i < 4; ++i) client.recordEvent("Sync completed");

    clock->advanceSeconds(29.9);
    EXPECT_EQ(client.pendingEventCount(), 7u);
    EXPECT_EQ(service.requests(), 0u);
    clock->advanceSeconds(0.1);
    // Both conditions are needed: the server stores a batch before its reply reaches the client,
    // so the third batch can be visible while its event still counts as pending.
    ASSERT_TRUE(waitUntil([&] { return service.batches().size() == 3 && client.pendingEventCount() == 0; }));

    const auto batches = service.batches();
    EXPECT_EQ(batches[0]["events"].size(), 3u);
    EXPECT_EQ(batches[1]["events"].size(), 3u);
    EXPECT_EQ(batches[2]["events"].size(), 1u);
    const auto& first = batches[0]["events"];
    // The user ID is attached when an event is recorded, not when it is sent: this one came before
    // setUserID and stays without it, though both leave in the same batch.
    EXPECT_FALSE(first[0].contains("userID"));
    EXPECT_EQ(first[1]["userID"], "42");
    EXPECT_EQ(first[2]["detail"], "offline");
    EXPECT_EQ(first[2]["properties"]["step"], "2");
    // This is the clock's starting time. Stamping at sending would give a value 30 seconds later.
    EXPECT_EQ(first[0]["timestamp"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(names(batches).front(), "Processing UUID: 1234");
    for (const auto& key : service.keys()) EXPECT_EQ(key, kKey);
}

TEST(AnalyticsClient, RefusedBatchIsKeptForTheNextRoundAndTheKeyNeverLogged) {
    EventService service;
    auto clock = std::make_shared<ManualClock>();
    // Must come before the client is made, because its launch event is sent without waiting for
    // the clock.
    service.refuseNext(1);
    AnalyticsClient client(service.baseURL(), kKey, std::string("7"), 30.0, 50, true, clock);
    // the launch event goes out at once, is refused and waits again
    ASSERT_TRUE(waitUntil([&] { return service.requests() == 1 && client.pendingEventCount() == 1; }));
    client.recordEvent("Sync started");
    // The next round carries both events, with the refused one still ahead of the newer one.
    clock->advanceSeconds(30);
    ASSERT_TRUE(waitUntil([&] { return client.pendingEventCount() == 0 && !service.batches().empty(); }));
    EXPECT_EQ(names(service.batches()), (std::vector<std::string>{"App Launched", "Sync started"}));

    // Flushed first so that the lines logged so far are in the file when it is read.
    HVLogger::flush();
    std::ifstream in(HVLogger::logFilePath());
    std::stringstream log;
    log << in.rdbuf();
    // Proves that the failure was logged; otherwise the check for the key below would also pass on
    // an empty log.
    EXPECT_NE(log.str().find("Could not send"), std::string::npos);
    EXPECT_EQ(log.str().find(kKey), std::string::npos);
}

TEST(AnalyticsClient, UnsentEventsAreBoundedKeepingTheNewest) {
    EventService service;
    auto clock = std::make_shared<ManualClock>();
    // With room for 600 events a batch, the 1000 that are kept need two requests, 600 and 400.
    AnalyticsClient client(service.baseURL(), kKey, std::nullopt, 30.0, 600, false, clock);
    for (size_t i = 0; i < AnalyticsClient::kMaxPendingEvents + 5; ++i) client.recordEvent("e" + std::to_string(i));
    EXPECT_EQ(client.pendingEventCount(), AnalyticsClient::kMaxPendingEvents);
    clock->advanceSeconds(30);
    ASSERT_TRUE(waitUntil([&] { return service.batches().size() == 2; }));
    const auto sent = names(service.batches());
    ASSERT_EQ(sent.size(), AnalyticsClient::kMaxPendingEvents);
    // Of the 1005 events e0 to e1004, the five oldest were dropped to stay within the limit.
    EXPECT_EQ(sent.front(), "e5");
    EXPECT_EQ(sent.back(), "e1004");
}

TEST(AnalyticsClient, WithoutEndpointEventsAreKeptAndNothingIsSent) {
    auto clock = std::make_shared<ManualClock>();
    AnalyticsClient client("", kKey, std::nullopt, 30.0, 50, true, clock);
    client.recordEvent("Sync completed");
    // With no timer waiting, moving the clock past two whole intervals has nothing to set off, and
    // both events stay in the order they were recorded.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock->advanceSeconds(60);
    EXPECT_EQ(client.pendingEventNames(), (std::vector<std::string>{"App Launched", "Sync completed"}));
}

} // namespace
