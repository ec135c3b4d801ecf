/*
 * Checks how articles, feeds, folders and users are made from wire JSON, saved, and read back
 * through record accessors, predicates and the store's requests. Most tests make records in one
 * context, save, and reset it so that later reads come from the store file instead of objects
 * still in memory. A second context on the same file plays another writer where merging, replacing
 * or deleting rows matters. Several tests ask the same question both of the store and of records
 * in memory, and expect one answer.
 */
#include "ModelTestSupport.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <nlohmann/json.hpp>

using namespace Plinth;
using nlohmann::json;
using plinth_test::TestStore;

namespace {

// Each article belongs to feed 7 and has one enclosure but no content tree; tests that need a tree
// add "content" themselves. No feed record is made here, so tests of unread counts call
// subscribeFeeds with 7.
json wireArticle(std::int64_t id, const std::string& title, bool read, bool bookmarked = false) {
    return {{"id", id},
            {"title", title},
            {"url", "https://example.com/" + std::to_string(id)},
            {"author", "A"},
            {"guid", "g" + std::to_string(id)},
            {"feedID", 7},
            {"fulltext", false},
            {"modified", "2024-04-01T10:00:00Z"},
            {"enclosures", json::array({{{"url", "https://example.com/a.mp3"}, {"type", "audio/mpeg"}, {"length", 42}}})},
            {"read", read},
            {"bookmarked", bookmarked}};
}

// A content tree as text: each node's type and text, its ranges and size, its images and items.
std::string outline(const ArticleContent& node) {
    // Walks the tree depth first, so two equal outlines mean the same nodes in the same order. A
    // missing type shows as "?", a missing text as nothing: an h3 node with the text "Tief" gives
    // "h3(Tief)", and as an item of another node it appears there as " {h3(Tief)}".
    std::string out = node.type().value_or("?") + "(" + node.content().value_or("") + ")";
    for (const auto& r : node.ranges())
        out += " [" + r->element().value_or("") + " " + r->rangeValue().value_or("") + " " + r->url().value_or("") + "]";
    if (auto size = node.size()) out += " " + size->text().value_or("");
    for (const auto& image : node.images()) out += " {image " + outline(*image) + "}";
    for (const auto& item : node.items()) out += " {" + outline(*item) + "}";
    return out;
}

// With the default predicate the count takes in every stored record of the type.
template <class T>
std::int64_t countRecords(ManagedObjectContext& c, Predicate p = Predicate()) {
    FetchRequest<T> r;
    r.predicate = std::move(p);
    return c.count(r);
}

} // namespace

// Article 100 is stored unread as "First", then made anew in a second context as "Second", read
// and bookmarked. The second save must find the stored identifier and overwrite that record, flags
// included, and not add another.
TEST(ArticleRecords, SecondRecordWithSameIdentifierMergesIntoStoredOne) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        Article::from(wireArticle(100, "First", false), c);
        c.save();
    });
    // The sync makes a new record for an article it already stored, in another context.
    auto other = store.newContext("sync");
    other->performAndWait([&] {
        auto again = Article::from(wireArticle(100, "Second", true, true), *other);
        other->save();
    });
    store.run([](ManagedObjectContext& c) {
        // The first context still holds the article as it made it; without the reset the checks
        // below could read "First" from memory.
        c.reset();
        EXPECT_EQ(countRecords<Article>(c), 1);
        // The status record has to merge along with its article, or the old one would stay behind
        // without an owner.
        EXPECT_EQ(countRecords<ArticleLocalMeta>(c), 1);
        auto article = ArticlesStore::shared().findArticle("100", true, c);
        ASSERT_TRUE(article);
        EXPECT_EQ(article->title(), "Second");
        ASSERT_TRUE(article->metadata());
        EXPECT_TRUE(article->metadata()->isRead());
        EXPECT_TRUE(article->metadata()->isBookmarked());
        // The requests (which read the article's copies of the flags) agree.
        EXPECT_EQ(c.count(ArticlesStore::shared().unreadArticlesRequest()), 0);
        EXPECT_EQ(c.count(ArticlesStore::shared().bookmarkedArticlesRequest()), 1);
    });
}

