#include "tests/Plinth/model/ModelTestSupport.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/KeyPathResolver.h"
#include "platform/Plinth/model/Article.h"

#include <nlohmann/json.hpp>

#include <set>

using namespace Plinth;
using nlohmann::json;

// The application's store: to-many enclosures through the real model, on a store file,
// saved rows (SQL) and unsaved inserts (memory) answering alike.
TEST(PredicateStore, ToManyPredicatesRunOnTheApplicationStore)
{
    plinth_test::TestStore store;
    auto article = [](int id, json enclosures) {
        return json{{"id", id}, {"feedID", 1}, {"title", "t"}, {"enclosures", std::move(enclosures)}};
    };
    const json rows[] = {
        article(1, json::array({{{"url", "https://e.example/a.mp3"}, {"type", "audio/mpeg"}, {"length", 42}},
                                {{"url", "https://e.example/b.png"}, {"type", "image/png"}, {"length", 7}}})),
        article(2, json::array({{{"url", "https://e.example/c.mp4"}, {"type", "video/mp4"}, {"length", 900}}})),
        article(3, json::array()),
    };
    const std::pair<const char*, std::set<std::string>> cases[] = {
        {"ANY enclosuresSet.type BEGINSWITH 'audio'", {"1"}},
        {"NONE enclosuresSet.type BEGINSWITH 'audio'", {"2", "3"}},
        {"ALL enclosuresSet.length > 10", {"2", "3"}},
        {"enclosuresSet.@count == 0", {"3"}},
        {"enclosuresSet.@sum.length BETWEEN {40, 60}", {"1"}},
        {"SUBQUERY(enclosuresSet, $e, $e.type MATCHES '(audio|video)/.*').@count == 1", {"1", "2"}},
    };
    auto model = mornexModel();
    KeyPathResolver resolver(*model);
    store.run([&](ManagedObjectContext& c) {
        for (const auto& row : rows)
            Article::from(row, c);
        for (const auto& [format, expected] : cases) {
            FetchRequest<Article> request;
            request.setPredicate(format);
            ASSERT_TRUE(request.predicate.isValid()) << format;
            // Unsaved: the context judges its inserts in memory.
            std::set<std::string> pending;
            for (const auto& a : c.fetch(request))
                pending.insert(a->identifier().value_or("?"));
            EXPECT_EQ(pending, expected) << format;
        }
        c.save();
        c.reset();
        for (const auto& [format, expected] : cases) {
            FetchRequest<Article> request;
            request.setPredicate(format);
            std::set<std::string> stored;
            for (const auto& a : c.fetch(request)) {
                stored.insert(a->identifier().value_or("?"));
                EXPECT_TRUE(request.predicate.evaluate(*a, "Article", resolver)) << format;
            }
            EXPECT_EQ(stored, expected) << format;
        }
    });
}
