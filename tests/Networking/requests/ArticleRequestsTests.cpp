/*
 * Runs the client's article requests against a test service and checks what was sent, what came
 * back or was thrown, and what the Plinth context then holds. A test either puts articles into the
 * service's state with serveArticle or sets a reply for a path with injectReply, and then calls
 * the request function with the client. Stored objects are read inside onContext, and failureOf
 * turns a thrown error into a code and a message to compare. The service records its requests, so
 * tests that count them over several steps call clearRequests in between.
 */
#include "Networking/FeedsManager/FeedsManager+Articles.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/TUArticle.h"
#include "tests/Networking/requests/RequestTestSupport.h"
#include "tests/support/ContentTrees.h"

using namespace mornex;
using namespace requests_test;
using mornex::test::ServiceReply;

namespace {

class ArticleRequests : public ServiceTest {
protected:
    // Puts an article into the service's state.
    void serveArticle(nlohmann::json article) {
        service->withState([&](test::ServiceState& state) {
            state.articles.push_back(std::move(article));
            return 0;
        });
    }
    nlohmann::json serviceArticle(std::int64_t id) {
        // The lambda returns by value, so the caller gets a copy that no longer depends on the
        // state. The article must exist, since the result of the lookup is dereferenced.
        return service->withState([&](test::ServiceState& state) { return *state.article(id); });
    }
    // Counts stored content nodes by their articleID. Extracted full text carries the prefix
    // "fulltext-" in that field, so it is not counted under the plain identifier.
    std::int64_t storedNodes(const std::string& articleID) {
        return onContext([&] {
            Plinth::FetchRequest<Plinth::ArticleContent> request;
            request.setPredicate("articleID == %@", {Plinth::Value(articleID)});
            return context->count(request);
        });
    }
};

nlohmann::json image(const std::string& url) { return {{"node", "image"}, {"url", url}}; }

TEST_F(ArticleRequests, GetArticleStoresAndSavesItWithContentAndCoverImage) {
    serveArticle({{"id", 9101},
                  {"title", "Lights"},
                  {"feedID", 101},
                  {"content",
                   {{{"node", "paragraph"}, {"content", "Hello"}},
                    {{"node", "figure"},
                     {"items", {image("https://cdn.example/wp0/a.jpg"), image("https://cdn.example/avatar/b.jpg")}}},
                    image("https://cdn.example/c.jpg")}}});
    auto article = getArticle(*client, "9101");
    onContext([&] {
        EXPECT_EQ(article->identifier(), "9101");
        EXPECT_EQ(article->title(), "Lights");
        // The reply has three top-level nodes, and the article gets one root of type container
        // with the three as its items. A lone node gets no such container, as the next test shows
        // with article 9102.
        ASSERT_EQ(article->content().size(), 1u);
        const auto& node = article->content().front();
        EXPECT_EQ(node->typed(), Plinth::ContentType::container);
        EXPECT_EQ(node->articleID(), "9101");
        EXPECT_EQ(node->items().size(), 3u);
        // The first image that is neither a "wp0" nor an avatar picture.
        EXPECT_EQ(article->coverImage(), "https://cdn.example/c.jpg");
        // No pending changes means that getArticle has saved the context itself; the caller need
        // not.
        EXPECT_FALSE(context->hasChanges());
    });
    // Asked again, the stored content is reused rather than built anew.
    getArticle(*client, "9101");
    // One and not three, because only the root is found under this articleID. A root built a
    // second time and kept beside the first would make it two.
    EXPECT_EQ(storedNodes("9101"), 1);
}

TEST_F(ArticleRequests, GetArticleReadsContentGivenAsJSONTextAndKeepsAnExistingCover) {
    serveArticle({{"id", 9102},
                  {"coverImage", "https://cdn.example/own.jpg"},
                  {"content", R"({"node": "paragraph", "content": "Only one"})"}});
    // dump() turns the array into text, so the service sends a string that holds JSON. Both
    // pictures would do as a cover, yet the article's own coverImage must stay.
    serveArticle({{"id", 9103},
                  {"coverImage", "https://cdn.example/own.jpg"},
                  {"content", nlohmann::json(nlohmann::json::array({image("https://cdn.example/x.jpg"),
                                                                    image("https://cdn.example/y.jpg")}))
                                  .dump()}});
    auto single = getArticle(*client, "9102");
    auto several = getArticle(*client, "9103");
    onContext([&] {
        ASSERT_EQ(single->content().size(), 1u);
        EXPECT_EQ(single->content().front()->typed(), Plinth::ContentType::paragraph);
        EXPECT_EQ(several->content().front()->typed(), Plinth::ContentType::container);
        EXPECT_EQ(several->coverImage(), "https://cdn.example/own.jpg");
    });
}

TEST_F(ArticleRequests, GetArticleRefusesRepliesWithoutUsableContent) {
    // Four ways to have no usable content: an empty list, no key, text that parses to a list of
    // numbers, and a plain number. They share one code and one message.
    serveArticle({{"id", 9010}, {"content", nlohmann::json::array()}});
    serveArticle({{"id", 9011}, {"title", "no content"}});
    serveArticle({{"id", 9012}, {"content", "[1, 2]"}});
    serveArticle({{"id", 9013}, {"content", 42}});
    for (const char* id : {"9010", "9011", "9012", "9013"}) {
        auto f = failureOf([&] { getArticle(*client, id); });
        EXPECT_EQ(f.code, kDecodingCorrupt) << id;
        EXPECT_EQ(f.message, "Invalid response") << id;
    }
    // A body that is not JSON has its own code, kDecodingNotJSON, apart from the valid JSON of the
    // wrong shape above.
    service->injectReply("GET", "/2026.2/article/9014", ServiceReply::raw(200, "not json"));
    EXPECT_EQ(failureOf([&] { getArticle(*client, "9014"); }).code, kDecodingNotJSON);
    // A refused reply must leave no content node behind in the store.
    EXPECT_EQ(storedNodes("9010"), 0);
}

TEST_F(ArticleRequests, ArticleIdentifiersInPathsMustBeDigits) {
    // The four calls that take an article identifier as text and put it into the request's path.
    // They run through one table, so a new call of this kind belongs here too.
    const std::vector<std::function<void(const std::string&)>> calls = {
        [&](const std::string& id) { getArticle(*client, id); },
        [&](const std::string& id) { getFullText(*client, id); },
        [&](const std::string& id) { extractContent(*client, id, context); },
        [&](const std::string& id) { markBookmark(*client, true, id); },
    };
    // Not just non-digits: "0" is refused as well, and the last one is 2^63, one more than a
    // signed 64-bit integer can hold.
    for (const std::string id : {"", "12/../feeds", "abc", "-4", "0", "5%2F6", "7 8", "9223372036854775808"}) {
        for (const auto& call : calls) {
            auto f = failureOf([&] { call(id); });
            EXPECT_EQ(f.code, 400) << id;
            EXPECT_NE(f.message.find("not a valid article identifier"), std::string::npos) << f.message;
        }
    }
    // The 400 above is therefore the client's own, given before anything is sent.
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(ArticleRequests, FeedPageReadsArticlesForTheIntakeAndStoresNothing) {
    auto page = getArticles(*client, 101, 1);
    auto request = service->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/2023.10/feed/101");
    EXPECT_EQ(request->queryValue("page"), "1");
    ASSERT_FALSE(page.articles.empty());
    EXPECT_LE(page.articles.size(), 40u);
    EXPECT_EQ(page.articleCount, page.articles.size());
    for (const auto& a : page.articles) {
        EXPECT_EQ(a.feedID, 101);
        EXPECT_TRUE(a.encodedContent) << a.identifier;
    }
    onContext([&] { EXPECT_FALSE(context->hasChanges()); });

    // Keys a change set always carries may be left out; an id may come as text. An element that
    // cannot be read is left out and still counts towards a full page.
    service->injectReply("GET", "/2023.10/feed/102",
                         ServiceReply::json(nlohmann::json::array({{{"id", "9007199254740993"}, {"feedID", 102}},
                                                                   {{"id", 7}, {"feedID", 102}, {"title", 5}},
                                                                   {{"id", 8}, {"feedID", 102}, {"read", true}}})),
                         1);
    page = getArticles(*client, 102, 1);
    // Three elements came and two are kept: the one whose title is a number is dropped from
    // articles but not from articleCount.
    EXPECT_EQ(page.articleCount, 3u);
    ASSERT_EQ(page.articles.size(), 2u);
    // This id is 2^53 + 1, which a double cannot hold; it would become 9007199254740992. The exact
    // text shows that it was not passed through one.
    EXPECT_EQ(page.articles[0].identifier, "9007199254740993");
    EXPECT_FALSE(page.articles[0].read);
    EXPECT_EQ(page.articles[1].identifier, "8");
    EXPECT_TRUE(page.articles[1].read);

    // Feed 0 is refused by the client: the check below finds no request for it.
    EXPECT_EQ(failureOf([&] { getArticles(*client, 0, 1); }).code, 417);
    EXPECT_EQ(sent("GET", "/2023.10/feed/0"), 0u);

    // A reply that is no list of article objects is an empty page.
    for (const auto& notAPage : {nlohmann::json::object(), nlohmann::json::array(), nlohmann::json::array({{{"id", 1}}, 2}),
                                 nlohmann::json("text")}) {
        // The third case has a proper object beside the number 2 and still gives nothing. An
        // element that is no object voids the whole page, while an object with an unreadable field
        // costs only itself.
        service->injectReply("GET", "/2023.10/feed/102", ServiceReply::json(notAPage), 1);
        EXPECT_TRUE(getArticles(*client, 102, 1).articles.empty()) << notAPage;
    }
    // An error reply is an error, not an empty or half-read page.
    service->injectReply("GET", "/2023.10/feed/102", ServiceReply::json(nlohmann::json::array({{{"id", 1}}}), 500), 1);
    EXPECT_EQ(failureOf([&] { getArticles(*client, 102, 1); }).code, 500);
    auto missing = failureOf([&] { getArticles(*client, 999999, 1); });
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.message, "The feed 999999 was not found.");

    // A page nesting a million levels deep is read without a recursive copy: an error or a page, never a crash.
    service->injectReply("GET", "/2023.10/feed/102",
                         ServiceReply::raw(200,
                                           R"([{"id":"7001","feedID":102,"title":"Deep","content":[)" +
                                               test::nestedContentNodes(1'000'000) + "]}]",
                                           "application/json"),
                         1);
    // Both ends are accepted, a page with at most one article or a MornexError. An exception of
    // another type would still fail the test.
    try {
        EXPECT_LE(getArticles(*client, 102, 1).articles.size(), 1u);
    } catch (const MornexError&) {
    }
}

TEST_F(ArticleRequests, FullTextAndExtractedContent) {
    const auto ids = sampleArticleIDs();
    const std::string first = std::to_string(ids[0]), second = std::to_string(ids[1]);
    auto fullText = getFullText(*client, first);
    EXPECT_TRUE(fullText.is_object());
    EXPECT_EQ(sent("GET", "/2.2/corvatile/" + first), 1u);
    // An array where an object is expected: valid JSON, so the error is kDecodingCorrupt and not
    // kDecodingNotJSON.
    service->injectReply("GET", "/2.2/corvatile/" + second, ServiceReply::json({1, 2}), 1);
    EXPECT_EQ(failureOf([&] { getFullText(*client, second); }).code, kDecodingCorrupt);
    // The error object of a refusal is never the article's full text.
    service->injectReply("GET", "/2.2/corvatile/" + second, ServiceReply::error(500, "Internal error"), 1);
    EXPECT_EQ(failureOf([&] { getFullText(*client, second); }).code, 500);

    // Full texts of no, one and two nodes. Their covers differ as well: none, a usable one, and
    // text that is not a URL, which must be treated like none.
    serveArticle({{"id", 9020}, {"fullText", nlohmann::json::array()}});
    serveArticle({{"id", 9021}, {"fullText", {{{"node", "paragraph"}, {"content", "one"}}}}, {"coverImage", "https://cdn.example/c.png"}});
    serveArticle({{"id", 9022}, {"coverImage", "not a url"}, {"fullText", {{{"node", "p"}}, {{"node", "p"}}}}});
    auto empty = extractContent(*client, "9020", context);
    auto one = extractContent(*client, "9021", context);
    auto two = extractContent(*client, "9022", context);
    onContext([&] {
        EXPECT_EQ(empty.content->articleID(), "fulltext-9020");
        EXPECT_TRUE(empty.content->items().empty());
        EXPECT_TRUE(empty.content->fulltext());
        // Here even a lone node comes back as a container, while getArticle gives a lone paragraph
        // as a paragraph. Its text can still be read through content().
        EXPECT_EQ(one.content->typed(), Plinth::ContentType::container);
        EXPECT_EQ(one.content->content(), "one");
        EXPECT_EQ(two.content->items().size(), 2u);
        // Unlike getArticle, extractContent leaves its objects unsaved in the context it was
        // given, so saving them is up to the caller.
        EXPECT_TRUE(context->hasChanges());
    });
    EXPECT_EQ(empty.coverImage, std::nullopt);
    EXPECT_EQ(one.coverImage, "https://cdn.example/c.png");
    EXPECT_EQ(two.coverImage, std::nullopt);

    for (const auto& body : {nlohmann::json{{"content", nlohmann::json::array()}}, nlohmann::json{{"content", "{}"}}}) {
        // Article 9023 was not put into the service's state; the injected reply alone answers for
        // its path.
        service->injectReply("GET", "/2025.8/extract/9023", ServiceReply::json(body), 1);
        EXPECT_EQ(failureOf([&] { extractContent(*client, "9023", context); }).code, kDecodingCorrupt) << body;
    }
}

TEST_F(ArticleRequests, MarkReadSendsChunksOfAHundred) {
    const std::string readPath = "/2025.7/articles/read/true";
    // An empty list sends nothing, and allAccepted() is then false, so callers cannot take it to
    // mean that a request succeeded.
    EXPECT_FALSE(markRead(*client, true, std::vector<std::int64_t>{}).allAccepted());
    EXPECT_TRUE(service->requests().empty());

    const auto sample = sampleArticleIDs();
    // 101 ids are one more than a chunk holds. The first 100 must go as a single request with no
    // empty one after it, and all 101 as two requests of 100 and 1.
    std::vector<std::int64_t> ids(sample.begin(), sample.begin() + 101);
    EXPECT_TRUE(markRead(*client, true, std::vector<std::int64_t>(ids.begin(), ids.begin() + 100)).allAccepted());
    EXPECT_EQ(sent("POST", readPath), 1u);
    service->clearRequests();
    EXPECT_EQ(markRead(*client, true, ids).accepted, ids);
    auto requests = service->requests("POST", readPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["articles"].size(), 100u);
    EXPECT_EQ(requests[1].json()["articles"], nlohmann::json::array({ids[100]}));
    EXPECT_EQ(serviceArticle(ids[100]).value("read", false), true);

    // A chunk that fails in transport fails whole; later chunks still go.
    service->clearRequests();
    service->injectReply("POST", "/2025.7/articles/read/false", ServiceReply::dropConnection(), 1);
    std::vector<std::int64_t> many(ids.begin(), ids.end());
    // Pads the 101 ids to 150 with 49 copies of the first, which makes chunks of 100 and 50. That
    // id is then in both chunks, and is reported as failed for the first and accepted for the
    // second: repeated ids are neither merged nor dropped.
    many.resize(150, ids[0]);
    auto result = markRead(*client, false, many);
    EXPECT_EQ(result.failed, std::vector<std::int64_t>(many.begin(), many.begin() + 100));
    EXPECT_EQ(result.accepted, std::vector<std::int64_t>(many.begin() + 100, many.end()));
    EXPECT_TRUE(result.refused.empty());
    EXPECT_EQ(sent("POST", "/2025.7/articles/read/false"), 2u);

    // 250 ids: three requests of 100, 100 and 50, in order.
    const std::vector<std::int64_t> quarter(sample.begin(), sample.begin() + 250);
    // The second round has the first chunk answered with 503. Its 100 ids are reported as failed,
    // and the other two requests must go out all the same.
    for (bool refuseFirst : {false, true}) {
        service->clearRequests();
        if (refuseFirst) service->injectReply("POST", readPath, ServiceReply::error(503, "busy"), 1);
        EXPECT_EQ(markRead(*client, true, quarter).failed.size(), refuseFirst ? 100u : 0u);
        auto chunks = service->requests("POST", readPath);
        ASSERT_EQ(chunks.size(), 3u);
        std::vector<std::int64_t> sentIDs;
        for (const auto& chunk : chunks) {
            const auto ids = chunk.json()["articles"];
            EXPECT_LE(ids.size(), 100u);
            for (const auto& id : ids) sentIDs.push_back(id.get<std::int64_t>());
        }
        EXPECT_EQ(chunks[2].json()["articles"].size(), 50u);
        // Joined in the order sent, the chunks give back the input, so no id is lost, doubled or
        // moved at the borders between them.
        EXPECT_EQ(sentIDs, quarter);
    }
}

// A 2xx reply takes the chunk but for the articles it answers "status": false for; an error
// reply takes nothing, and a service that cannot serve now says how long to wait.
TEST_F(ArticleRequests, MarkReadReportsWhichMarksTheServiceTook) {
    const std::string readPath = "/2025.7/articles/read/true";
    // Both ids are far above 2^53, where a double would round them: the first would become
    // 9223372036854775808. Entries in a reply must match them exactly, whether sent as text or as
    // a number.
    const std::int64_t a = 9223372036854775807, b = 9223372036854770001;
    const std::vector<std::int64_t> two = {a, b};
    using Ids = std::vector<std::int64_t>;
    auto withWait = [](int status, const std::string& wait) {
        auto reply = ServiceReply::error(status, "busy");
        reply.headers.push_back({"Retry-After", wait});
        return reply;
    };
    // With code 0 the call must return, and accepted and refused are compared. With another code
    // it must throw, and only the code and retryAfter are compared.
    struct Case {
        const char* name;
        ServiceReply reply;
        Ids accepted, refused;
        long long code = 0;  // of the error, 0 for none
        std::optional<double> retryAfter = std::nullopt;
    };
    // The first case lists the entries in reverse order, so it passes only if an articleID
    // outweighs the position. Entries without one are matched by position: false, then true,
    // refuses a and accepts b.
    const Case cases[] = {
        {"entries by id", ServiceReply::json(nlohmann::json::array({{{"articleID", std::to_string(b)}, {"status", true}},
                                                                     {{"articleID", std::to_string(a)}, {"status", false}}})),
         {b}, {a}},
        {"entries by position", ServiceReply::json(nlohmann::json::array({{{"status", false}}, {{"status", true}}})), {b}, {a}},
        {"an article it does not list is taken", ServiceReply::json(nlohmann::json::array({{{"articleID", b}, {"status", false}}})),
         {a}, {b}},
        {"an id never sent", ServiceReply::json(nlohmann::json::array({{{"articleID", 7}, {"status", false}}})), two, {}},
        {"no entries: an object", ServiceReply::json({{"status", true}}), two, {}},
        {"no entries: not JSON", ServiceReply::raw(200, "[{"), two, {}},
        {"no entries: no body", ServiceReply::empty(204), two, {}},
        {"refused", ServiceReply::error(400, "bad"), {}, {}, 400},
        {"signed out", ServiceReply::error(401, "who"), {}, {}, 401},
        {"unavailable for an hour", withWait(503, "3600"), {}, {}, 503, 3600},
        {"too many requests", withWait(429, "120"), {}, {}, 429, 120},
        {"a gateway with no word of when", ServiceReply::error(502, "bad gateway"), {}, {}, 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->injectReply("POST", readPath, c.reply, 1);
        if (c.code) {
            // Here the only chunk fails and markRead throws, whereas with 250 ids and a refused
            // first chunk it returned a result. The error is kept as a pointer because three
            // helpers examine the same one.
            std::exception_ptr error;
            try {
                markRead(*client, true, two);
            } catch (...) {
                error = std::current_exception();
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(failureOf([&] { std::rethrow_exception(error); }).code, c.code);
            // 429, 502 and 503 count as the service being unavailable; 400 and 401 are failures of
            // another kind. The 502 case sends no Retry-After, so its wait must be empty and not
            // zero.
            EXPECT_EQ(isServiceUnavailable(error), c.code == 429 || c.code == 502 || c.code == 503);
            EXPECT_EQ(retryAfterOf(error), c.retryAfter);
            continue;
        }
        auto result = markRead(*client, true, two);
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_TRUE(result.failed.empty());
    }
}

TEST_F(ArticleRequests, MarkReadOfArticleValuesDropsIdentifiersThatAreNoNumbers) {
    auto value = [](std::string identifier) {
        auto a = std::make_shared<Plinth::TUArticle>();
        a->identifier = std::move(identifier);
        return a;
    };
    const auto sample = sampleArticleIDs();
    EXPECT_TRUE(markRead(*client, true, std::vector<std::shared_ptr<Plinth::TUArticle>>{
                                            value(std::to_string(sample[0])), value(std::to_string(sample[1]))})
                    .allAccepted());
    auto request = service->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->json(), (nlohmann::json{{"articles", {sample[0], sample[1]}}}));

    // Every 64-bit id goes as the same integer; one past the largest is no id.
    markRead(*client, true, std::vector{value("12"), value("+7"), value("x1"), value(""), value("-3"), value(" 4"),
                                        value("99999999999999999999"), value("9223372036854775808"),
                                        value("9223372036854775807"), value("8")});
    // Four of the ten values remain, in their order. "+7" is read as 7, while "-3", the text with
    // a leading space and the two numbers above 2^63 - 1 are dropped along with the texts that are
    // no numbers. Comparing the dumped text shows the digits exactly as sent.
    EXPECT_EQ(service->lastRequest()->json().dump(), R"({"articles":[12,7,9223372036854775807,8]})");

    service->clearRequests();
    // With its only identifier dropped, the list is empty and is treated like one: no request, and
    // not a success.
    EXPECT_FALSE(markRead(*client, true, std::vector{value("x1")}).allAccepted());
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(ArticleRequests, MarkBookmarkAnswersTheServicesItem) {
    const std::int64_t id = sampleArticleIDs()[2];
    auto item = markBookmark(*client, true, std::to_string(id));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->status);
    EXPECT_EQ(serviceArticle(id).value("bookmarked", false), true);
    EXPECT_EQ(service->lastRequest()->json(), (nlohmann::json{{"bookmark", true}}));

    // A successful reply with an empty body is no error; the call just has no item to return.
    service->injectReply("POST", "/article/" + std::to_string(id) + "/bookmark", ServiceReply::raw(200, ""), 1);
    EXPECT_FALSE(markBookmark(*client, false, std::to_string(id)));
    // Well-formed but unknown, so this identifier passes the client's check of the path and the
    // 404 is the service's answer.
    auto missing = failureOf([&] { markBookmark(*client, true, "999999"); });
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.message, "The article 999999 was not found.");
}

} // namespace
