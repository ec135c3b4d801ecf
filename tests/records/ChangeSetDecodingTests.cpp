/*
 * Checks that change-set pages decode into typed records, that bad input is refused with an error
 * naming the place, and that records encode back to the same JSON. Most cases start from
 * `fullPage`, alter one or more values and decode the result. `decodeError` reduces a failed
 * decode to its message, which the failure table compares with expected fragments. The encoding
 * cases then go the other way and look at key order, absent values and full round trips.
 */
#include "records/TUDTOChangeSet.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace mornex;
using nlohmann::json;

namespace {

// A page with every record kind, nested content three levels deep and no unknown keys.
json fullPage() {
    // The failure table reaches into this page by JSON pointer and expects matching paths in the
    // messages, so moving or renaming a key here breaks those rows. The round trip also compares
    // against the whole page, so a null or a date in another spelling would not come back equal.
    return json::parse(R"({
      "changeToken": "tok-2",
      "changeTokenID": "17",
      "customFeeds": [
        {"id": 5, "userID": 9, "feedID": 3, "title": "Mine", "order": 2,
         "created": "2024-04-01T00:00:00Z", "modified": "2024-04-02T10:20:30Z"}
      ],
      "articles": [
        {"id": 100, "title": "Hello", "url": "https://example.com/a",
         "content": [
           {"node": "paragraph", "content": "Some text", "identifier": "p1", "level": 0,
            "attributes": {"class": "lead"},
            "ranges": [{"element": "a", "range": "{0, 4}", "url": "https://example.com/l", "level": 1, "type": "link"}],
            "images": [
              {"node": "gallery", "srcSet": {"2x": "https://example.com/i@2x.png"},
               "items": [
                 {"node": "image", "url": "/images/x.png", "alt": "X", "size": "10x10",
                  "items": [{"node": "caption", "content": "cap", "videoID": "v1"}]}
               ]}
            ]}
         ],
         "author": "Ann", "coverImage": "https://example.com/c.png", "guid": "g-100",
         "summary": "S", "keywords": "k1,k2", "feedID": 3, "fulltext": false,
         "created": "2024-04-01T00:00:00Z", "modified": "2024-04-01T12:00:00Z",
         "enclosures": [{"id": 1, "url": "https://example.com/e.mp3", "type": "audio/mpeg", "length": 1234,
                         "created": "2024-04-01T00:00:00Z"}],
         "read": true, "bookmarked": false}
      ],
      "reads": {"10": true, "11": false},
      "feeds": {
        "new": [{"id": 3, "title": "Feed", "url": "https://example.com/feed.xml", "status": true,
                 "summary": "About", "favicon": "https://example.com/f.ico", "extra": "e", "hub": "https://hub.example.com",
                 "hubSubscribed": true, "hubLease": "2024-05-01T00:00:00Z", "rpcCount": 4,
                 "lastRPC": "2024-04-30T00:00:00Z", "podcast": false, "explicit": false,
                 "created": "2023-01-01T00:00:00Z", "modified": "2024-01-01T00:00:00Z"}],
        "deleted": [4, 6],
        "moved": [{"feedID": 3, "folderID": 8}]
      },
      "pages": 2
    })");
}

// Takes the page by value, so the edit stays in the returned copy. An empty optional removes the
// key, while an optional holding a JSON null stores that null; the table needs both, because a
// missing key and a null key give different messages. For "/feeds/moved" the parent is "/feeds"
// and "moved" is erased from it. Removal works by key, so the pointer has to end in an object
// member and not in an array index.
json changed(json base, const std::string& pointer, const std::optional<json>& value) {
    const json::json_pointer p(pointer);
    if (value)
        base[p] = *value;
    else
        base[p.parent_pointer()].erase(p.back());
    return base;
}

// Returns an empty text when decoding succeeds. A case that wrongly decodes therefore fails the
// search for its expected fragment and needs no check of its own.
std::string decodeError(const json& page) {
    try {
        TUDTOChangeSet::fromJSON(page);
    } catch (const MornexError& e) {
        // Sits in the helper so that each failure taken through it also has its error domain
        // checked.
        EXPECT_EQ(e.domain(), "Mornex");
        return e.message();
    }
    return {};
}

} // namespace