TEST(ArticleRecords, MakerReadsWireFieldsAndBuildsContentTree) {
    TestStore store;
    json wire = wireArticle(5, "Tree", false);
    // A cover image that doesn't parse as a URL is dropped, and the rest of the article is still
    // read.
    wire["coverImage"] = "not a url";
    // Three top-level nodes: a heading, a paragraph with a link over its first five characters,
    // and a gallery that nests an image and a deeper heading.
    wire["content"] = json::array(
        {{{"node", "h2"}, {"content", "Heading"}},
         {{"node", "paragraph"},
          {"content", "Hello world"},
          {"ranges", json::array({{{"element", "a"}, {"range", "0,5"}, {"level", 1}, {"url", "https://x.org"}}})}},
         {{"node", "gallery"},
          {"images", json::array({{{"node", "image"}, {"url", "https://img/1.png"}, {"size", "640x480"}}})},
          {"items", json::array({{{"node", "h3"}, {"content", "Deep"}}})}}});
    store.run([&](ManagedObjectContext& c) {
        auto a = Article::from(wire, c);
        EXPECT_EQ(a->identifier(), "5");
        EXPECT_FALSE(a->coverImage());
        ASSERT_TRUE(a->timestamp());
        // 2024-04-01 begins at 1711929600 in UTC, and ten hours add 36000 seconds.
        EXPECT_DOUBLE_EQ(a->timestamp()->secondsSince1970, 1711965600);
        // The wire's three nodes don't become three roots: they are wrapped in one root of type
        // container and become its items, in wire order.
        ASSERT_EQ(a->content().size(), 1u);
        c.save();
        // From here on the tree is rebuilt from stored rows, which shows that order, ranges,
        // images and sizes were saved and not just held in memory.
        c.reset();

        auto stored = ArticlesStore::shared().getContent("5", false, c);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 1u);
        auto root = stored->front();
        EXPECT_EQ(root->typed(), ContentType::container);
        auto items = root->items();
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0]->type(), "h2");
        EXPECT_EQ(items[1]->content(), "Hello world");
        ASSERT_EQ(items[1]->ranges().size(), 1u);
        EXPECT_EQ(items[1]->ranges()[0]->rangeValue(), "0,5");
        EXPECT_EQ(items[1]->ranges()[0]->level(), 1);
        auto images = items[2]->images();
        ASSERT_EQ(images.size(), 1u);
        ASSERT_TRUE(images[0]->size());
        // The wire gives the size as the single text "640x480"; width and height are parsed from
        // it.
        EXPECT_DOUBLE_EQ(images[0]->size()->width(), 640);
        EXPECT_DOUBLE_EQ(images[0]->size()->height(), 480);
        EXPECT_TRUE(isImage(images[0]->typed()));
        auto headings = root->allHeadings();
        // The search goes below the root's own items: it finds the h2 first, then the h3 nested in
        // the gallery.
        ASSERT_EQ(headings.size(), 2u);
        EXPECT_EQ(headings[1]->content(), "Deep");
        // Texts are joined by single spaces in tree order, and the image adds none.
        EXPECT_EQ(Article::textFromContent(*root), "Heading Hello world Deep");
        EXPECT_FALSE(ArticlesStore::shared().getContent("5", true, c));
        // The predicate must lead to the root and not to one of the nodes below it, and to the
        // very object already fetched.
        EXPECT_EQ(ArticleContent::findOrFetch(c, Predicate::parse("articleID == \"5\"")), root);

        auto article = ArticlesStore::shared().findArticle("5", false, c);
        ASSERT_TRUE(article);
        auto enclosures = article->enclosuresSet();
        ASSERT_EQ(enclosures.size(), 1u);
        EXPECT_EQ(enclosures[0]->type(), "audio/mpeg");
        EXPECT_DOUBLE_EQ(enclosures[0]->length(), 42);
    });
}

