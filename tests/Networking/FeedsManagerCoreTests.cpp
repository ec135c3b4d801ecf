/*
 * Checks the sync client against a local service that records what it receives, and its value
 * helpers without any network. The fixture starts the service with one known user, points a fresh
 * client at it through an environment variable, and takes both down again after the test. A test
 * sets user, key or device on the client, sends a request, then reads the recorded request back to
 * judge headers and signature; replies can be injected to force failures. The remaining tests
 * compare fixed inputs with exact texts, and some change process-wide state such as the
 * environment or the shared client.
 */
#include "Networking/FeedsManager/FeedsManager.h"
#include "Networking/FeedsManager/ServiceSettings.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

using namespace mornex;
using mornex::test::LocalSyncService;
using mornex::test::ServiceReply;
using mornex::test::ServiceRequest;
using mornex::test::ServiceState;

namespace {

constexpr std::int64_t kUserID = 7;
const std::string kUUID = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

// A client pointed at a local service that knows one user.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // User and routes are set up before start(), and the environment variable before create(),
        // so service and client begin with everything in place.
        service.withState([](ServiceState& s) { s.users.push_back({{"id", kUserID}, {"uuid", kUUID}}); });
        for (const char* method : {"GET", "PUT"})
            service.route(method, "/probe", [](const ServiceRequest&, ServiceState&) { return ServiceReply::json({}); });
        service.start();
        setenv("MORNEX_SERVICE_URL", service.baseURL().c_str(), 1);
        client = FeedsManager::create();
    }
    void TearDown() override {
        client.reset();
        unsetenv("MORNEX_SERVICE_URL");
        service.stop();
    }

    ServiceRequest probe() {
        client->mainSession()->request("/probe", "GET");
        return *service.lastRequest();
    }

    LocalSyncService service;
    std::shared_ptr<FeedsManager> client;
};

// Returns the caught error so that a test can look at its code and message. A missing throw is
// recorded with ADD_FAILURE and not a fatal assertion, because those need a function returning
// void; the placeholder lets the test go on. Exceptions of another type pass through.
MornexError errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MornexError& e) {
        return e;
    }
    ADD_FAILURE() << "no MornexError";
    return MornexError("", 0, "");
}

} // namespace

TEST_F(ClientTest, SignatureIsAcceptedByTheServiceWithAndWithoutUser) {
    struct Case {
        std::optional<std::int64_t> userID;
        std::optional<std::string> uuid;
        std::optional<std::string> deviceID;
        std::string expectedUserHeader;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "0"},
        {std::nullopt, std::nullopt, "device-42", "0"},
        {kUserID, kUUID, std::nullopt, "7"},
        {kUserID, kUUID, "device-42", "7"},
        // A UUID kept while the user id is unknown or 0: the key follows the id that is sent.
        {std::nullopt, kUUID, std::nullopt, "0"},
        {0, kUUID, std::nullopt, "0"},
    };
    for (const auto& c : cases) {
        client->setUserID(c.userID);
        client->setUserUUID(c.uuid);
        client->setDeviceID(c.deviceID);
        const auto seen = probe();
        EXPECT_TRUE(seen.signatureValid) << c.expectedUserHeader;
        EXPECT_EQ(seen.header("x-userid"), c.expectedUserHeader);
        // Both sides are optionals, so a case without a device asserts that the header is absent,
        // not that it is empty.
        EXPECT_EQ(seen.header("x-device"), c.deviceID);
        // The service recomputed the signature over the x-timestamp text it received, so the
        // header is the timestamp that was signed; its form is a double with a point.
        EXPECT_TRUE(std::regex_match(seen.header("x-timestamp").value_or(""), std::regex(R"(\d+\.\d+)")));
        // An absent id counts as 0, and a zero id selects the fallback key even when a UUID is
        // set: the case {0, kUUID} gives the fallback, {7, kUUID} the UUID. The UUID is
        // dereferenced just for a non-zero id, where the table supplies one.
        const std::string key = c.userID.value_or(0) != 0 ? *c.uuid : LocalSyncService::defaultFallbackKey();
        EXPECT_EQ(seen.header("Authorization"),
                  LocalSyncService::expectedSignature(std::stoll(c.expectedUserHeader), key, *seen.header("x-timestamp")));
    }
}

