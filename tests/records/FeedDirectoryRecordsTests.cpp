/*
 * Checks the records of the feed directory: decoding and encoding under a chosen date strategy,
 * and access to their fields by name. Dates travel as numbers, so the strategy passed to
 * `fromJSON` and `toJSON` decides what such a number means. JSON keys and field names are separate
 * sets, and the second test keeps the two lookups apart.
 */
#include "records/FeedDirectoryRecords.h"

#include <gtest/gtest.h>

using namespace mornex;
using nlohmann::json;

namespace {
constexpr auto kMillis = DateStrategy::millisecondsSince1970;
}

TEST(FeedDirectoryRecords, DecodeWithTheDirectoryRules) {
    // No key is required here: an empty object decodes, and the result writes nothing back.
    const auto empty = FeedRecommendation::fromJSON(json::object(), kMillis);
    EXPECT_EQ(empty.toJSON(kMillis).dump(), "{}");

    const auto feed = FeedRecommendation::fromJSON(
        json::parse(R"({"description": "About", "summary": "ignored", "title": null, "relevanceScore": 3,
                        "updated": 500, "topics": ["tech", "news"], "feedId": "feed/1"})"),
        kMillis);
    // The "description" key fills the `summary` field. The "summary" key in the same object is
    // ignored and must not overwrite it.
    EXPECT_EQ(feed.summary, "About");
    EXPECT_FALSE(feed.title);
    EXPECT_DOUBLE_EQ(*feed.relevanceScore, 3.0);
    // 500 milliseconds become 0.5 seconds in memory, and encoding with the same strategy
    // multiplies back to 500.0.
    EXPECT_DOUBLE_EQ(feed.updated->secondsSince1970, 0.5);
    EXPECT_EQ(feed.toJSON(kMillis).dump(),
              R"({"relevanceScore":3.0,"feedId":"feed/1","topics":["tech","news"],"updated":500.0,"description":"About"})");

    // Seconds since 2001 is the other strategy the directory client uses.
    EXPECT_DOUBLE_EQ(FeedRecommendation::fromJSON(json{{"updated", 0}}, DateStrategy::secondsSinceReferenceDate)
                         .updated->secondsSince1970,
                     978307200.0);

    const auto info = FeedInfo::fromJSON(json{{"subscribers", -5}}, kMillis);
    // Subscribers are signed, so -5 is kept, whereas a priority of -1 is refused below because
    // that field is unsigned.
    EXPECT_EQ(info.subscribers, -5);

    // Each pair holds the expected path and then the faulty text. Positions count from zero, so
    // "feedInfos[1].topics[1]" is the second topic of the second feed. ISO text is refused as a
    // date because this strategy expects a number.
    const std::pair<const char*, const char*> failing[] = {
        {"feedInfos[0].title", R"({"feedInfos": [{"title": 5}]})"},
        {"feedInfos[1].topics[1]", R"({"feedInfos": [{}, {"topics": ["a", 2]}]})"},
        {"feedInfos[0].updated", R"({"feedInfos": [{"updated": "2024-04-01T00:00:00Z"}]})"},
        {"topic", R"({"topic": 404})"},
    };
    for (const auto& [path, text] : failing) {
        SCOPED_TRACE(text);
        try {
            RecommendationsResponse::fromJSON(json::parse(text), kMillis);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const MornexError& e) {
            EXPECT_NE(e.message().find(std::string("\"") + path + "\""), std::string::npos) << e.message();
        }
    }
    EXPECT_THROW(FeedInfo::fromJSON(json{{"priority", -1}}, kMillis), MornexError);

    // A numeric topic is tolerated in this reply, although the recommendations reply above refuses
    // one.
    const auto reply = FeedInfoResponse::fromJSON(json::parse(R"({"results": [], "queryType": "url", "topic": 7})"), kMillis);
    EXPECT_TRUE(reply.results && reply.results->empty());
}

TEST(FeedDirectoryRecords, KeysFieldsAndDescription) {
    using Key = FeedRecommendation::CodingKeys;
    // Coding keys are looked up by their exact JSON text, including case, so `summary` is found
    // only as "description".
    EXPECT_EQ(FeedRecommendation::codingKey("description"), Key::summary);
    EXPECT_FALSE(FeedRecommendation::codingKey("Description"));
    EXPECT_FALSE(FeedRecommendation::codingKey("summary"));
    EXPECT_EQ(FeedRecommendation::keyText(FeedRecommendation::allCodingKeys.back()), "logo");

    FeedRecommendation feed;
    // Fields go by member name instead, the reverse of the coding key lookup.
    EXPECT_TRUE(feed.hasField("summary"));
    EXPECT_FALSE(feed.hasField("description"));
    // An unknown name gives an empty optional. A known field without a value gives an optional
    // holding `monostate`, as the last line of this test shows.
    EXPECT_FALSE(feed.fieldValue("Title"));
    feed.title = "Only";
    EXPECT_EQ(std::get<std::string>(*feed.fieldValue("title")), "Only");
    EXPECT_EQ(feed.toJSON().dump(), R"({"title":"Only"})");

    const auto dictionary = FeedRecommendation().fieldDictionary();
    // Unset fields are included too, so the size is the number of fields and not of values.
    EXPECT_EQ(dictionary.size(), 16u);
    EXPECT_FALSE(dictionary.contains("description"));
    for (const auto& [key, value] : dictionary)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(value)) << key;

    const std::string text = feed.description();
    EXPECT_EQ(text.rfind("<FeedRecommendation: ", 0), 0u);
    EXPECT_NE(text.find("title: \"Only\""), std::string::npos);

    FeedInfo full = FeedInfo::fromJSON(
        json::parse(R"({"id": "i", "feedId": "f", "title": "t", "iconUrl": "ic", "website": "w", "visualUrl": "v",
                        "subscribers": 1, "updated": 1, "lastUpdated": 2, "priority": 3})"),
        kMillis);
    const auto rec = full.asRecommendation();
    // Four of the ten values carry over. The feed id, website, subscribers, both dates and the
    // priority are left behind.
    EXPECT_EQ(rec.toJSON().dump(), R"({"id":"i","title":"t","iconUrl":"ic","visualUrl":"v"})");
    EXPECT_TRUE(full.hasField("priority"));
    EXPECT_EQ(std::get<std::uint64_t>(*full.fieldValue("priority")), 3u);
    EXPECT_TRUE(RelatedTopic().hasField("focusScore"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*RecommendationsResponse().fieldValue("feedInfos")));
}
