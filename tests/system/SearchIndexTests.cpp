/*
 * Checks a search index kept in a file on disk: how queries match, how items are replaced and
 * deleted, what survives reopening, which bytes remain after emptying, and how attributes come
 * back. The article helper builds items, a test submits them, and ids reduces the hits to
 * identifiers, so one comparison covers both the matches and their order. Each test opens its
 * index on the fixture's path in a temporary folder of its own. A batch runs from beginIndexBatch
 * to endIndexBatch, whose argument later comes back from fetchLastClientState.
 */
#include "platform/system/SearchIndex.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mornex;

namespace {

// The id gets a prefix, so "1" is stored as "article:1", the form the expectations use. Empty text
// and a missing author leave their attributes unset.
SearchableItem article(const std::string& id, const std::string& title, const std::string& text = {},
                       std::optional<std::string> author = std::nullopt) {
    SearchableItem item;
    item.uniqueIdentifier = "article:" + id;
    item.domainIdentifier = "articles";
    item.attributes.contentType = "public.url";
    item.attributes.identifier = item.uniqueIdentifier;
    item.attributes.title = title;
    if (!text.empty()) item.attributes.textContent = text;
    if (author) item.attributes.organizations = std::vector<std::string>{*author};
    return item;
}

// Keeps the order of the hits, so comparing the result also checks which item comes first.
std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.uniqueIdentifier);
    return out;
}

class SearchIndexTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the folder starts empty. The index is a
    // local of the test body and is destroyed before the folder is removed.
    QTemporaryDir dir;
    std::filesystem::path file() const { return std::filesystem::path(dir.path().toStdString()) / "index.sqlite"; }
};

} // namespace

TEST_F(SearchIndexTest, FindsWordsAndWordStartsWithoutCaseOrDiacritics) {
    SearchIndex index(file());
    index.indexSearchableItems({article("1", "Café Society", "Notes from Zürich"),
                                article("2", "Cafeteria plans", "", std::string("Renée Smith")),
                                article("3", "Unrelated", "nothing here")});
    SearchableItem feed;
    feed.uniqueIdentifier = "feed:7";
    feed.domainIdentifier = "feeds";
    feed.attributes.title = "Cafe Weekly";
    feed.attributes.contentDescription = "a feed about coffee";
    // Submitted after the articles, so the feed leads the hits for "cafe". Within one call the
    // later item counts as newer too: article:2 comes before article:1.
    index.indexSearchableItems({feed});

    // Most recently indexed first.
    EXPECT_EQ(ids(index.search("cafe", 40)), (std::vector<std::string>{"feed:7", "article:2", "article:1"}));
    EXPECT_EQ(ids(index.search("ZURICH", 40)), (std::vector<std::string>{"article:1"}));
    EXPECT_EQ(ids(index.search("renee", 40)), (std::vector<std::string>{"article:2"}));  // the author
    EXPECT_EQ(ids(index.search("coffee", 40)), (std::vector<std::string>{"feed:7"}));    // a feed's description
    // Each word may be just the start of a longer one: "soc" reaches "Society", while article:2
    // has "Cafeteria" but nothing that starts with "soc".
    EXPECT_EQ(ids(index.search("cafe soc", 40)), (std::vector<std::string>{"article:1"}));
    // The third argument narrows the search to one domain, so feed:7 drops out although it
    // matches.
    EXPECT_EQ(ids(index.search("cafe", 40, "articles")), (std::vector<std::string>{"article:2", "article:1"}));
    EXPECT_EQ(index.search("cafe", 1).size(), 1u);
    EXPECT_EQ(ids(index.search("society café", 40)), (std::vector<std::string>{"article:1"}));  // any order
    // article:1 has "Café" and "Zürich", article:2 has "Cafeteria" and "Smith"; neither holds all
    // three words.
    EXPECT_TRUE(index.search("cafe smith zurich", 40).empty());  // every word, in one item
}

TEST_F(SearchIndexTest, UserTextMatchesOnlyLiterally) {
    SearchIndex index(file());
    // The third item holds operator words as ordinary text and the fourth holds punctuation, so
    // literal matching has something to find.
    index.indexSearchableItems({article("1", "alpha beta"), article("2", "gamma delta"),
                                article("3", "near or not"), article("4", "C++ \"quoted\" title")});
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // Operators must count as plain words: "alpha OR gamma" finds nothing because no item has all
    // three words, whereas a working OR would give articles 1 and 2. Punctuation around a word is
    // ignored, so "-alpha" still finds article:1. Text without a word, such as "***" or blanks,
    // gives no hits and no error.
    const Case cases[] = {
        {"alpha OR gamma", {}},
        {"alpha NOT beta", {}},
        {"NEAR(alpha gamma)", {}},
        {"title:gamma", {}},
        {"{title body}: gamma", {}},
        {"-alpha", {"article:1"}},
        {"alph*", {"article:1"}},
        {"\"alpha", {"article:1"}},
        {"alpha\" OR \"gamma", {}},
        {"near or", {"article:3"}},
        {"\"quoted\"", {"article:4"}},
        {"c++", {"article:4"}},
        {"***", {}},
        {"\"\"", {}},
        {"   ", {}},
        {"", {}},
        {"^gamma", {"article:2"}},
        {"δέλτα", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ids(index.search(c.text, 40)), c.expected);
    }
}