TEST_F(ClientTest, WrongKeyIsRefusedWith401) {
    client->setUserID(kUserID);
    client->setUserUUID("not-the-users-uuid");
    auto [value, response] = client->mainSession()->GET<nlohmann::json>("/probe");
    EXPECT_EQ(response.statusCode, 401);
    EXPECT_FALSE(service.lastRequest()->signatureValid);
}

TEST_F(ClientTest, SessionCarriesTheSixDefaultHeadersOnce) {
    const auto seen = probe();
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(seen.header("X-App-FullVersion"), client->fullVersion());
    EXPECT_EQ(seen.header("X-App-MajorVersion"), client->majorVersion());
    EXPECT_EQ(seen.header("X-OS-Version"), client->OSVersion());
    EXPECT_EQ(client->mainSession(), client->mainSession());
    EXPECT_EQ(client->mainSession()->configuration().httpMaximumConnectionsPerHost, 10);
    EXPECT_EQ(client->mainSession()->configuration().timeoutIntervalForRequest, 60);
}

TEST_F(ClientTest, SignatureHeadersAreAddedNotReplaced) {
    RARezeroridu::URLRequest request;
    request.url = service.baseURL() + "/probe";
    request.setValue("earlier", "x-device");
    client->setDeviceID("d1");
    auto signedRequest = client->updateRequestForAuth(request);
    // The earlier value survives and the new one is joined with a comma, so signing a request that
    // already has this header does not overwrite it.
    EXPECT_EQ(signedRequest.value("x-device"), "earlier, d1");
    EXPECT_EQ(signedRequest.value("Accept"), "application/json");
}

TEST_F(ClientTest, SignatureHeadersFollowAcceptInTheirOrder) {
    RARezeroridu::URLRequest request;
    request.url = service.baseURL() + "/probe";
    for (const std::optional<std::string>& device : {std::optional<std::string>(), std::optional<std::string>("d1")}) {
        client->setDeviceID(device);
        std::vector<std::string> names;
        const auto signedRequest = client->updateRequestForAuth(request);
        // The headers are walked in their stored order, and comparing the whole list catches a
        // wrong order as well as an extra or missing name: four names without a device, five with
        // one.
        for (const auto& [name, value] : signedRequest.headers.fields()) names.push_back(name);
        std::vector<std::string> expected = {"Accept", "Authorization", "x-userid", "x-timestamp"};
        if (device) expected.push_back("x-device");
        EXPECT_EQ(names, expected);
    }
}

TEST_F(ClientTest, LoggedRequestsNeverShowTheUUID) {
    setClientLogger(std::make_shared<VIZidivuviv::HVLogger>("Client", "Networking"));
    client->setUserID(kUserID);
    client->setUserUUID(kUUID);
    // The UUID is placed in the query and in the body, besides being the signing key, so several
    // places from which it could reach the log are exercised in one request.
    client->mainSession()->request("/probe", "PUT", {{"uuid", kUUID}}, nlohmann::json{{"uuid", kUUID}});
    setClientLogger(nullptr);
    EXPECT_TRUE(service.lastRequest()->signatureValid);
    VIZidivuviv::HVLogger::flush();
    std::ifstream in(VIZidivuviv::HVLogger::logFilePath());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // These two positive finds show that the request was logged and redacted; without them an
    // empty log would pass the last check.
    EXPECT_NE(log.find("updateRequestForAuth(request:) request: " + service.baseURL() + "/probe"), std::string::npos);
    EXPECT_NE(log.find("<redacted>"), std::string::npos);
    EXPECT_EQ(log.find(kUUID), std::string::npos);
}

TEST_F(ClientTest, SessionOutlivingItsClientSendsUnsigned) {
    auto session = client->mainSession();
    // Drops the fixture's reference to the client while the session lives on. The request still
    // goes out with the session's default headers, but nothing is left to sign it.
    client.reset();
    session->request("/probe", "GET");
    auto seen = service.lastRequest();
    EXPECT_FALSE(seen->header("Authorization"));
    EXPECT_FALSE(seen->header("x-userid"));
    EXPECT_EQ(seen->header("X-App-FullVersion"), FeedsManager::appShortVersion());
}

