/*
 * Exercises the paged sync, its raw reply and the lookup of feeds by id. A sync starts from the
 * token "start" with id "0", asks for pages from 1 up to the count in the reply, and later
 * continues from the token it was given. Some tests let the service page through its sample data,
 * others inject a reply or rewrite the service's articles first. Remote ports in the request log
 * show which requests shared a connection.
 */
#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "Networking/FeedsManager/FeedsManager+Sync.h"

#include "tests/Networking/requests/RequestTestSupport.h"

#include <limits>

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class SyncRequests : public ServiceTest {};

TEST_F(SyncRequests, FreshSyncPagesThroughEverythingThenAnswersNothingChanged) {
    auto first = mornex::sync(*client, "start", "0", 1);
    auto request = service->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/2026.2/sync");
    EXPECT_EQ(request->queryValue("token"), "start");
    EXPECT_EQ(request->queryValue("tokenID"), "0");
    EXPECT_EQ(request->queryValue("userID"), "1");
    EXPECT_EQ(request->queryValue("page"), "1");
    // The tokens, user and page all travel in the query; the body is still an empty object, not
    // empty text.
    EXPECT_EQ(request->json(), nlohmann::json::object());
    ASSERT_TRUE(first.articles);
    EXPECT_FALSE(first.articles->empty());
    // The sample data has to fill at least two pages, or asking for page 2 below would prove
    // nothing.
    EXPECT_GE(first.pages, 2u);
    EXPECT_FALSE(first.changeTokenID->empty());
    ASSERT_TRUE(first.feeds);
    EXPECT_FALSE(first.feeds->new_.empty());

    auto second = mornex::sync(*client, "start", "0", 2);
    ASSERT_TRUE(second.articles);
    EXPECT_NE(second.articles->front().id, first.articles->front().id);

    // Every page carries the same token, the state after the last page: nothing changed since.
    auto last = mornex::sync(*client, "start", "0", first.pages);
    EXPECT_EQ(second.changeTokenID, first.changeTokenID);
    EXPECT_EQ(last.changeTokenID, first.changeTokenID);
    // When nothing changed, the tokens are present but empty, the articles and feeds are absent,
    // and the page count is 0, so there is no further page to ask for.
    auto none = mornex::sync(*client, *first.changeToken, *first.changeTokenID, 1);
    EXPECT_EQ(none.changeToken, "");
    EXPECT_EQ(none.changeTokenID, "");
    EXPECT_FALSE(none.articles);
    EXPECT_FALSE(none.feeds);
    EXPECT_EQ(none.pages, 0u);
}

// Asking for a page changes nothing, so the pages of a sync go over one live connection,
// and a page whose connection died is simply asked for again. A write still never reuses one.
TEST_F(SyncRequests, PagesShareAConnectionThatWritesNeverReuse) {
    const auto pages = mornex::sync(*client, "start", "0", 1).pages;
    // The loop below asks for pages 2 and 3, so fewer pages would make the connection check
    // meaningless.
    ASSERT_GE(pages, 3u);
    for (std::uint64_t page = 2; page <= 3; ++page) mornex::sync(*client, "start", "0", page);
    auto sent = service->requests("POST", "/2026.2/sync");
    ASSERT_EQ(sent.size(), 3u);
    // The client's port identifies its connection: the same port on all three requests means they
    // went over one.
    EXPECT_EQ(sent[1].remotePort, sent[0].remotePort);
    EXPECT_EQ(sent[2].remotePort, sent[0].remotePort);

    const std::int64_t articleID = sampleArticleIDs().front();
    markRead(*client, true, std::vector<std::int64_t>{articleID});
    markRead(*client, false, std::vector<std::int64_t>{articleID});
    const auto marks = service->requests();
    // Three pages and two marks make five. The marks are the last two entries, which the indexes
    // below rely on.
    ASSERT_GE(marks.size(), 5u);
    const int firstMark = marks[marks.size() - 2].remotePort, secondMark = marks.back().remotePort;
    EXPECT_NE(firstMark, sent[0].remotePort);
    // The two writes must differ from each other as well, since a connection opened for one write
    // could otherwise serve the next.
    EXPECT_NE(secondMark, firstMark);

    // The connection closes after the service read the page, before a byte of the reply.
    service->clearRequests();
    // The drop is injected once, so the repeated request gets the real page. The log then holds
    // both attempts, and the second has a new port because the first connection is gone.
    service->injectReply("POST", "/2026.2/sync", ServiceReply::dropAfterWork(), 1);
    auto again = mornex::sync(*client, "start", "0", 2);
    ASSERT_TRUE(again.articles);
    EXPECT_FALSE(again.articles->empty());
    sent = service->requests("POST", "/2026.2/sync");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].remotePort, sent[0].remotePort);
}

