#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticleParagraphText.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Article.h"

#include "tests/Plinth/model/ModelTestSupport.h"

using namespace Plinth;
using nlohmann::json;
using plinth_test::TestStore;

namespace {

TEST(ArticleParagraphText, UntitledArticlesWithTextShowIt) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto paragraph = [](const char* text) { return json::array({{{"node", "p"}, {"content", text}}}); };
        Article::from({{"id", 1}, {"feedID", 10}, {"title", ""}, {"content", paragraph("Hello there")}}, c);
        Article::from({{"id", 2}, {"feedID", 10}, {"title", "Titled"}, {"content", paragraph("Body")}}, c);
        Article::from({{"id", 3}, {"feedID", 10}, {"title", ""}}, c);
        Article::from({{"id", 4}, {"feedID", 10}, {"content", paragraph("No title at all")}}, c);
        Article::from({{"id", 5}, {"feedID", 10}, {"title", ""}, {"content", paragraph("")}}, c);
        c.save();
    });
    // A fresh context: the records carry no content in memory, so the store is read.
    auto fresh = store.newContext("rows");
    fresh->performAndWait([&] {
        auto article = [&](const char* id) { return ArticlesStore::shared().findArticle(id, true, *fresh); };
        auto shown = article("1");
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->content().empty());
        EXPECT_TRUE(articleParagraphText(*shown));
        EXPECT_FALSE(shown->content().empty());  // kept for the next call

        EXPECT_FALSE(articleParagraphText(*article("2")));
        auto empty = article("3");
        EXPECT_FALSE(articleParagraphText(*empty));
        EXPECT_TRUE(empty->content().empty());
        EXPECT_FALSE(articleParagraphText(*article("4")));
        EXPECT_FALSE(articleParagraphText(*article("5")));
    });
}

} // namespace