TEST(ChangeSetDecoding, FullPageReadsEveryLevel) {
    const auto page = TUDTOChangeSet::fromJSON(fullPage());
    EXPECT_EQ(page.changeToken, "tok-2");
    EXPECT_EQ(page.pages, 2u);
    // Asserted, not just expected, because the next lines dereference the optional.
    ASSERT_TRUE(page.reads);
    EXPECT_EQ(page.reads->size(), 2u);
    // The read states are keyed by the article id as text, just as JSON object keys are, so the
    // lookup uses "11" and not a number.
    EXPECT_FALSE(page.reads->at("11"));
    ASSERT_TRUE(page.feeds);
    EXPECT_EQ(page.feeds->deleted, (std::vector<std::int64_t>{4, 6}));
    EXPECT_EQ(page.feeds->moved.at(0).folderID, 8);
    EXPECT_EQ(page.feeds->new_.at(0).explicit_, false);
    // 2024-05-01T00:00:00Z is 30 days after 1711929600, the start of April: 1711929600 + 30 *
    // 86400 = 1714521600.
    EXPECT_EQ(page.feeds->new_.at(0).hubLease->secondsSince1970, 1714521600);
    // 10:20:30 is 37230 seconds into 2 April, which itself starts at 1712016000, giving
    // 1712053230.
    EXPECT_EQ(page.customFeeds->at(0).modified->secondsSince1970, 1712053230);
    const auto& article = page.articles->at(0);
    EXPECT_EQ(article.enclosures.at(0).length, 1234);
    // Goes from the paragraph through its images to the gallery's items. The nodes on the way
    // share one record type, so the same decoding has to work at each depth.
    const auto& deep = article.content->at(0).images->at(0).items->at(0);
    EXPECT_EQ(deep.url, "/images/x.png");
    EXPECT_EQ(deep.items->at(0).videoID, "v1");
    EXPECT_EQ(article.content->at(0).ranges->at(0).url, "https://example.com/l");
}

TEST(ChangeSetDecoding, AnyBadValueFailsTheWholePageNamingWhere) {
    struct Case {
        const char* pointer;
        std::optional<json> value; // nullopt removes the key
        const char* expected;      // part of the error message
    };
    // Each row makes one change to a good page, so the error can come only from that value.
    // Messages give the record type and a path in which keys are joined by dots and array
    // positions stand in brackets: "/feeds/moved/0/folderID" is reported as
    // "feeds.moved[0].folderID" in MovedFeed. The number 18446744073709551615 is 2^64 - 1, above
    // the signed limit of 2^63 - 1, so it must be refused and not wrap to a negative id.
    const Case cases[] = {
        {"/pages", std::nullopt, "at \"pages\", the required key is missing"},
        {"/pages", json(nullptr), "at \"pages\", the required key is null"},
        {"/pages", -1, "negative"},
        {"/pages", 1.5, "not a whole"},
        {"/pages", "1", "expected an unsigned integer but found text"},
        {"/feeds/moved", std::nullopt, "in TUDTOFeedsSet at \"feeds.moved\""},
        {"/feeds/moved/0/folderID", std::nullopt, "in MovedFeed at \"feeds.moved[0].folderID\""},
        {"/feeds/new/0/status", std::nullopt, "in TUDTOFeed at \"feeds.new[0].status\""},
        {"/feeds/new/0/status", 1, "expected a Boolean"},
        {"/feeds/deleted/1", json(18446744073709551615ull), "does not fit a signed 64-bit"},
        {"/customFeeds/0/userID", std::nullopt, "in TUDTOCustomFeed at \"customFeeds[0].userID\""},
        {"/articles/0/author", json(nullptr), "in TUDTOArticle at \"articles[0].author\", the required key is null"},
        {"/articles/0/id", "100", "expected an integer but found text"},
        {"/articles/0/summary", 5, "at \"articles[0].summary\", expected text"},
        {"/articles/0/enclosures", std::nullopt, "at \"articles[0].enclosures\""},
        {"/articles/0/enclosures/0/length", "1234", "in EnclosureLeaf at \"articles[0].enclosures[0].length\""},
        {"/articles/0/content/0/images/0/items/0/items/0/node", std::nullopt,
         "in TUDTOArticleContent at \"articles[0].content[0].images[0].items[0].items[0].node\""},
        {"/articles/0/content/0/ranges/0/level", -2, "in ContentRange at \"articles[0].content[0].ranges[0].level\""},
        {"/articles/0/content/0/attributes/class", 3, "at \"articles[0].content[0].attributes.class\""},
        {"/articles/0/content/0/url", 42, "expected text"}, // a wrong type stays an error
        {"/articles/0/content", json::object(), "expected an array but found an object"},
        {"/reads/10", "yes", "at \"reads.10\", expected a Boolean"},
        {"/articles/0/created", "2024-04-01T00:00:00.5Z", "is not ISO 8601"},
        {"/articles/0/created", "2024-04-01 00:00:00Z", "is not ISO 8601"},
        {"/articles/0/created", "2024-04-01T00:00:00", "is not ISO 8601"},
        {"/articles/0/created", 1711929600, "expected text but found an integer"},
        {"/feeds/new/0/lastRPC", "2024-02-30T00:00:00Z", "is not ISO 8601"},
    };
    for (const auto& c : cases) {
        // Adds the pointer to failure output, since the rows share the same two expectations.
        SCOPED_TRACE(c.pointer);
        const std::string message = decodeError(changed(fullPage(), c.pointer, c.value));
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The prefix names the outermost type even when the fault lies in a nested
        // record.
        EXPECT_EQ(message.rfind("Could not read TUDTOChangeSet: ", 0), 0u) << message;
    }
    // The one message compared in full. An empty object fails on "pages", the single key that a
    // top-level page cannot do without.
    EXPECT_EQ(decodeError(json::object()), "Could not read TUDTOChangeSet: in TUDTOChangeSet at \"pages\", the required key is missing.");
    EXPECT_NE(decodeError(json::array()).find("expected an object but found an array"), std::string::npos);
}