TEST_F(ClientTest, AppSettingsFromTheService) {
    EXPECT_EQ(client->getAppSettings(), AppSettings{});
    auto request = service.lastRequest();
    EXPECT_EQ(request->path, "/2025.7/app");
    EXPECT_EQ(request->queryValue("env"), AppConfiguration::current().serverEnvironment());
    EXPECT_TRUE(request->signatureValid);

    service.withState([](ServiceState& s) { s.appSettings = {{"rstr", false}, {"cv", true}, {"igs", true}, {"fdp", true}}; });
    EXPECT_EQ(client->getAppSettings(), (AppSettings{false, true, true, true}));

    // A reply that does not decode gives the defaults.
    for (const auto& reply : {ServiceReply::json({{"rstr", false}, {"cv", true}, {"igs", true}}),
                              ServiceReply::json({{"rstr", "no"}, {"cv", true}, {"igs", true}, {"fdp", true}}),
                              ServiceReply::raw(200, "maintenance"), ServiceReply::empty(304)}) {
        // In turn: a missing key, a value of the wrong type, text that is not JSON, and a 304 with
        // no body. Each injected reply answers the getAppSettings() call that follows it.
        service.injectReply("GET", "/2025.7/app", reply, 1);
        EXPECT_EQ(client->getAppSettings(), AppSettings{});
    }
    // An error reply is not the service's settings, even when it decodes as them.
    service.injectReply("GET", "/2025.7/app", ServiceReply::json({{"rstr", false}, {"cv", true}, {"igs", true}, {"fdp", true}}, 503), 1);
    // The body would decode to {false, true, true, true}; the status 503 outweighs it and raises
    // an error, so it cannot pass as settings.
    EXPECT_EQ(classify(errorOf([&] { client->getAppSettings(); })), ServiceFailure::serviceError);
    // Transport errors reach the caller.
    service.injectReply("GET", "/2025.7/app", ServiceReply::dropConnection(), 1);
    EXPECT_THROW(client->getAppSettings(), MornexError);
}

TEST_F(ClientTest, FederatedRecordOfAKnownFeed) {
    service.withState([](ServiceState& s) {
        s.feeds.push_back({{"id", 101}, {"title", "Field & Lab"}, {"url", "https://fieldandlab.example.org/feed.xml"},
                           {"summary", "Research stories"}, {"modified", "2026-11-30T08:00:00Z"}, {"status", true}});
    });
    auto record = client->federated("https://fieldandlab.example.org/feed.xml");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Field & Lab");
    EXPECT_EQ(record->summary, "Research stories");
    ASSERT_TRUE(record->updated);
    // 2026-11-30T08:00:00Z: 20787 whole days since 1970 are 1795996800 seconds, and eight hours
    // add 28800.
    EXPECT_EQ(record->updated->secondsSince1970, 1796025600);
    const auto sent = service.lastRequest();
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(sent->json(), (nlohmann::json{{"url", "https://fieldandlab.example.org/feed.xml"}}));
    EXPECT_TRUE(sent->signatureValid);

    EXPECT_FALSE(client->federated("https://unknown.example.org/feed.xml"));  // 204
    service.injectReply("POST", "/2022.11/federated", ServiceReply::json({{"title", 5}}), 1);
    // The title is a number where text is required, so the reply fails to decode and counts as a
    // bad reply, not as a missing feed.
    EXPECT_EQ(classify(errorOf([&] { client->federated("https://fieldandlab.example.org/feed.xml"); })),
              ServiceFailure::badReply);
    // A refusal is not an empty record.
    service.injectReply("POST", "/2022.11/federated", ServiceReply::json(nlohmann::json::object(), 400), 1);
    EXPECT_EQ(errorOf([&] { client->federated("https://fieldandlab.example.org/feed.xml"); }).code(), 400);

    // Text that is no web address is refused before anything is sent.
    service.clearRequests();
    for (const char* text : {"fieldandlab.example.org/feed.xml", "feed.xml", "", "https://", "https://a b.example/f",
                             "ftp://files.example.org/feed", "javascript:alert(1)"}) {
        const auto error = errorOf([&] { client->federated(text); });
        EXPECT_EQ(error.code(), 400) << text;
        EXPECT_NE(error.message().find("is not a valid feed address"), std::string::npos) << error.message();
    }
    // clearRequests() above makes this an absolute check: the 400 was produced by the client and
    // no request reached the service.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ClientTest, PushTokenStoreStartsTheReaction) {
    std::atomic<int> runs{0};
    std::atomic<bool> feedWasAbsent{false};
    client->setPushTokenReaction([&](std::shared_ptr<FeedsManager> self, std::shared_ptr<Plinth::FeedMO> feed) {
        // The flag is stored before the counter rises. The wait below looks at the counter, so
        // once it reads 1 the flag is final; swapping the two lines would let the test read a
        // stale flag.
        feedWasAbsent = feed == nullptr && self != nullptr;
        ++runs;
    });
    client->setPushToken(std::nullopt);
    client->setPushToken("token-1");
    EXPECT_EQ(client->pushToken(), "token-1");
    ASSERT_TRUE(test::waitUntil([&] { return runs.load() == 1; }));
    EXPECT_TRUE(feedWasAbsent);
}

