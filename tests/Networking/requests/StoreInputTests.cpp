/*
 * Fills one wire article by hand and checks what storeInput makes of it: the id becomes text, an
 * unusable URL is dropped without failing the article, and nested content is cut at
 * Plinth::kMaxContentDepth. It needs no service or store.
 */
#include "Networking/TUDTOArticle+Store.h"

#include <gtest/gtest.h>

using namespace mornex;

TEST(StoreInput, WireArticleBecomesTheStoreInputWithContentCutAtTheDepthLimit) {
    TUDTOArticle wire;
    wire.id = 42;
    wire.title = "T";
    wire.url = "not a url";
    wire.coverImage = "https://img.example/c.jpg";
    wire.feedID = 7;
    wire.created = Plinth::Date{100};
    wire.enclosures.push_back({std::nullopt, "https://e.example/a.mp3", "audio/mpeg", 1024, std::nullopt, std::nullopt});
    wire.read = true;
    // 100 levels, built and later torn down one level at a time.
    TUDTOArticleContent deepest;
    deepest.node = "paragraph";
    // The paragraph is level 1 and each round wraps it in one more div, so 99 rounds give 100
    // levels.
    for (int i = 0; i < 99; ++i) {
        TUDTOArticleContent parent;
        parent.node = "div";
        parent.items.emplace();
        parent.items->push_back(std::move(deepest));
        deepest = std::move(parent);
    }
    wire.content.emplace();
    wire.content->push_back(std::move(deepest));

    Plinth::ArticleInput in = storeInput(wire);
    EXPECT_EQ(in.identifier, "42");
    EXPECT_FALSE(in.url);
    EXPECT_EQ(in.coverImage, "https://img.example/c.jpg");
    ASSERT_TRUE(in.timestamp);
    EXPECT_DOUBLE_EQ(in.timestamp->secondsSince1970, 100);  // created, as nothing was modified
    ASSERT_EQ(in.enclosures.size(), 1u);
    EXPECT_DOUBLE_EQ(in.enclosures[0].length, 1024.0);
    EXPECT_TRUE(in.read);
    int depth = 0;
    // Follows the first child downwards and stops at missing or empty items, whichever way the cut
    // was made.
    for (const auto* level = &*in.content; level && !level->empty(); level = level->front().items ? &*level->front().items : nullptr)
        ++depth;
    EXPECT_EQ(depth, Plinth::kMaxContentDepth);
}