TEST_F(SyncRequests, ChangeSetDatesAreInternetDateTimesToTheSecond) {
    // Builds a change set with a single article in which only the creation date varies, so a
    // failure can only come from the date.
    auto page = [](const std::string& created) {
        return nlohmann::json{{"changeToken", "t2"}, {"changeTokenID", "9"}, {"pages", 1},
                              {"articles", {{{"id", 1}, {"title", "A"}, {"url", "https://a.example/1"},
                                             {"author", ""}, {"guid", "g1"}, {"feedID", 101},
                                             {"fulltext", false}, {"created", created},
                                             {"enclosures", nlohmann::json::array()}, {"read", false},
                                             {"bookmarked", false}}}}};
    };
    service->injectReply("POST", "/2026.2/sync", ServiceReply::json(page("2024-04-01T00:00:00Z")), 1);
    auto changes = mornex::sync(*client, "t", "1", 1);
    ASSERT_TRUE(changes.articles && changes.articles->size() == 1);
    ASSERT_TRUE(changes.articles->front().created);
    // 2024-04-01 is day 19814 after 1970-01-01, and 19814 * 86400 = 1711929600. A double holds
    // whole seconds of this size exactly, so plain equality is enough.
    EXPECT_EQ(changes.articles->front().created->secondsSince1970, 1711929600.0);
    EXPECT_EQ(changes.changeToken, "t2");

    // Fractional seconds and a date as a number do not decode: a bad reply, no change set.
    for (const auto& created : {nlohmann::json("2024-04-01T00:00:00.5Z"), nlohmann::json(1711929600)}) {
        // The helper takes only a text, so the date is overwritten afterwards to allow a number
        // too. That number is the very moment accepted above, so it is refused for its type, not
        // its value.
        auto body = page("");
        body["articles"][0]["created"] = created;
        service->injectReply("POST", "/2026.2/sync", ServiceReply::json(body), 1);
        EXPECT_EQ(failureOf([&] { mornex::sync(*client, "t", "1", 1); }).code, kDecodingCorrupt) << created;
    }
}

TEST_F(SyncRequests, RepliesThatAreNoChangeSet) {
    service->injectReply("POST", "/2026.2/sync", ServiceReply::json({{"changeToken", "t"}}), 1);
    auto f = failureOf([&] { mornex::sync(*client, "t", "1", 1); });
    EXPECT_EQ(f.code, kDecodingValueNotFound);
    // The message names the missing key, which tells a maintainer what the reply lacked.
    EXPECT_NE(f.message.find("\"pages\""), std::string::npos) << f.message;
    service->injectReply("POST", "/2026.2/sync", ServiceReply::raw(200, ""), 1);
    // Page 0 is passed on as it is; this side does not check that pages start at 1.
    f = failureOf([&] { mornex::sync(*client, "t", "1", 0); });
    EXPECT_EQ(f.code, kDecodingCorrupt);
    EXPECT_EQ(f.message, "Invalid response");
    EXPECT_EQ(service->lastRequest()->queryValue("page"), "0");
    service->injectReply("POST", "/2026.2/sync", ServiceReply::dropConnection(), 1);
    // A lost connection has no HTTP status, so its code is below zero, apart from the status codes
    // used elsewhere.
    EXPECT_LT(failureOf([&] { mornex::sync(*client, "t", "1", 1); }).code, 0);

    service->clearRequests();
    signOut();
    // Both calls look for the user before sending, as the empty log confirms.
    EXPECT_EQ(failureOf([&] { mornex::sync(*client, "t", "1", 1); }).code, 401);
    EXPECT_EQ(failureOf([&] { getFeedsByID(*client, "t", {1}); }).code, 401);
    EXPECT_TRUE(service->requests().empty());
}