// A tree read whole keeps its nodes, ranges and sizes once its rows are replaced (a sync stores
// the article again) and its context lets go of its records, stored node by node or encoded;
// a tree whose root went before it was read is not answered as whole.
TEST(ArticleRecords, ATreeReadWholeKeepsWhatItReadOnceItsRowsAreGone) {
    TestStore store;
    json wire = wireArticle(5, "Baum", false);
    wire["content"] = json::array(
        {{{"node", "h2"}, {"content", "Überschrift — 見出し"}},
         {{"node", "paragraph"},
          {"content", "Hallo Welt"},
          {"ranges", json::array({{{"element", "a"}, {"range", "{0, 5}"}, {"url", "https://example.org/hallo"}}})}},
         {{"node", "gallery"},
          {"images", json::array({{{"node", "image"}, {"url", "https://example.org/1.png"}, {"size", "640x480"}}})},
          {"items", json::array({{{"node", "h3"}, {"content", "Tief"}}})}}});
    auto sync = store.newContext("sync");
    // Stores the same article by the other route, with its content as one encoded JSON text in
    // place of a node tree. It serves both to set up the encoded form and to replace rows that the
    // reading context has already used. No save follows, so the test relies on upsert to write the
    // rows itself.
    auto storedAgainBySync = [&] {
        ArticleInput input;
        input.identifier = "5";
        input.feedID = 7;
        input.title = "Baum";
        input.encodedContent = wire["content"].dump();
        sync->performAndWait([&] { ArticlesStore::shared().upsert({input}, *sync); });
    };
    store.run([&](ManagedObjectContext& c) {
        // The first pass reads a tree saved as separate node records, the second one that upsert
        // stored encoded. Both then go through the same steps and must give the same result.
        for (const char* stored : {"node by node", "encoded"}) {
            SCOPED_TRACE(stored);
            if (std::string(stored) == "node by node") {
                Article::from(wire, c);
                c.save();
            } else {
                storedAgainBySync();
            }
            auto roots = ArticlesStore::shared().getContent("5", false, c);
            ASSERT_TRUE(roots);
            ASSERT_EQ(roots->size(), 1u);
            // Making the outline visits every node, range and size while the rows still exist. The
            // text is then the measure for the detached copy.
            const std::string read = outline(*roots->front());
            // Comparing two outlines alone would also pass if both had lost their ranges, so one
            // range is looked for by its full text.
            EXPECT_NE(read.find("[a {0, 5} https://example.org/hallo]"), std::string::npos) << read;
            auto whole = ArticleContent::detachedTrees(*roots);
            ASSERT_TRUE(whole);
            // The order matters: the trees are detached first, then the rows are replaced, then
            // the context drops its records. After that, the detached copy has nothing left to
            // load from.
            storedAgainBySync();
            c.reset();
            ASSERT_EQ(whole->size(), 1u);
            EXPECT_EQ(outline(*whole->front()), read);
            // A detached node belongs to no context, so a later reset or save there can't touch
            // it.
            EXPECT_FALSE(whole->front()->managedObjectContext());
        }
        Article::from(wire, c);
        c.save();
        auto roots = ArticlesStore::shared().getContent("5", false, c);
        ASSERT_TRUE(roots);
        // This time nothing below the root was read before its rows were replaced. detachedTrees
        // has to return nothing here, since a partial tree would look like a complete one to its
        // caller.
        storedAgainBySync();
        EXPECT_FALSE(ArticleContent::detachedTrees(*roots));
    });
}