TEST_F(SearchIndexTest, ReplacesDeletesAndKeepsItsState) {
    {
        SearchIndex index(file());
        index.indexSearchableItems({article("1", "first title"), article("2", "second title")});
        // The same identifier replaces the item as a whole: the count stays at 2 and the old word
        // "title" no longer leads to article:1.
        index.indexSearchableItems({article("1", "renamed")});
        EXPECT_EQ(index.count(), 2u);
        EXPECT_EQ(ids(index.search("title", 40)), (std::vector<std::string>{"article:2"}));
        EXPECT_EQ(index.attributes("article:1")->title, "renamed");

        SearchableItem feed;
        feed.uniqueIdentifier = "feed:1";
        feed.domainIdentifier = "feeds";
        feed.attributes.title = "renamed feed";
        // The length is given because the data holds a zero byte, where a plain C string would
        // end. It is 10: one byte, three letters, the zero and "bytes".
        feed.attributes.thumbnailData = std::string("\x89PNG\0bytes", 10);
        index.indexSearchableItems({feed});
        EXPECT_EQ(index.attributes("feed:1")->thumbnailData, std::string("\x89PNG\0bytes", 10));

        index.beginIndexBatch();
        // A batch without items still stores its client state. The next call has no open batch to
        // end and must throw without touching that state, which is read again after reopening.
        index.endIndexBatch("123.5");
        EXPECT_THROW(index.endIndexBatch("x"), MornexError);
    }
    // The first index has been destroyed by now, so what follows is read back from the file.
    SearchIndex index(file());
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(index.fetchLastClientState(), "123.5");
    EXPECT_EQ(ids(index.search("renamed", 40)), (std::vector<std::string>{"feed:1", "article:1"}));

    // An unknown identifier in the list must not keep the known one from being deleted.
    index.deleteSearchableItems({"article:1", "article:missing"});
    EXPECT_EQ(ids(index.search("renamed", 40)), (std::vector<std::string>{"feed:1"}));
    index.deleteSearchableItemsWithDomainIdentifiers({"feeds"});
    EXPECT_EQ(index.count("feeds"), 0u);
    EXPECT_EQ(index.count("articles"), 1u);
    index.deleteAllSearchableItems();
    EXPECT_EQ(index.count(), 0u);
    EXPECT_TRUE(index.search("second", 40).empty());
}

// Emptied (an account's reset), the index keeps nothing of its items in any of its files, not
// in freed pages, its log or its word index; a batch under way goes on, without what it had
// submitted before.
TEST_F(SearchIndexTest, EmptiedItKeepsNothingOfItsItemsInItsFiles) {
    const std::string marker = "Quellnymphenhain";
    // Reads each file in the folder as raw bytes, not just the index itself, and answers the names
    // of those that hold the marker, so a failure shows where it stayed.
    auto holding = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path().toStdString())) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            if (bytes.find(marker) != std::string::npos) found.push_back(entry.path().filename().string());
        }
        return found;
    };
    SearchIndex index(file());
    std::vector<SearchableItem> items;
    // Each item carries 2000 bytes of filler, about 600 KB in all, so the content cannot fit in a
    // few pages.
    for (int i = 0; i < 300; ++i)
        items.push_back(article(std::to_string(9223372036854770000 + i), "Über den Fjäll zum " + marker,
                                std::string(2000, 'x') + " " + marker + " Etappe " + std::to_string(i)));
    index.indexSearchableItems(items);
    index.beginIndexBatch();
    index.endIndexBatch("42.5");
    // This batch stays open while the index is emptied; the one before it stored "42.5", which has
    // to outlive the items.
    index.beginIndexBatch();
    index.indexSearchableItems({article("1", "Submitted in the batch: " + marker)});
    // Proves that the scan can find the marker at all; otherwise an empty result after the
    // deletion would say nothing.
    ASSERT_FALSE(holding().empty());

    index.deleteAllSearchableItems();
    // The index is still open here, so the traces must be gone when the deletion returns, not just
    // once the index closes.
    EXPECT_EQ(holding(), std::vector<std::string>{});
    EXPECT_EQ(index.count(), 0u);
    EXPECT_TRUE(index.search(marker, 10).empty());
    EXPECT_EQ(index.fetchLastClientState(), "42.5");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Goes into the batch begun before the emptying. Had that batch been lost, endIndexBatch would
    // have nothing to end.
    index.indexSearchableItems({article("2", "Nach dem Neuanfang")});
    index.endIndexBatch("43.5");
    EXPECT_EQ(ids(index.search("neuanfang", 10)), std::vector<std::string>{"article:2"});
    EXPECT_EQ(index.fetchLastClientState(), "43.5");
}

// Every attribute comes back as stored, whatever characters a feed puts in it; bytes that are
// not UTF-8 come back replaced, never as a failed submission.
TEST_F(SearchIndexTest, StoredAttributesRoundTrip) {
    SearchableItem item = article("9", "Quote \" back\\slash\nnew line\ttab \x01 Zürich 東京", "body",
                                  std::string("Renée"));
    // A reference into the item, so later changes to it are part of the next submission.
    auto& a = item.attributes;
    a.contentDescription = "description";
    a.creator = "Mornex";
    a.kind = "Article";
    a.url = "https://example.com/a?b=1&c=\"2\"";
    // The fraction is one eighth, which binary floating point holds exactly, so the comparison of
    // all attributes can ask for equality.
    a.contentCreationDate = 1718452800.125;
    a.containerIdentifier = "feed:3";
    a.containerDisplayName = "Feed";
    a.containerTitle = "";
    a.keywords = std::vector<std::string>{"one", "two \"2\""};
    SearchIndex index(file());
    index.indexSearchableItems({item});
    EXPECT_EQ(index.attributes("article:9"), a);

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it. Just the first
    // byte becomes U+FFFD, written EF BF BD below, and the "(" stays.
    a.title = std::string("bad \xC3\x28 byte");
    index.indexSearchableItems({item});
    EXPECT_EQ(index.attributes("article:9")->title, "bad \xEF\xBF\xBD( byte");
}
