/*
 * Checks two coordinator features against a scripted service: the user's filter words and the full
 * text of an article. The filter tests follow a word from the request to the coordinator's list
 * and on to the saved user row, and compare the filtering of stored articles with a plain title
 * test. The full-text tests follow an article through extraction, storage, reuse and clearing,
 * counting extraction requests to tell a fetch from a read of the store. Calls with a completion
 * are started on the main thread and awaited from the test thread, while stored results are mostly
 * read through new background contexts, so that saved data is what gets compared.
 */
#include "tests/coordinator/CoordinatorTestSupport.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/UserMO.h"

#include <future>

namespace coordinator_test {
namespace {

class FiltersTest : public CoordinatorTest {
protected:
    // Builds the user row in the view context on the main thread and hands it to the coordinator,
    // then waits until the coordinator reports a user. A failed ASSERT here leaves signIn, not the
    // calling test.
    void signIn(std::vector<std::string> filters) {
        onMain([&] {
            auto view = store->viewContext();
            auto user = Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}, {"filters", filters}}, *view);
            coordinator->setupUser(user, false);
        });
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->user() != nullptr; }); }));
    }
    // The coordinator's current list, read on the main thread; saved() is its counterpart in the
    // store. Comparing the two shows whether a change was also persisted.
    std::vector<std::string> stored() {
        return onMain([&] { return coordinator->filters(); });
    }
    // The filters on the stored user row, as a new context reads them.
    std::vector<std::string> saved() {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] {
            auto users = ctx->fetch(Plinth::FetchRequest<Plinth::UserMO>());
            return users.empty() ? std::vector<std::string>{} : users.front()->filters();
        });
    }
    struct Outcome {
        std::exception_ptr error;
        bool flag = false;
    };
    // Turns a completion-based call into a blocking one: start runs on the main thread and
    // receives the completion to pass on. The outcome is written before done is set, so it is
    // complete once the wait ends. It must be called off the main thread, which has to stay free
    // to deliver the completion.
    template <class Start>
    Outcome await(Start start) {
        std::atomic<bool> done{false};
        Outcome out;
        onMain([&] {
            start([&](std::exception_ptr e, bool f) {
                out = {e, f};
                done = true;
            });
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        return out;
    }
    Outcome add(const std::string& w) {
        return await([&](auto done) { coordinator->addFilter(w, done); });
    }
    Outcome remove(const std::string& w) {
        return await([&](auto done) { coordinator->removeFilter(w, done); });
    }
    // An exception_ptr can only be inspected by rethrowing it. No error gives 0, and an exception
    // other than MornexError passes through to the test.
    static long long codeOf(const std::exception_ptr& e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const MornexError& m) {
            return m.code();
        }
        return 0;
    }
};