// An article without a status record must count as unread, unbookmarked and unfiltered, both in
// the store's queries and in memory. Article 1 has no such record; article 2 has one and is read.
TEST(ArticleRecords, MissingMetadataReadsAsAllFalse) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto bare = c.insertNew<Article>();  // no metadata made
        bare->setIdentifier("1");
        bare->setFeedID(7);
        Article::from(wireArticle(2, "Read one", true), c);
        c.save();
        plinth_test::subscribeFeeds(c, {7});
        c.reset();
        auto unreadByPath = Predicate::parse("metadata.isRead == false");
        // Only article 1 matches. A plain join to the status rows would drop it and give 0.
        EXPECT_EQ(countRecords<Article>(c, unreadByPath), 1);
        // Both match: article 2 has the two flags off, and article 1 has no flags at all.
        EXPECT_EQ(countRecords<Article>(c, Predicate::parse("metadata.isBookmarked == NO AND metadata.isFiltered == NO")), 2);
        EXPECT_EQ(c.count(ArticlesStore::shared().unreadArticlesRequest()), 1);
        auto article = ArticlesStore::shared().findArticle("1", false, c);
        ASSERT_TRUE(article);
        EXPECT_FALSE(article->metadata());
        EXPECT_TRUE(unreadByPath.evaluate(*article));

        article->setupMetadataIfNil(c);
        ASSERT_TRUE(article->metadata());
        EXPECT_EQ(article->metadata()->articleID(), "1");
        article->setupMetadataIfNil(c);  // no second record
        // The status record carries its own copy of the article's identifier, so a rename must
        // reach it too; the batch update test below selects status rows by that copy.
        article->setIdentifier("1b");
        EXPECT_EQ(article->metadata()->articleID(), "1b");
        c.save();
        // One record from article 2 and one from the single effective setup call; a second setup
        // that made another would give 3.
        EXPECT_EQ(countRecords<ArticleLocalMeta>(c), 2);
    });
}

// The store answers metadata key paths from the article's own flag copies; they must agree
// with reading through the relationship after metadata moves to another article or goes away.
TEST(ArticleRecords, MetadataKeyPathsAgreeWithTheRelationship) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        Article::from(wireArticle(1, "Read", true, true), c);
        Article::from(wireArticle(2, "Unread", false), c);
        Article::from(wireArticle(3, "Loses its metadata", true, true), c);
        Article::from(wireArticle(4, "Metadata deleted", true), c);
        auto bare = c.insertNew<Article>();
        bare->setIdentifier("5");
        c.save();
        // 3's metadata moves to the bare article; 4's is deleted.
        auto three = ArticlesStore::shared().findArticle("3", false, c);
        auto four = ArticlesStore::shared().findArticle("4", false, c);
        // Set from the status side, the link leaves article 3 without metadata and gives article 5
        // its read and bookmarked flags.
        three->metadata()->setArticle(bare);
        c.deleteObject(four->metadata());
        c.save();
        // Rereads all five articles, so that the in-memory side follows the saved relationship and
        // not links left over from the edits.
        c.reset();

        FetchRequest<Article> all;
        auto articles = c.fetch(all);
        ASSERT_EQ(articles.size(), 5u);
        // After the moves, articles 1 and 5 are read and bookmarked, while 2, 3 and 4 count as
        // neither. So "isRead == NO" gives 3, "isBookmarked == YES" gives 2, and "NOT
        // (isBookmarked == NO)" also gives 2. The formats include a negation, an AND and a "!=",
        // where a missing record is easiest to get wrong.
        for (const char* format : {"metadata.isRead == NO", "metadata.isRead == YES", "metadata.isBookmarked == YES",
                                   "metadata.isFiltered == NO AND metadata.isRead != YES",
                                   "NOT (metadata.isBookmarked == NO)"}) {
            SCOPED_TRACE(format);
            Predicate p = Predicate::parse(format);
            std::int64_t inMemory = 0;
            for (const auto& a : articles) inMemory += p.evaluate(*a) ? 1 : 0;
            EXPECT_EQ(countRecords<Article>(c, p), inMemory);
        }
        // The loop proves only that both sides agree; this fixed number shows that they agree on
        // the right answer.
        EXPECT_EQ(countRecords<Article>(c, Predicate::parse("metadata.isRead == YES")), 2);  // 1 and the bare one
    });
}