// Covers the tolerance that the failure table leaves open. All changes go into one page, so they
// must also be accepted together.
TEST(ChangeSetDecoding, LenientWhereTheRecordsAllowIt) {
    // null optionals are absent, unknown keys are ignored at every level, ids keep all 64 bits
    json page = fullPage();
    page["changeToken"] = nullptr;
    page["extra"] = {{"x", 1}};
    // An empty object must stay present but empty, distinct from a missing key.
    page["reads"] = json::object();
    page["articles"][0]["summary"] = nullptr;
    // The first whole number a double cannot hold. Going through a double would give
    // 9007199254740992, so an exact match shows the id stayed an integer.
    page["articles"][0]["id"] = 9007199254740993LL; // 2^53 + 1
    // Accepted because the value is whole; the failure table shows 1.5 being refused for "pages".
    page["articles"][0]["feedID"] = 3.0;             // a whole number in float form
    page["articles"][0]["unknown"] = "x";
    page["articles"][0]["content"][0]["images"][0]["items"][0]["surprise"] = json::array({1});
    page["articles"][0]["enclosures"][0]["bitrate"] = 128;
    page["feeds"]["new"][0]["unlisted"] = true;
    page["feeds"]["moved"][0]["note"] = nullptr;
    page["customFeeds"][0]["title"] = nullptr;
    // Half past two at an offset of +02:30 is midnight UTC, so the expected value is 1711929600,
    // the same as for the unshifted date.
    page["articles"][0]["created"] = "2024-04-01T02:30:00+02:30";

    const auto decoded = TUDTOChangeSet::fromJSON(page);
    EXPECT_FALSE(decoded.changeToken);
    ASSERT_TRUE(decoded.reads);
    EXPECT_TRUE(decoded.reads->empty());
    const auto& article = decoded.articles->at(0);
    EXPECT_FALSE(article.summary);
    EXPECT_EQ(article.id, 9007199254740993LL);
    EXPECT_EQ(article.feedID, 3);
    EXPECT_EQ(article.created->secondsSince1970, 1711929600);
    EXPECT_FALSE(decoded.customFeeds->at(0).title);

    // Only "pages" is given, and each optional part must come out absent, not as an empty list or
    // text.
    const auto minimal = TUDTOChangeSet::fromJSON(json{{"pages", 1}});
    EXPECT_FALSE(minimal.changeToken);
    EXPECT_FALSE(minimal.changeTokenID);
    EXPECT_FALSE(minimal.customFeeds || minimal.articles || minimal.reads || minimal.feeds);
}

// URL text inside content nodes is treated more gently than other values: text that is not a valid
// URL is dropped and the node is kept. A value of the wrong type, such as 42, is still an error,
// as the failure table shows.
TEST(ChangeSetDecoding, InvalidContentURLsAreDroppedAndLoggedNotFatal) {
    json page = fullPage();
    auto& top = page["articles"][0]["content"][0];
    // The three bad values fail for different reasons: a space in the host, a port above 65535,
    // and a percent sign without two hex digits. They sit at different depths to show that ranges
    // and nested items follow the same rule.
    top["url"] = "https://exa mple.com/a";
    top["ranges"][0]["url"] = "http://host:99999/";
    top["images"][0]["items"][0]["items"][0]["url"] = "%zz";
    top["images"][0]["items"][0]["url"] = "//cdn.example.com/x.png"; // relative reference: kept

    const auto decoded = TUDTOChangeSet::fromJSON(page);
    const auto& node = decoded.articles->at(0).content->at(0);
    EXPECT_FALSE(node.url);
    EXPECT_FALSE(node.ranges->at(0).url);
    // The range itself survives with its other fields; only its address is gone.
    EXPECT_EQ(node.ranges->at(0).element, "a");
    EXPECT_EQ(node.images->at(0).items->at(0).url, "//cdn.example.com/x.png");
    EXPECT_FALSE(node.images->at(0).items->at(0).items->at(0).url);
    EXPECT_EQ(node.images->at(0).items->at(0).items->at(0).content, "cap");

    // The flush has to come before the file is read, or lines still waiting in the logger could be
    // missed.
    VIZidivuviv::HVLogger::flush();
    std::ifstream in(VIZidivuviv::HVLogger::logFilePath());
    std::stringstream log;
    log << in.rdbuf();
    // The log uses the same path notation as the decoding errors, down to the deepest node.
    EXPECT_NE(log.str().find("Dropped an invalid URL \"%zz\" at \"articles[0].content[0].images[0].items[0].items[0].url\""),
              std::string::npos);
    EXPECT_NE(log.str().find("\"https://exa mple.com/a\""), std::string::npos);
}

