#include "platform/RARezeroridu/Digest.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/RARezeroridu/JSONCoding.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace RARezeroridu;

TEST(Digest, Sha256KnownVectors) {
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256("héllo").size(), 64u);
}

TEST(JSONCoding, ISO8601InternetDateTimeOnly) {
    struct Case {
        const char* text;
        bool valid;
        long long seconds;
    };
    const Case cases[] = {
        {"2024-04-01T00:00:00Z", true, 1711929600},
        {"2024-04-01T02:00:00+02:00", true, 1711929600},
        {"2024-04-01T02:00:00+0200", false, 0},  // the zone takes a colon
        {"2024-03-31T22:00:00-02:00", true, 1711929600},
        {"2024-04-01T00:00:00.5Z", false, 0},  // fractions are refused
        {"2024-04-01 00:00:00Z", false, 0},
        {"2024-04-01T00:00:00", false, 0},     // a zone is required
        {"2023-02-30T00:00:00Z", false, 0},
        {"1711929600", false, 0},
    };
    for (const auto& c : cases) {
        auto d = parseISO8601(c.text);
        EXPECT_EQ(d.has_value(), c.valid) << c.text;
        if (d && c.valid) {
            EXPECT_EQ(std::chrono::system_clock::to_time_t(*d), c.seconds) << c.text;
        }
    }
    EXPECT_EQ(formatISO8601(*parseISO8601("2024-04-01T02:00:00+02:00")), "2024-04-01T00:00:00Z");
}

namespace {
struct Stamped {
    Date when;
    static Stamped decode(const nlohmann::json& j, const JSONDecoder& decoder) { return {decoder.decodeDate(j.at("when"))}; }
};
} // namespace

TEST(JSONCoding, DecoderDateStrategyReachesRecords) {
    JSONDecoder iso;
    EXPECT_EQ(std::chrono::system_clock::to_time_t(iso.decode<Stamped>(R"({"when":"2024-04-01T00:00:00Z"})").when), 1711929600);
    EXPECT_THROW(iso.decode<Stamped>(R"({"when":1711929600})"), mornex::MornexError);
    JSONDecoder millis{DateCodingStrategy::millisecondsSince1970};
    EXPECT_EQ(std::chrono::system_clock::to_time_t(millis.decode<Stamped>(R"({"when":1711929600000})").when), 1711929600);
    JSONDecoder reference{DateCodingStrategy::secondsSinceReferenceDate};
    EXPECT_EQ(std::chrono::system_clock::to_time_t(reference.decode<Stamped>(R"({"when":0})").when), 978307200);
}

TEST(JSONCoding, EveryFailureOfTheJSONLibraryIsTheDecodingError) {
    struct Pair {
        std::int64_t a = 0;
        double b = 0;
        static Pair fromJSON(const nlohmann::json& j) { return {j.at("a").get<std::int64_t>(), j.at("b").get<double>()}; }
    };
    const JSONDecoder decoder;
    for (const char* bytes : {"{", "", R"({"a": 1, "b": 1e400})", R"({"a": "1", "b": 2})", R"({"b": 2})", "[1]",
                              R"({"a": 1, "b": 2} trailing)"}) {
        try {
            decoder.decode<Pair>(bytes);
            ADD_FAILURE() << "decoded " << bytes;
        } catch (const mornex::MornexError& e) {
            EXPECT_EQ(e.domain(), "Mornex") << bytes;
            EXPECT_EQ(e.code(), kJSONDecodingErrorCode) << bytes;
        }
    }
    EXPECT_EQ(decoder.decode<Pair>(R"({"a": 1, "b": 2.5})").b, 2.5);
}

TEST(HTTPHeaders, AddAppendsAndLookupIgnoresCase) {
    HTTPHeaders h;
    h.add("Accept", "application/json");
    h.add("accept", "text/plain");
    h.set("X-One", "1");
    h.set("x-one", "2");
    EXPECT_EQ(h.value("ACCEPT"), "application/json, text/plain");
    EXPECT_EQ(h.value("X-One"), "2");
    EXPECT_EQ(h.size(), 2u);
}

TEST(HTTPStatusText, StandardPhrases) {
    EXPECT_EQ(localizedStringForStatusCode(200), "no error");
    EXPECT_EQ(localizedStringForStatusCode(401), "unauthorized");
    EXPECT_EQ(localizedStringForStatusCode(404), "not found");
    EXPECT_EQ(localizedStringForStatusCode(411), "length required");
    EXPECT_EQ(localizedStringForStatusCode(417), "expectation failed");
    EXPECT_EQ(localizedStringForStatusCode(429), "client error");
    EXPECT_EQ(localizedStringForStatusCode(599), "server error");
}

TEST(RetryAfter, ReadsSecondsAndTheThreeDateForms) {
    // 1994-11-06 08:49:37 UTC, and an hour before it.
    const auto at = std::chrono::system_clock::from_time_t(784111777);
    const auto hourBefore = at - std::chrono::hours(1);
    const struct {
        const char* value;
        std::optional<double> seconds;
    } cases[] = {
        {"120", 120},
        {" 7\t", 7},
        {"0", 0},
        {"99999999999999999999", 1e9},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 3600},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 3600},
        {"Sun Nov  6 08:49:37 1994", 3600},
        {"Sat, 05 Nov 1994 08:49:37 GMT", 0},  // already past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"0000000003", 3},  // leading zeros are no order of magnitude
        {"000", 0},
        {"Sunday, 06-Nov-69 08:49:37 GMT", 0},  // 1969: never more than 50 years ahead
        {"Thu, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Tue, 29 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sat, 29 Feb 1992 08:49:37 GMT", 0},  // a leap year
        // Repeated fields, joined: the longest wait counts.
        {"3600, 3600", 3600},
        {"60,3600", 3600},
        {"Sun, 06 Nov 1994 08:49:37 GMT, 120", 3600},
        {"120, Sun, 06 Nov 1994 08:49:37 GMT", 3600},
        {",", std::nullopt},
        // A sign where a date wants digits is no date.
        {"Sun, 06 Nov 1994 -1:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:-9:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:-7 GMT", std::nullopt},
        {"Sunday, 06-Nov--1 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 -994", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retryAfterSeconds(c.value, hourBefore), c.seconds) << '"' << c.value << '"';

    // Read from 2075, the same two digits name a year 50 years ahead at most.
    const auto in2075 = std::chrono::system_clock::from_time_t(3340255777) - std::chrono::hours(1);
    EXPECT_EQ(retryAfterSeconds("Wednesday, 06-Nov-75 08:49:37 GMT", in2075), 3600);
}

TEST(HVURLSession, ResolvesPathsAndQueries) {
    HVURLSession session;
    session.setBaseURL("http://127.0.0.1:9/api/");
    EXPECT_EQ(session.resolve("/2025.7/app", {{"env", "Production"}}), "http://127.0.0.1:9/api/2025.7/app?env=Production");
    EXPECT_EQ(session.resolve("/2025.9/user/websub?t=1.5", {{"a b", "c&d/é"}}),
              "http://127.0.0.1:9/api/2025.9/user/websub?t=1.5&a%20b=c%26d%2F%C3%A9");
    EXPECT_EQ(session.resolve("https://other.example.org/x", {}), "https://other.example.org/x");
    EXPECT_EQ(session.resolve("/2.2/corvatile/a b\"é"), "http://127.0.0.1:9/api/2.2/corvatile/a%20b%22%C3%A9");
    EXPECT_EQ(session.resolve("/already%20encoded"), "http://127.0.0.1:9/api/already%20encoded");
}