// A batch update changes status rows directly, without loading records, yet the unread requests
// and counts must follow. Of articles 10 to 14, three are marked read, which leaves 2 unread.
TEST(ArticleRecords, BatchUpdateOfMetadataReachesTheRequests) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        for (int i = 0; i < 5; ++i) Article::from(wireArticle(10 + i, "T", false), c);
        c.save();
        plinth_test::subscribeFeeds(c, {7});
        BatchUpdateRequest update(ArticleLocalMeta::entityName());
        update.predicate = Predicate::parse("articleID IN {\"10\", \"11\", \"12\"}");
        update.propertiesToUpdate = {{"isRead", Value(true)}};
        // The object IDs are asked for because the merge below needs them to tell the context
        // which records changed.
        update.resultType = BatchUpdateRequest::ResultType::updatedObjectIDs;
        auto result = c.execute(update);
        EXPECT_EQ(result.count, 3);
        EXPECT_EQ(c.count(ArticlesStore::shared().unreadArticlesRequest()), 2);
        EXPECT_EQ(ArticlesStore::shared().unreadCounts(c).total, 2u);

        // Object edits reach the requests as well, after the batch change was merged.
        ChangeNotification note;
        note.updated = result.objectIDs;
        // The batch went past the records this context holds. Merging the note makes article 10's
        // status record show the new read flag before it is edited.
        c.mergeChanges(note);
        auto article = ArticlesStore::shared().findArticle("10", false, c);
        ASSERT_TRUE(article->metadata()->isRead());
        // Article 10 goes back to unread, so the count rises from 2 to 3, and it becomes the only
        // bookmarked article.
        article->metadata()->setIsRead(false);
        article->metadata()->setIsBookmarked(true);
        c.save();
        EXPECT_EQ(c.count(ArticlesStore::shared().unreadArticlesRequest()), 3);
        EXPECT_EQ(ArticlesStore::shared().bookmarkedCount(c), 1u);
    });
}

// Only the read flag changes: there is no column to update, yet a status row deleted by
// another context still fails the save instead of writing the mark into nothing.
TEST(ArticleRecords, ReadMarkOfAStatusRowDeletedElsewhereFails) {
    TestStore store;
    auto other = store.newContext("other");
    store.run([&](ManagedObjectContext& c) {
        auto meta = Article::from(wireArticle(20, "T", false), c)->metadata();
        c.save();
        // The mark is only pending in this context when the other one deletes the row, so the
        // conflict comes up at the save.
        meta->setIsRead(true);
        // Deleted by another context before this one hears of it.
        other->performAndWait([&] {
            other->deleteObject(ArticlesStore::shared().findArticle("20", false, *other)->metadata());
            other->save();
        });
        // Both contexts merge by overwriting, but that policy can't bring back a deleted row, so
        // the save must throw.
        EXPECT_THROW(c.save(), mornex::MornexError);
        // The failed save keeps the mark as an unsaved change, so the caller can still see that
        // something is left to store.
        EXPECT_TRUE(c.hasChanges());
    });
}