TEST(ChangeSetEncoding, WritesDeclarationOrderAndLeavesOutAbsentOptionals) {
    // A default-built page carries both tokens as empty texts, so they are written. This differs
    // from a page decoded without them, where both are absent.
    EXPECT_EQ(TUDTOChangeSet().toJSON().dump(), R"({"changeToken":"","changeTokenID":"","pages":0})");

    TUDTOFeed feed;
    feed.title = "T";
    feed.url = "https://example.com/f";
    feed.status = true;
    // The unset id and the other unset optionals leave no key behind, not even a null.
    EXPECT_EQ(feed.toJSON().dump(), R"({"title":"T","url":"https://example.com/f","status":true})");

    const TUDTOFeedsSet empty; // as the feeds-by-ids request answers a 304
    // The three lists are not optional here, so they are written even when empty. Decoding depends
    // on that, since a feeds object without "moved" is refused.
    EXPECT_EQ(empty.toJSON().dump(), R"({"new":[],"deleted":[],"moved":[]})");

    EnclosureLeaf enclosure;
    enclosure.url = "u";
    enclosure.type = "t";
    enclosure.length = 3;
    EXPECT_EQ(enclosure.toJSON().dump(), R"({"url":"u","type":"t","length":3})");

    // Every key of a full article comes out in declaration order.
    const auto article = TUDTOChangeSet::fromJSON(fullPage()).articles->at(0).toJSON();
    // The keys are read straight from the encoder's result, whose object type keeps insertion
    // order. Parsing it into plain `json` first would sort them by name and hide a wrong order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : article.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "url", "content", "author", "coverImage", "guid", "summary",
                                              "keywords", "feedID", "fulltext", "created", "modified", "enclosures",
                                              "read", "bookmarked"}));

    // No body and an empty body stay apart.
    json noBody = fullPage()["articles"][0];
    // An article without "content" must not gain the key when written again, while the empty array
    // set below must come back as an empty array.
    noBody.erase("content");
    EXPECT_FALSE(TUDTOArticle::fromJSON(noBody).toJSON().contains("content"));
    noBody["content"] = json::array();
    EXPECT_EQ(TUDTOArticle::fromJSON(noBody).toJSON()["content"], nlohmann::ordered_json::array());
}

TEST(ChangeSetEncoding, RoundTripsToTheSameJSON) {
    const json original = fullPage();
    const auto encoded = TUDTOChangeSet::fromJSON(original).toJSON();
    // Parsing the dump into plain `json` takes key order out of the comparison, so only keys and
    // values count. Dates have to return to the same text for this to hold.
    EXPECT_EQ(json::parse(encoded.dump()), original);

    // Runs the same trip through the byte-level functions, so serialising and parsing are covered
    // as well as the record conversion.
    const auto viaBytes = decode<TUDTOChangeSet>(encode(TUDTOChangeSet::fromJSON(original)));
    EXPECT_EQ(json::parse(viaBytes.toJSON().dump()), original);

    // The wire-module twin carries article content as one text.
    json leafPage = original;
    // Swaps the node array for a text, because the twin type would not take the nested form; the
    // rest of the page is shared by both types.
    leafPage["articles"][0]["content"] = "<p>Some text</p>";
    const auto twin = TUDTOs::ChangeSet::fromJSON(leafPage);
    EXPECT_EQ(twin.articles->at(0).content, "<p>Some text</p>");
    EXPECT_EQ(json::parse(twin.toJSON().dump()), leafPage);
}

TEST(ChangeSetDecoding, BytesThatAreNotJSONFail) {
    try {
        // The text stops where the value of "pages" should begin, so it fails in the parser before
        // a record is read.
        decode<TUDTOChangeSet>("{\"pages\": ");
        // Without this line a decode that succeeds would let the test pass, since the checks are
        // in the handler.
        FAIL();
    } catch (const MornexError& e) {
        // The code tells broken JSON apart from valid JSON of the wrong shape.
        EXPECT_EQ(e.code(), kDecodingNotJSON);
        EXPECT_EQ(e.message().rfind("Could not read TUDTOChangeSet: the data is not valid JSON", 0), 0u);
    }
}