// The service writes a page's articles as text of its own: each must read exactly as the JSON
// library writes it, whatever the texts and numbers hold; keys an article lacks come last.
TEST_F(SyncRequests, PagesCarryArticlesAsTheJSONLibraryWritesThem) {
    using nlohmann::json;
    // Covers escapes, control characters, multi-byte UTF-8, number extremes, empty and nested
    // containers, and keys that are non-ASCII, quoted or empty. The texts are used as titles too,
    // so escaping is tested in an ordinary field as well.
    const std::vector<json> extras = {
        "plain", "say \"hi\"", "back\\slash", "tab\tnew\nline\x01\x1f", "del\x7f", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
        1.5, 0.1, 1e30, -2.5e-7, -42, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
        nullptr, true, json::object(), json::array(),
        json{{"a", json::array()}, {"b", json::object()}, {"c", {{{"d", nullptr}, {"e", {1, "x\"y"}}}}}},
        json{{"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", 1}, {"q\"k", 2}, {"", 3}},
    };
    // Ids this large lose digits if they pass through a double, which is exact only up to 2^53.
    // Adding the index stays below the signed 64-bit maximum, which is 5807 higher.
    constexpr std::int64_t kFirst = 9'223'372'036'854'770'000;
    std::vector<std::string> expected;
    service->withState([&](mornex::test::ServiceState& s) {
        s.articles.clear();
        s.articleChanged.clear();
        for (std::size_t k = 0; k < extras.size(); ++k) {
            const std::int64_t id = kFirst + static_cast<std::int64_t>(k);
            json a = {{"id", id}, {"feedID", 101}, {"title", extras[k].is_string() ? extras[k] : json("Title")},
                      {"url", "https://a.example/" + std::to_string(id)}, {"author", "Ann"}, {"guid", std::to_string(id)},
                      {"enclosures", json::array()}, {"fulltext", false}, {"read", k % 2 == 0}, {"bookmarked", false},
                      {"extra", extras[k]}};
            // The expected text is the library's own output for the same object, so even key order
            // and number format have to agree.
            expected.push_back(a.dump());
            s.articles.push_back(a);
            s.touchArticle(id);
        }
        // One that lacks keys: the service adds them after the article's own.
        const std::int64_t id = kFirst + static_cast<std::int64_t>(extras.size());
        json bare = {{"id", id}, {"feedID", 101}, {"title", "Bare \xE2\x80\x94 one"}, {"url", ""}, {"guid", "g"}};
        std::string text = bare.dump();
        // Inserting before the last character puts the added keys inside the closing brace, and
        // the leading comma joins them to the article's own keys.
        text.insert(text.size() - 1, R"(,"author":"","enclosures":[],"fulltext":false,"read":false,"bookmarked":false)");
        expected.push_back(text);
        s.articles.push_back(bare);
        s.touchArticle(id);
    });
    // The raw text is needed here: once parsed, differences in escaping or number format would no
    // longer show.
    const auto body = syncReply(*client, "start", "0", 1);
    ASSERT_TRUE(body);
    for (const auto& text : expected) EXPECT_NE(body->find(text), std::string::npos) << text;
    // Finding each text shows that none is missing; the count shows that none is extra. Parsing
    // also proves that the pieces form one valid document.
    EXPECT_EQ(json::parse(*body)["articles"].size(), expected.size());

    // A text the library refuses to write (invalid UTF-8) fails the page.
    service->withState([&](mornex::test::ServiceState& s) {
        // The byte 0xFF cannot occur in UTF-8. It sits one level down, so nested values have to be
        // checked too, and the whole page fails instead of arriving without this article.
        s.articles.front()["extra"] = json{{"deep", "bad \xFF byte"}};
        s.touchArticle(kFirst);
    });
    EXPECT_EQ(failureOf([&] { syncReply(*client, "start", "0", 1); }).code, 500);
}

TEST_F(SyncRequests, FeedsByIDGivesKnownAndDeletedFeeds) {
    // Feed 101 exists and comes back as new, together with its folder 11 under moved. The service
    // does not know 424242, so that id is reported as deleted.
    auto set = getFeedsByID(*client, "tok", {101, 424242});
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"feedIDs", {101, 424242}}}));
    EXPECT_EQ(service->lastRequest()->queryValue("token"), "tok");
    ASSERT_EQ(set.new_.size(), 1u);
    EXPECT_EQ(set.new_.front().id, 101);
    EXPECT_EQ(set.deleted, (std::vector<std::int64_t>{424242}));
    ASSERT_EQ(set.moved.size(), 1u);
    EXPECT_EQ(set.moved.front().folderID, 11);

    // An empty list is still sent as an empty array; the request is not skipped.
    getFeedsByID(*client, "tok", {});
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"feedIDs", nlohmann::json::array()}}));

    // A 304 has no body to decode and means an empty set.
    service->injectReply("POST", "/2024.2/feeds", ServiceReply::empty(304), 1);
    auto empty = getFeedsByID(*client, "tok", {101});
    EXPECT_TRUE(empty.new_.empty() && empty.deleted.empty() && empty.moved.empty());
    // With a body, every list has to be there: one that has only "new" is an error, not a set
    // whose other lists are empty.
    service->injectReply("POST", "/2024.2/feeds", ServiceReply::json({{"new", nlohmann::json::array()}}), 1);
    EXPECT_EQ(failureOf([&] { getFeedsByID(*client, "tok", {101}); }).code, kDecodingValueNotFound);
}

} // namespace
