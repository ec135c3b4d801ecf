/*
 * Checks that the model's value objects mirror the managed objects they are built from, and that
 * edits travel back. The store tests create managed objects from JSON inside a TestStore context,
 * convert them, and compare fields, identity and change notifications. The article test saves
 * first, because its last step resets the context and reads the article back. The remaining tests
 * need no store: one runs a table of snippets through stripHTML, the other overrides a setting and
 * resets it.
 */
#include "ModelTestSupport.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/StripHTML.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUArticleContent.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/TUFolder.h"

#include <nlohmann/json.hpp>

using namespace Plinth;
using nlohmann::json;
using plinth_test::TestStore;

TEST(ValueClasses, ArticleValueStateCacheAndSource) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        // Only the p node carries text, so the image adds nothing to "Body". The keyword string
        // "a, b" is split at the comma, and its second entry must come out as "b" without the
        // space.
        auto article = Article::from({{"id", 1},
                                      {"feedID", 4},
                                      {"title", "T"},
                                      {"keywords", "a, b"},
                                      {"content", json::array({{{"node", "image"}}, {{"node", "p"}, {"content", "Body"}}})}},
                                     c);
        c.save();

        auto value = HVManagedObject::object(article, &TUArticle::cache());
        EXPECT_EQ(value->identifier, "1");
        EXPECT_EQ(value->state, TUArticle::unread);
        EXPECT_EQ(value->textFromContent, "Body");
        ASSERT_EQ(value->keywords.size(), 2u);
        EXPECT_EQ(value->keywords[1].text, "b");

        article->metadata()->setIsBookmarked(true);
        auto again = HVManagedObject::object(article, &TUArticle::cache());
        EXPECT_EQ(again, value);  // the cached value, refreshed
        EXPECT_EQ(again->state, TUArticle::bookmarked);
        again->metadata->isBookmarked = false;
        again->metadata->isRead = true;
        // The flags are assigned directly, and this call works out the state from them: bookmark
        // cleared and read set give read.
        again->updateState();
        EXPECT_EQ(again->state, TUArticle::read);

        EXPECT_EQ(value->getSourceObject(c), article);
        EXPECT_NE(HVManagedObject::object<TUArticle>(article, nullptr), value);

        // Content loaded back from the store when the record holds none in memory.
        c.reset();
        // The old article pointer serves only for its objectID here; the object converted is the
        // one the context looks up after the reset.
        auto fetched = HVManagedObject::object<TUArticle>(
            std::dynamic_pointer_cast<Article>(c.object(article->objectID())), nullptr);
        EXPECT_EQ(fetched->textFromContent, "Body");
    });
}

TEST(ValueClasses, FeedValueWritesBackAndFolderValues) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto folder = FolderMO::from({{"id", 9}, {"title", "News"}}, c);
        // 70000 does not fit a signed 16-bit count. The value must read 32767, the largest that
        // fits; a wrapped number would be 70000 - 65536 = 4464.
        auto feed = FeedMO::from({{"id", 3}, {"title", "Site"}, {"rpcCount", 70000}}, c);
        feed->setFolder(folder);
        c.save();

        auto value = TUFeed::with(*feed);
        EXPECT_EQ(value->rpcCount, 32767);
        ASSERT_TRUE(value->folder);
        EXPECT_EQ(value->folder->folderID, 9);
        int settingChanges = 0;
        auto token = value->metadata->observeChanges([&] { ++settingChanges; });
        value->metadata->setAutoFullText(true);
        // Setting the same value again must not notify, which keeps the count at 1.
        value->metadata->setAutoFullText(true);
        EXPECT_EQ(settingChanges, 1);
        value->localName = "Mine";

        // A blank feed receives the value, so the name "Mine" can only have come from save().
        auto copy = c.insertNew<FeedMO>();
        value->save(*copy, true);
        EXPECT_EQ(copy->displayTitle(), "Mine");
        ASSERT_TRUE(copy->metadata());
        EXPECT_TRUE(copy->metadata()->autoFullText());
        c.rollback();

        TUFolder fresh;
        EXPECT_FALSE(fresh.hasSourceObject());
        EXPECT_FALSE(fresh.getSourceObject(c));
        TUFolder editing;
        editing.load(*folder, true);
        EXPECT_EQ(editing.getSourceObject(c), folder);
        EXPECT_EQ(editing.title, "News");
        int titleChanges = 0;
        auto titleToken = editing.observeChanges([&] { ++titleChanges; });
        editing.setTitle("Renamed");
        EXPECT_EQ(titleChanges, 1);
    });
}

TEST(ValueClasses, ContentValueKeepsTypeLevelAndItems) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        // fromArray puts the nodes under a root of its own, so one h2 gives a container with one
        // item, and the two must not share an id.
        auto root = ArticleContent::fromArray(json::array({{{"node", "h2"}, {"content", "H"}, {"level", 2}}}), c);
        auto value = TUArticleContent::with(*root);
        EXPECT_EQ(value->type, "container");
        ASSERT_EQ(value->items.size(), 1u);
        EXPECT_EQ(value->items[0]->type, "h2");
        EXPECT_EQ(value->items[0]->level, 2);
        EXPECT_NE(value->items[0]->id, value->id);
    });
}

TEST(TextUtilities, StripHTML) {
    struct Case {
        std::string in, out;
    };
    // An inline b tag leaves no gap, while br and p become a space. Unknown entities stay as
    // typed. Code points that are zero, surrogates or too large become U+FFFD, the bytes EF BF BD.
    // The literal is split after \xA9 because a hex escape would take the following A as another
    // digit.
    for (const auto& k : std::vector<Case>{
             {"<p>Hi</p>", "Hi"},
             {"H<b>ell</b>o", "Hello"},
             {"a<br>b<p>c</p>", "a b c"},
             {"Fish &amp; chips &lt;3 &#233;&#x41; &nbsp;x", "Fish & chips <3 \xC3\xA9" "A x"},
             {"1 < 2 and &bogus; &", "1 < 2 and &bogus; &"},
             {"<script>alert('<p>x</p>')</script>Text<style>p{}</style>", "Text"},
             {"<!-- hidden -->shown", "shown"},
             {"<a href=\"x>y\">link</a>", "link"},
             {"trailing <unclosed", "trailing"},
             {"&#0;&#xD800;&#99999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"  spaced \n\t out  ", "spaced out"},
             {"", ""},
             {std::string("bad \xFF\xFE bytes"), std::string("bad \xFF\xFE bytes")},
         })
        EXPECT_EQ(stripHTML(k.in), k.out) << k.in;
}

TEST(TextUtilities, FeedIconProxyBaseIsASettingWithADefault) {
    EXPECT_EQ(FEED_ICON_PROXY_BASE(), feedIconProxyBaseKey().defaultValue());
    feedIconProxyBaseKey().setValue("https://icons.test/?h=");
    EXPECT_EQ(FEED_ICON_PROXY_BASE(), "https://icons.test/?h=");
    // The expectations above do not end the test when they fail, so the override is removed either
    // way.
    feedIconProxyBaseKey().reset();
}