TEST(FeedRecords, MakersCopyAndDifference) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        // "extra" is JSON inside a JSON string, so the maker has to parse it a second time. Its
        // keywords are one text, "a, b", split at the comma and stripped of the space.
        json feedJSON = {{"id", 3},
                         {"title", "Site"},
                         {"url", "https://site/feed"},
                         {"favicon", "https://site/icon.png"},
                         {"status", true},
                         {"hubSubscribed", true},
                         {"rpcCount", 4},
                         {"extra", R"({"url":"https://site","accentColor":"#ff0000","keywords":"a, b",
                                      "opengraph":{"url":"https://site/og","title":"OG"}})"}};
        auto feed = FeedMO::from(feedJSON, c);
        EXPECT_EQ(feed->feedID(), 3);
        EXPECT_EQ(feed->displayTitle(), "Site");
        // A local name takes precedence over the service's title wherever the feed is displayed.
        feed->setLocalName("Mine");
        EXPECT_EQ(feed->displayTitle(), "Mine");
        ASSERT_TRUE(feed->extra());
        EXPECT_EQ(feed->extra()->accentColor, "#ff0000");
        EXPECT_EQ(feed->extra()->keywords, (std::vector<std::string>{"a", "b"}));
        ASSERT_TRUE(feed->extra()->opengraph);
        EXPECT_EQ(feed->extra()->opengraph->title, "OG");
        auto meta = c.insertNew<FeedLocalMeta>();
        meta->setAutoFullText(true);
        feed->setMetadata(meta);

        // The folder keeps the IDs as sent, even though no feed 4 exists here. The link to the
        // feed record is made separately below.
        auto folder = FolderMO::from({{"id", 9}, {"title", "News"}, {"feedIDs", {3, 4}}}, c);
        EXPECT_EQ(folder->feedIDs(), (std::vector<std::int64_t>{3, 4}));
        folder->addFeedsSetObject(feed);
        c.save();

        // The service's copy of the same feed takes over everything but the local settings.
        auto server = FeedMO::from({{"id", 3}, {"title", "Renamed"}, {"url", "https://site/feed2"}}, c);
        auto serverMeta = c.insertNew<FeedLocalMeta>();
        server->setMetadata(serverMeta);
        // With false, the title is taken over but the local settings stay, so full text remains
        // on. With true, the settings are copied as well, and the fresh record's default turns it
        // off.
        feed->copy(*server, false);
        EXPECT_EQ(feed->title(), "Renamed");
        EXPECT_TRUE(feed->metadata()->autoFullText());
        feed->copy(*server, true);
        EXPECT_FALSE(feed->metadata()->autoFullText());
        c.deleteObject(server);
        c.deleteObject(serverMeta);

        auto other = FeedMO::from({{"id", 8}, {"title", "Other"}}, c);
        // Gives the records of the first list that the second lacks; feed 8 is the one left over.
        auto gone = differenceBetween(std::vector{feed, other}, std::vector{feed});
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0]->feedID(), 8);

        int feedChanges = 0, folderChanges = 0;
        // The observation lasts as long as its token is held, so both tokens are kept in
        // variables.
        auto feedToken = feed->observeChanges([&] { ++feedChanges; });
        auto folderToken = folder->observeChanges([&] { ++folderChanges; });
        feed->setUnread(4);
        feed->setUnread(4);  // no change, no announcement
        other->setUnread(100);
        // The folder sums the unread counts of its linked feeds only: 4 from feed 3, while the 100
        // of feed 8 stays out.
        folder->updateCounters();
        EXPECT_EQ(folder->unread(), 4u);
        EXPECT_EQ(feedChanges, 1);
        EXPECT_EQ(folderChanges, 1);
        feed->setTitle("Again");
        EXPECT_EQ(feedChanges, 2);
        // Dropping the token ends the observation, so the next change leaves the count at 2.
        feedToken.reset();
        feed->setUnread(5);
        EXPECT_EQ(feedChanges, 2);
    });
}

TEST(FeedRecords, LocalSettingsDictionaryRoundTrip) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto meta = c.insertNew<FeedLocalMeta>();
        meta->setPushNotifications(true);
        meta->setOpensInBrowser(true);
        json dict = meta->dictionaryRepresentation();
        // The dictionary holds settings only: the unread count and the folder ID are left out,
        // while settings that are off are written as false.
        EXPECT_FALSE(dict.contains("unread"));
        EXPECT_FALSE(dict.contains("folderID"));
        EXPECT_EQ(dict["pushNotifications"], true);
        EXPECT_EQ(dict["autoFullText"], false);

        auto copy = c.insertNew<FeedLocalMeta>();
        // An unknown key must not stop the known ones from being applied; it is returned by name
        // instead.
        dict["fromANewerVersion"] = 1;
        auto unknown = copy->setValuesForKeys(dict);
        EXPECT_EQ(unknown, std::vector<std::string>{"fromANewerVersion"});
        EXPECT_TRUE(copy->pushNotifications());
        EXPECT_TRUE(copy->opensInBrowser());
        EXPECT_FALSE(copy->localNotifications());
    });
}

TEST(UserRecords, MakerReadsIdentityAndFilters) {
    TestStore store;
    store.run([](ManagedObjectContext& c) {
        auto user = UserMO::from({{"id", 7}, {"uuid", "u-1"}, {"status", 1}, {"filters", {"apple", "pie"}}}, c);
        EXPECT_EQ(user->userID(), 7);
        EXPECT_EQ(user->uuid(), "u-1");
        EXPECT_EQ(user->filters(), (std::vector<std::string>{"apple", "pie"}));
        // The date is set by key, as the wire JSON above has none. toJSON must then write it, the
        // ID and the filters in a form that the maker reads back unchanged.
        user->setValue("created", Value(Date{1711929600}));
        auto again = UserMO::from(user->toJSON(), c);
        EXPECT_EQ(again->userID(), 7);
        EXPECT_EQ(again->filters(), user->filters());
        EXPECT_EQ(again->created(), user->created());
    });
}