TEST_F(FiltersTest, TheStoredListFollowsWhatTheServiceAccepted) {
    service->withState([](test::ServiceState& s) { s.filters = {"sport", "news", "Crypto"}; });
    // The row starts with a word the service does not have, so its disappearance proves that the
    // refresh replaces the list and does not merge.
    signIn({"old"});

    // A refresh replaces the list wholesale, in the service's order.
    std::atomic<bool> done{false};
    std::optional<std::vector<std::string>> listed;
    onMain([&] {
        coordinator->refreshFilters([&](std::exception_ptr, std::optional<std::vector<std::string>> l) {
            listed = l;
            done = true;
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(listed, (std::vector<std::string>{"sport", "news", "Crypto"}));
    EXPECT_EQ(stored(), *listed);

    auto added = add("weather");
    EXPECT_FALSE(added.error);
    EXPECT_TRUE(added.flag);
    EXPECT_EQ(saved(), (std::vector<std::string>{"sport", "news", "Crypto", "weather"})) << "saved with the add";

    // Removing sends the padded word and drops the entries equal to the bare one; case counts.
    service->withState([](test::ServiceState& s) { s.filters.push_back(" news "); });
    auto removed = remove(" news ");
    EXPECT_TRUE(removed.flag);
    EXPECT_EQ(service->lastRequest()->queryValue("word"), " news ");
    EXPECT_EQ(stored(), (std::vector<std::string>{"sport", "Crypto", "weather"}));
    EXPECT_EQ(saved(), stored());

    // Declined: nothing changes.
    auto declined = remove("crypto");
    EXPECT_FALSE(declined.error);
    EXPECT_FALSE(declined.flag);
    auto duplicate = add("sport");
    EXPECT_FALSE(duplicate.error);
    EXPECT_FALSE(duplicate.flag);
    EXPECT_EQ(stored(), (std::vector<std::string>{"sport", "Crypto", "weather"}));

    // A blank word fails before any request.
    service->clearRequests();
    // Whitespace alone counts as blank, and the refusal arrives through the completion as code
    // 411.
    EXPECT_EQ(codeOf(add(" \n").error), 411);
    EXPECT_TRUE(service->requests().empty());

    // A failed refresh leaves the list.
    service->injectReply("GET", "/2025.7/user/filters", test::ServiceReply::error(503, "down"), 1);
    // The injected 503 is used up by this one call, so the next refresh reaches the service's real
    // list.
    EXPECT_THROW(coordinator->refreshFilters(), MornexError);
    EXPECT_EQ(stored(), (std::vector<std::string>{"sport", "Crypto", "weather"}));
    // The blocking forms.
    EXPECT_EQ(coordinator->refreshFilters(), (std::vector<std::string>{"sport", "news", "Crypto", "weather"}));
    EXPECT_TRUE(coordinator->addFilter("rain"));
    EXPECT_TRUE(coordinator->deleteFilter("sport"));
    EXPECT_EQ(saved(), (std::vector<std::string>{"news", "Crypto", "weather", "rain"}));
}

// Filtering stored articles at start matches in SQL; it must hide exactly what testing each
// title with the words (case ignored, in order, an empty word never matching) would hide.
TEST_F(FiltersTest, StoredArticlesAreHiddenExactlyAsTheTitleTestWould) {
    // The words probe where SQL matching and a plain text search could part: % and _ are LIKE
    // wildcards, the apostrophe delimits SQL strings, and the accented capital needs case folding
    // beyond ASCII. Read as wildcards, "100%" would hide "1000 reasons" and "a_b" would hide
    // "axb".
    const std::vector<std::string> words = {"sport", "\u00c9lan", "100%", "it's", "a_b", ""};
    const double recent = 1.78e9, old = 1.6e9;  // 2026, and 2020: before the first pass's start
    struct Case {
        std::optional<std::string> title;
        double timestamp;
        bool hiddenBefore;
    };
    const std::vector<Case> cases = {
        {"Sports Today", recent, false},     {"SPORT", recent, false},       {"Transport news", recent, false},
        {"\u00e9lan vital", recent, false}, {"\u00c9LAN", recent, false},   {"1000 reasons", recent, false},
        {"100% done", recent, false},        {"It's here", recent, false},   {"its here", recent, false},
        {"axb", recent, false},              {"A_B test", recent, false},    {"Weather", recent, false},
        {"", recent, false},                 {std::nullopt, recent, false},  {"Sport in 2020", old, false},
        {"Weather, hidden", recent, true},
    };
    inBackground([&](Plinth::ManagedObjectContext& c) {
        auto user = c.insertNew<Plinth::UserMO>();
        user->setFilters(words);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto a = c.insertNew<Plinth::Article>();
            // The sixteen cases become articles 100 to 115, so the check below can find the row of
            // case i again.
            a->setIdentifier(std::to_string(100 + i));
            a->setFeedID(11);
            a->setTitle(cases[i].title);
            a->setTimestamp(Plinth::Date{cases[i].timestamp});
            // The hidden flag lives on the metadata, which has to exist before it can be set.
            a->setupMetadataIfNil(c);
            a->metadata()->setIsFiltered(cases[i].hiddenBefore);
        }
    });
    auto ctx = store->processingContext();
    ctx->performAndWait([&] { EXPECT_TRUE(BaseCoordinator::filterArticles(*ctx, false)); });
    ctx->performAndWait([&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            const QString title = QString::fromStdString(c.title.value_or(""));
            bool matches = false;
            // The expected value is worked out independently of the SQL. The empty word is skipped
            // because QString::contains finds an empty string in any title; a missing title counts
            // as empty and matches no word.
            for (const auto& w : words)
                matches = matches || (!w.empty() && title.contains(QString::fromStdString(w), Qt::CaseInsensitive));
            // "Sport in 2020" matches a word but lies before the start, so it stays visible.
            // "Weather, hidden" matches none yet stays hidden: the pass may raise the flag but
            // must not lower it.
            const bool expected = c.hiddenBefore || (matches && c.timestamp >= 1711929600);  // 2024-04-01
            auto article = Plinth::ArticlesStore::shared().findArticle(std::to_string(100 + i), false, *ctx);
            ASSERT_TRUE(article);
            EXPECT_EQ(article->metadata()->isFiltered(), expected) << c.title.value_or("(none)");
        }
    });
}

TEST_F(FiltersTest, WithoutAUserAcceptedChangesStoreNothing) {
    // Setting the ids on the manager directly lets requests go out while the coordinator has no
    // user, which signIn would have given it.
    FeedsManager::shared().setUserID(7);
    FeedsManager::shared().setUserUUID(std::string("known-uuid"));
    service->withState([](test::ServiceState& s) { s.filters = {"a"}; });
    std::optional<std::vector<std::string>> listed;
    std::atomic<bool> done{false};
    onMain([&] {
        coordinator->refreshFilters([&](std::exception_ptr, std::optional<std::vector<std::string>> l) {
            listed = l;
            done = true;
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    // The caller still gets the service's answer, although there is no user row to keep it in.
    EXPECT_EQ(listed, std::vector<std::string>{"a"});
    auto added = add("b");
    EXPECT_TRUE(added.flag);
    EXPECT_FALSE(added.error);
    EXPECT_TRUE(stored().empty());
}

class FullTextTest : public CoordinatorTest {
protected:
    // Prepares two articles: 101 is fetched from the service, which holds both its regular content
    // and its full text, and 102 is made locally and never gets full text. Their object ids are
    // kept because ids, unlike the objects, can be used from other contexts. The base set-up comes
    // first, as it provides the service and the store.
    void SetUp() override {
        CoordinatorTest::SetUp();
        json paragraph = json::array({{{"node", "paragraph"}, {"content", "Regular"}}});
        service->withState([&](test::ServiceState& s) {
            s.articles.push_back({{"id", 101}, {"feedID", 1}, {"title", "T"}, {"content", paragraph},
                                  {"fullText", json::array({{{"node", "paragraph"}, {"content", "The whole story"}}})},
                                  {"coverImage", "https://example.org/c.jpg"}});
        });
        auto ctx = store->processingContext();
        auto a = getArticle(FeedsManager::shared(), "101", ctx);
        ctx->performAndWait([&] {
            auto b = Plinth::Article::from(article(102, 1, std::nullopt), *ctx);
            ctx->save();
            other = b->objectID();
            id = a->objectID();
        });
    }
    // Counts from the start of the test, since the requests are not cleared in between.
    std::size_t extractions() { return service->requests("GET", "/2025.8/extract/101").size(); }
    bool showsFullText(const Plinth::ObjectID& article) {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] {
            // Drops what the context has cached, so the flag is read from the store again. An
            // article without metadata counts as not showing full text.
            ctx->refreshAllObjects();
            auto a = Plinth::Managed::object<Plinth::Article>(article, *ctx);
            return a->metadata() && a->metadata()->fulltext();
        });
    }
    bool storedFullText() {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] { return Plinth::ArticlesStore::shared().getContent("101", true, *ctx).has_value(); });
    }
    // Stored full-text trees of article 101.
    std::size_t trees() {
        auto ctx = store->backgroundContext();
        return ctx->performAndWait([&] {
            ctx->refreshAllObjects();
            return Plinth::ArticlesStore::shared().getContent("101", true, *ctx).value_or(
                std::vector<std::shared_ptr<Plinth::ArticleContent>>{}).size();
        });
    }
    Plinth::ObjectID id, other;
};

TEST_F(FullTextTest, ExtractedOnceStoredThenServedFromTheStoreAndCleared) {
    EXPECT_TRUE(coordinator->getFullTextAndExtrapolate(id));
    EXPECT_EQ(extractions(), 1u);
    EXPECT_TRUE(showsFullText(id));
    EXPECT_TRUE(storedFullText());

    EXPECT_TRUE(coordinator->getFullTextAndExtrapolate(id)) << "from the store";
    // The count still stands at 1, so the second call was answered without a request.
    EXPECT_EQ(extractions(), 1u);

    coordinator->clearFullText(id);
    EXPECT_FALSE(showsFullText(id));
    EXPECT_FALSE(storedFullText());
    auto ctx = store->backgroundContext();
    ctx->performAndWait([&] {
        // Passing false asks for the regular content, which clearing the full text must leave in
        // place.
        auto regular = Plinth::ArticlesStore::shared().getContent("101", false, *ctx);
        ASSERT_TRUE(regular && regular->size() == 1u);
        EXPECT_EQ(Plinth::Article::textFromContent(*regular->front()), "Regular");
    });
    EXPECT_TRUE(coordinator->getFullTextAndExtrapolate(id));
    EXPECT_EQ(extractions(), 2u);

    // Clearing an article that never had full text deletes nothing.
    coordinator->clearFullText(other);
    EXPECT_FALSE(showsFullText(other));
    // Full text of article 101 must survive the clearing of article 102.
    EXPECT_TRUE(storedFullText());
}

TEST_F(FullTextTest, OneFetchPerArticleAndTheFetchedTreeReplacesEarlierOnes) {
    // A tree left without content by an earlier fetch is no full text: the new one takes its place.
    auto ctx = store->backgroundContext();
    ctx->performAndWait([&] {
        auto empty = ctx->insertNew<Plinth::ArticleContent>();
        // The prefixed id and the full-text flag tie this tree to article 101, as the count of 1
        // below confirms.
        empty->setArticleID("fulltext-101");
        empty->setFulltext(true);
        ctx->save();
    });
    ASSERT_EQ(trees(), 1u);

    // The first fetch is held at the service; a second one for the same article meanwhile
    // sends nothing and stores nothing.
    service->injectReply("GET", "/2025.8/extract/101", test::ServiceReply::stallAfterWork(), 1);
    auto first = std::async(std::launch::async, [&] { return coordinator->getFullTextAndExtrapolate(id); });
    // Waiting until the request has reached the service makes sure that the calls below really
    // overlap the first fetch.
    ASSERT_TRUE(test::waitUntil([&] { return extractions() == 1u; }));
    // The form taking an object id reports a fetch under way as false, while the three-argument
    // form throws 409 for the same situation.
    EXPECT_FALSE(coordinator->getFullTextAndExtrapolate(id));
    try {
        coordinator->getFullTextAndExtrapolate("101", id, "T");
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 409);
    }
    EXPECT_EQ(extractions(), 1u);
    service->releaseStalledReplies();
    // The held reply is cut off (the client may ask once more); once the first fetch has
    // ended, the next one may start.
    try {
        // The outcome of the held fetch is left open, as its reply may fail. What matters is that
        // it has ended, because until then another fetch of this article would be refused.
        first.get();
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(coordinator->getFullTextAndExtrapolate(id));
    // One tree, not two: the fetched one has replaced the empty one inserted at the start.
    EXPECT_EQ(trees(), 1u);
    EXPECT_TRUE(showsFullText(id));

    // Fetched again after a removal: still one tree, and removal leaves none.
    coordinator->clearFullText(id);
    EXPECT_EQ(trees(), 0u);
    EXPECT_TRUE(coordinator->getFullTextAndExtrapolate(id));
    EXPECT_EQ(trees(), 1u);
}

TEST_F(FullTextTest, EmptyAndMissingExtractions) {
    // Empty: no full text, nothing stored, the flag stays down.
    service->injectReply("GET", "/2025.8/extract/101", test::ServiceReply::json({{"content", "[]"}}), 2);
    EXPECT_FALSE(coordinator->getFullTextAndExtrapolate(id));
    EXPECT_FALSE(showsFullText(id));
    EXPECT_FALSE(storedFullText());
    try {
        coordinator->getFullTextAndExtrapolate("101", id, "T");
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 501);
        EXPECT_EQ(e.message(), "Got empty context for id 101");
    }

    // The service has no such article: its 404 comes through.
    service->withState([](test::ServiceState& s) { s.articles.clear(); });
    try {
        // This form turns an empty extraction into false but lets the service's 404 through, so
        // its callers still have to expect exceptions.
        coordinator->getFullTextAndExtrapolate(id);
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 404);
    }
    // No such record here.
    try {
        // A null object id leads to no stored article; the message tells this 404 apart from the
        // service's.
        coordinator->getFullTextAndExtrapolate("5", Plinth::ObjectID(), "x");
        ADD_FAILURE() << "no error";
    } catch (const MornexError& e) {
        EXPECT_EQ(e.code(), 404);
        EXPECT_EQ(e.message(), "Article not found");
    }
    // For the same null id, the shorter form answers false instead of throwing.
    EXPECT_FALSE(coordinator->getFullTextAndExtrapolate(Plinth::ObjectID()));
}

} // namespace
} // namespace coordinator_test