TEST(FeedsManagerValues, VersionTexts) {
    const std::pair<std::string, std::string> majors[] = {{"3.2.1", "3"}, {"7", "7"}, {"10.0", "10"}, {"", ""}};
    for (const auto& [full, major] : majors) EXPECT_EQ(FeedsManager::majorVersion(full), major) << full;
    const std::pair<std::string, std::string> os[] = {
        {"14.5", "14.5.0"}, {"15.0.1", "15.0.1"}, {"6.1.0-18-amd64", "6.1.0"}, {"6", "6.0.0"}, {"5.15.2.4", "5.15.2"}};
    for (const auto& [raw, text] : os) EXPECT_EQ(FeedsManager::normalizedVersionText(raw), text) << raw;
    EXPECT_TRUE(std::regex_match(FeedsManager::osVersionText(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_FALSE(FeedsManager::appShortVersion().empty());
}

TEST(FeedsManagerValues, TimestampTextIsShortestWithAPoint) {
    // A whole number still gets .0, which the signature test's pattern of digits, point, digits
    // needs. Near 1.7 billion neighbouring doubles are about 0.00000024 apart, so the six decimals
    // below still come back as written.
    EXPECT_EQ(FeedsManager::timestampText(1734156000.0), "1734156000.0");
    EXPECT_EQ(FeedsManager::timestampText(1734156000.25), "1734156000.25");
    EXPECT_EQ(FeedsManager::timestampText(1734156000.123456), "1734156000.123456");
}

TEST(FeedsManagerValues, HmacAndErrors) {
    // A widely published HMAC-SHA-256 test vector, so the function is checked against a fixed
    // outside value and not against the signature code of the test service.
    EXPECT_EQ(FeedsManager::hmacSHA256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    const auto invalid = FeedsManager::invalidResponseError();
    EXPECT_EQ(invalid, MornexError("Mornex", kDecodingCorrupt, "Invalid response"));
    EXPECT_EQ(FeedsManager::statusError(401), MornexError("Mornex", 401, "unauthorized"));
    EXPECT_EQ(FeedsManager::statusError(417), MornexError("Mornex", 417, "expectation failed"));
    EXPECT_STREQ(FeedsManagerError::general("Please enter a valid URL.").what(), "Please enter a valid URL.");
}

TEST(FeedsManagerValues, RequestDebugText) {
    RARezeroridu::URLRequest request;
    request.url = "https://api.example.org/2025.7/app";
    EXPECT_EQ(FeedsManager::requestDebugText(request), "request: https://api.example.org/2025.7/app, headers: none, body: ");
    request.setValue("application/json", "Accept");
    request.httpBody = R"({"url":"x"})";
    EXPECT_EQ(FeedsManager::requestDebugText(request),
              R"(request: https://api.example.org/2025.7/app, headers: ["Accept": "application/json"], body: {"url":"x"})");
}

TEST(FeedsManagerValues, SharedInstanceIsReplaceable) {
    auto& first = FeedsManager::shared();
    EXPECT_EQ(&first, &FeedsManager::shared());
    auto replacement = FeedsManager::create();
    // previous owns the old client, which keeps the reference first valid to the end of the test.
    // The replacement stays installed as the shared client after it.
    auto previous = FeedsManager::replaceShared(replacement);
    EXPECT_EQ(previous.get(), &first);
    EXPECT_EQ(&FeedsManager::shared(), replacement.get());
    first.setUserID(3);  // an earlier reference stays usable
    EXPECT_EQ(first.userID(), 3);
}

TEST(ServiceSettings, BaseURLAndSigningKey) {
    unsetenv("MORNEX_SERVICE_URL");
    EXPECT_EQ(ServiceKeys::serviceBaseURL().rfind("https://", 0), 0u);
    ServiceKeys::serviceURL().setValue("https://staging.example.org");
    EXPECT_EQ(ServiceKeys::serviceBaseURL(), "https://staging.example.org");
    setenv("MORNEX_SERVICE_URL", "http://127.0.0.1:1", 1);
    // Order of precedence: the environment variable wins over the stored setting, which wins over
    // the built-in https address.
    EXPECT_EQ(ServiceKeys::serviceBaseURL(), "http://127.0.0.1:1");
    unsetenv("MORNEX_SERVICE_URL");
    // The stored setting is not tied to this test's scope, so the staging address is taken out
    // again.
    ServiceKeys::serviceURL().reset();

    const auto key = ServiceKeys::signingFallbackKey().value();
    EXPECT_EQ(key.size(), 22u);
    EXPECT_TRUE(std::regex_match(key, std::regex("[a-z0-9]{21}=")));
}

TEST(AppConfigurationValues, FromReceiptLocation) {
    using C = AppConfiguration;
    EXPECT_EQ(C::forReceipt(std::nullopt).value, C::Debug);
    EXPECT_EQ(C::forReceipt("/Users/x/Library/Developer/CoreSimulator/a/receipt").value, C::Debug);
    // The simulator part of the path decides before the file name: this ends in sandboxReceipt
    // like the TestFlight path below, yet gives Debug.
    EXPECT_EQ(C::forReceipt("/Users/x/CoreSimulator/sandboxReceipt").value, C::Debug);
    EXPECT_EQ(C::forReceipt("/build/Debug-maccatalyst/Mornex.app/receipt").value, C::Debug);
    EXPECT_EQ(C::forReceipt("/Applications/Mornex.app/Contents/_MASReceipt/sandboxReceipt").value, C::TestFlight);
    EXPECT_EQ(C::forReceipt("/Applications/Mornex.app/Contents/_MASReceipt/receipt").value, C::AppStore);
    EXPECT_EQ(C{C::Debug}.serverEnvironment(), "Sandbox");
    EXPECT_EQ(C{C::TestFlight}.serverEnvironment(), "ProductionSandbox");
    EXPECT_EQ(C{C::AppStore}.serverEnvironment(), "Production");
    EXPECT_FALSE(C::fromRawValue(3));
    EXPECT_EQ(C::fromRawValue(1)->value, C::TestFlight);
}

TEST(AppSettingsValues, JSONForm) {
    // dump() is compared as text, so the order of the keys is part of the expected form, not just
    // their values.
    EXPECT_EQ(AppSettings{}.toJSON().dump(), R"({"rstr":true,"cv":false,"igs":false,"fdp":false})");
    // Reading does not depend on key order, and the unknown key x is ignored.
    EXPECT_EQ(AppSettings::fromJSON(nlohmann::json::parse(R"({"fdp":true,"igs":false,"cv":false,"rstr":false,"x":1})")),
              (AppSettings{false, false, false, true}));
    EXPECT_THROW(AppSettings::fromJSON(nlohmann::json::parse(R"({"rstr":1,"cv":false,"igs":false,"fdp":false})")),
                 MornexError);
}
