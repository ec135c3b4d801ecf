// Pages as a careless or hostile service sends them: broken texts and fields, huge texts.
// The sync keeps what it can read and cuts what no view can show.

#include "tests/tasks/sync/SyncTestSupport.h"

#include "platform/Plinth/model/ArticleInput.h"

#include <QString>

#include <limits>


namespace sync_test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

json wireArticle(std::int64_t id) {
    return {{"id", id}, {"feedID", 11}, {"title", "Article " + std::to_string(id)}, {"url", "https://eleven.example/" + std::to_string(id)},
            {"author", "Ann"}, {"guid", std::to_string(id)}, {"enclosures", json::array()}, {"fulltext", false},
            {"read", false}, {"bookmarked", false}, {"created", "2026-06-14T08:00:00Z"}};
}

// A page written as text, so that it can carry what no JSON library writes.
std::string pageText(const std::vector<std::string>& articles, std::uint64_t pages, const std::string& tokenID) {
    std::string out = "{\"articles\":[";
    for (std::size_t i = 0; i < articles.size(); ++i) out += (i ? "," : "") + articles[i];
    out += "],\"reads\":{},\"customFeeds\":[],\"feeds\":{\"new\":[],\"deleted\":[],\"moved\":[]},";
    out += "\"changeToken\":\"token-" + tokenID + "\",\"changeTokenID\":\"" + tokenID + "\",\"pages\":" + std::to_string(pages) + "}";
    return out;
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Ids of 19 digits, as a service's 64-bit ids are.
constexpr std::int64_t kFirstID = 9'223'372'036'854'700'000;

// A full first page whose broken articles sit among good ones: texts of invalid UTF-8 read
// with U+FFFD, articles whose fields cannot be decoded are left out (logged once), the rest
// of the page is stored, the next page still asked for, and the token is the last page's.
TEST_F(SyncTest, BrokenArticlesAreLeftOutAndTheRestOfTheirPageStored) {
    seedService(50);  // the service's own pages: 40, then 10
    std::vector<std::string> articles;
    for (std::int64_t k = 0; k < 40; ++k) articles.push_back(wireArticle(kFirstID + k).dump());
    const std::string fffd = "\xEF\xBF\xBD";
    articles[3] = replaced(articles[3], "\"Article " + std::to_string(kFirstID + 3) + "\"", "\"Caf\xE9 \xFF\xFE au lait\"");
    articles[4] = replaced(articles[4], "\"Ann\"", R"("Ann \ud800")");
    articles[10] = replaced(articles[10], "\"feedID\":11", "\"feedID\":1e30");
    articles[20] = replaced(articles[20], "\"title\":\"Article " + std::to_string(kFirstID + 20) + "\"", "\"title\":42");
    articles[30] = replaced(articles[30], "\"2026-06-14T08:00:00Z\"", "\"yesterday\"");
    articles[39] = "\"not an article\"";
    service->injectReply("POST", "/2026.2/sync", "page", "1",
                         test::ServiceReply::raw(200, pageText(articles, 2, "cGFnZS1vbmU="), "application/json"));
    runSync();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(service->requests("POST", "/2026.2/sync").size(), 2u);
    const auto stored = storedReadStates();
    const std::set<std::int64_t> skipped = {10, 20, 30, 39};
    for (std::int64_t k = 0; k < 40; ++k)
        EXPECT_EQ(stored.count(std::to_string(kFirstID + k)), skipped.count(k) ? 0u : 1u) << "article " << k;
    for (int n = 40; n < 50; ++n) EXPECT_TRUE(stored.count(seeded(n))) << n;  // page 2
    auto ctx = store->processingContext();
    ctx->performAndWait([&] {
        auto& articlesStore = Plinth::ArticlesStore::shared();
        auto latin = articlesStore.findArticle(std::to_string(kFirstID + 3), false, *ctx);
        ASSERT_TRUE(latin);
        EXPECT_EQ(latin->title(), "Caf" + fffd + " " + fffd + fffd + " au lait");
        auto surrogate = articlesStore.findArticle(std::to_string(kFirstID + 4), false, *ctx);
        ASSERT_TRUE(surrogate);
        EXPECT_EQ(surrogate->author(), "Ann " + fffd);
        ctx->rollback();
    });
    // The token is page 2's, the one the service gave for its state, never page 1's.
    const auto serviceTokenID = service->withState([](test::ServiceState& s) {
        for (const auto& [id, sequence] : s.changeTokens)
            if (sequence == s.sequence) return id;
        return std::string();
    });
    EXPECT_EQ(storedToken().second, serviceTokenID);
    const auto log = mornex::test::logText();
    EXPECT_EQ(occurrences(log, "Left out 4 of the 40 articles of page 1"), 1u);
    EXPECT_NE(log.find("feedID"), std::string::npos);
}

// The service numbers its articles from 1 to 2^63 - 1. The same rule holds wherever its ids
// come in: a change set's articles (numbers) and read states (texts), and a feed's page of
// articles (numbers or texts). An id that names no article stores nothing and marks nothing.
TEST_F(SyncTest, ArticleIDsNameArticlesFromOneToTheLargestWhereverTheyComeIn) {
    struct Case {
        json wire;                          // the id as the service writes it
        std::optional<std::string> stored;  // the article it names
    };
    const std::vector<Case> numbers = {
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {-1, std::nullopt},
        {0, std::nullopt},
        {1, "1"},
        {9007199254740993, "9007199254740993"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
    };
    seedService(0);
    std::vector<std::string> page;
    for (const auto& c : numbers) {
        json a = wireArticle(1);
        a["id"] = c.wire;
        page.push_back(a.dump());
    }
    service->injectReply("POST", "/2026.2/sync", "page", "1",
                         test::ServiceReply::raw(200, pageText(page, 1, "aWRzLW9uZQ=="), "application/json"));
    runSync();
    EXPECT_EQ(failures, 0);
    std::map<std::string, bool> expected;
    for (const auto& c : numbers)
        if (c.stored) expected[*c.stored] = false;
    EXPECT_EQ(storedReadStates(), expected);
    EXPECT_NE(mornex::test::logText().find("Left out 3 of the 6 articles of page 1"), std::string::npos);

    // Read states keyed by texts: only those naming a stored article mark it.
    service->clearInjectedReplies();
    service->injectReply("POST", "/2026.2/sync", "page", "1",
                         test::ServiceReply::raw(200,
                                                 "{\"articles\":[],\"reads\":{\"-1\":true,\"0\":true,\"abc\":true,\"\":true,"
                                                 "\"+1\":true,\"9223372036854775807\":true,\"9223372036854775808\":true},"
                                                 "\"customFeeds\":[],\"changeToken\":\"t2\",\"changeTokenID\":\"aWRzLXR3bw==\",\"pages\":1}",
                                                 "application/json"));
    task->resetSyncItem();  // loaded again, the record makes a sync that is not fresh: it applies read states
    runSync();
    expected["1"] = true;  // "+1" names it
    expected["9223372036854775807"] = true;
    EXPECT_EQ(storedReadStates(), expected);

    // A feed's page, ids as numbers and as texts.
    service->injectReply("GET", "/2023.10/feed/11",
                         test::ServiceReply::json(json::array({
                             {{"id", "-1"}, {"feedID", 11}},
                             {{"id", "0"}, {"feedID", 11}},
                             {{"id", "abc"}, {"feedID", 11}},
                             {{"id", "12x"}, {"feedID", 11}},
                             {{"id", ""}, {"feedID", 11}},
                             {{"id", "9223372036854775808"}, {"feedID", 11}},
                             {{"id", -7}, {"feedID", 11}},
                             {{"id", "9007199254740995"}, {"feedID", 11}},
                             {{"id", std::numeric_limits<std::int64_t>::max() - 1}, {"feedID", 11}},
                         })),
                         1);
    coordinator->syncAdditionalFeed(11, 1);
    expected["9007199254740995"] = true;  // no date: read on arrival
    expected["9223372036854775806"] = true;
    EXPECT_EQ(storedReadStates(), expected);
}

// A page of five articles with a megabyte of title, author and summary each: stored cut to
// what a view shows, whole characters only.
TEST_F(SyncTest, HugeTextsAreCutToTheStoresLimits) {
    seedService(0);
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "Ünïcödé wörds, ";
    service->withState([&](test::ServiceState& s) {
        for (int id = 2000; id < 2005; ++id) {
            json a = wireArticle(id);
            a["title"] = huge;
            a["author"] = huge;
            a["summary"] = huge;
            s.articles.push_back(a);
            s.touchArticle(id);
        }
    });
    runSync();
    EXPECT_EQ(failures, 0);
    auto ctx = store->processingContext();
    ctx->performAndWait([&] {
        for (int id = 2000; id < 2005; ++id) {
            auto a = Plinth::ArticlesStore::shared().findArticle(std::to_string(id), false, *ctx);
            ASSERT_TRUE(a) << id;
            for (auto [text, limit] : {std::pair{a->title(), Plinth::kMaxTitleCharacters},
                                       std::pair{a->author(), Plinth::kMaxAuthorCharacters},
                                       std::pair{a->summary(), Plinth::kMaxSummaryCharacters}}) {
                ASSERT_TRUE(text);
                const QString q = QString::fromStdString(*text);
                EXPECT_EQ(static_cast<std::size_t>(q.size()), limit);
                EXPECT_TRUE(q.endsWith(QChar(0x2026)));
                EXPECT_FALSE(q.contains(QChar::ReplacementCharacter));
                EXPECT_TRUE(huge.starts_with(text->substr(0, text->size() - 3)));
            }
        }
        ctx->rollback();
    });
}

} // namespace
} // namespace sync_test
