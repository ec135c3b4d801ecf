/*
 * Checks that the development service's sample fixtures can be decoded by the client's wire
 * records and show enough variety to be worth looking at. Each test loads the fixtures anew into a
 * ServiceState and shares nothing with the others. The raw JSON goes through TUDTOFeed,
 * TUDTOArticle or TUDTOChangeSet, and the decoded content trees are then walked recursively. The
 * second and third tests gather counts and offenders first and assert after the loops, so that a
 * failure speaks for the whole sample and not just for its first bad article.
 */
#include "Networking/FeedsManager/FeedsManager.h"
#include "records/TUDTOArticle.h"
#include "records/TUDTOChangeSet.h"
#include "tests/support/LocalSyncService.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

using namespace mornex;
using mornex::test::LocalSyncService;
using mornex::test::ServiceState;

// The development service's sample data must be what the client decodes.
TEST(SampleFixtures, DecodeAsWireRecords) {
    const auto state = ServiceState::load(LocalSyncService::sampleFixtures());
    ASSERT_EQ(state.users.size(), 1u);
    EXPECT_GE(state.folders.size(), 3u);
    EXPECT_GE(state.feeds.size(), 10u);
    EXPECT_GE(state.articles.size(), 200u);

    // Collected before anything else is checked, because folders and articles may refer only to
    // feeds in this set.
    std::set<std::int64_t> feedIDs;
    for (const auto& feed : state.feeds) feedIDs.insert(TUDTOFeed::fromJSON(feed).id.value());
    for (const auto& folder : state.folders)
        for (const auto& id : folder["feedIDs"]) EXPECT_TRUE(feedIDs.count(id.get<std::int64_t>()));

    // Counts top-level nodes that carry child nodes, so that the sample is known to exercise the
    // recursive part of the decoding and not just flat paragraphs.
    std::size_t nested = 0;
    for (const auto& json : state.articles) {
        auto article = TUDTOArticle::fromJSON(json);
        EXPECT_TRUE(feedIDs.count(article.feedID)) << article.id;
        // ASSERT and not EXPECT, because the loop below dereferences the optional content.
        ASSERT_TRUE(article.content && !article.content->empty()) << article.id;
        for (const auto& node : *article.content)
            if (node.items || node.images) ++nested;
    }
    EXPECT_GT(nested, 0u);

    // The same articles and feeds once more, now wrapped as a single change set page. Equal sizes
    // at the end show that no article is lost on that path.
    nlohmann::json page = {{"changeToken", "t"}, {"changeTokenID", "1"}, {"pages", 1}, {"articles", state.articles},
                           {"feeds", {{"new", state.feeds}, {"deleted", nlohmann::json::array()}, {"moved", nlohmann::json::array()}}}};
    EXPECT_EQ(TUDTOChangeSet::fromJSON(page).articles->size(), state.articles.size());
}

// What a newcomer sees first shows every view: footnotes with their notes, three headings or
// more, a gallery, a video, an image enclosure, an untitled article; and each picture it names
// is one the service has (but the one that shows a failed picture).
TEST(SampleFixtures, ShowEveryKindOfBlockAndRow) {
    const auto fixtures = LocalSyncService::sampleFixtures();
    const auto state = ServiceState::load(fixtures);
    std::size_t footnoted = 0, headings3 = 0, galleries = 0, videos = 0, imageEnclosures = 0, untitled = 0;
    std::set<std::string> missing;
    // Text that points at a picture above has one drawn above it: the reader draws the
    // article's blocks, never its enclosures.
    std::set<std::int64_t> pointsAtNothing;
    // A std::function, since a lambda held in auto cannot call itself by name. It walks the raw
    // JSON and not the decoded record, so a picture is found in whatever field and at whatever
    // depth it is named.
    std::function<void(const nlohmann::json&)> pictures = [&](const nlohmann::json& value) {
        if (value.is_string()) {
            const auto text = value.get<std::string>();
            const auto at = text.find("/sample/pictures/");
            // The marker is 17 characters long, so at + 17 is where the file name starts:
            // "/sample/pictures/a.jpg" has at = 0 and gives "a.jpg".
            if (at != std::string::npos && !std::filesystem::exists(fixtures / "pictures" / text.substr(at + 17)))
                missing.insert(text.substr(at + 17));
        } else if (value.is_structured()) {
            for (const auto& child : value) pictures(child);
        }
    };
    for (const auto& json : state.articles) {
        pictures(json);
        const auto article = TUDTOArticle::fromJSON(json);
        if (article.title.empty()) ++untitled;
        for (const auto& e : article.enclosures)
            if (e.type.find("image") != std::string::npos) ++imageEnclosures;
        // Links and the identifiers they may lead to, for one article at a time. They are ordered
        // sets because std::includes below needs both ranges sorted.
        std::set<std::string> references, targets;
        std::size_t headings = 0;
        std::function<void(const TUDTOArticleContent&)> walk = [&](const TUDTOArticleContent& node) {
            if (node.node == "heading") ++headings;
            if (node.node == "gallery") ++galleries;
            if (node.node == "youtube") ++videos;
            if (node.identifier) targets.insert(*node.identifier);
            // rfind with position 0 is a prefix test. A link to "#n1" is stored as "n1", the form
            // in which a node's identifier is stored.
            for (const auto& r : node.ranges.value_or(std::vector<TUDTOArticleContent::ContentRange>{}))
                if (r.url && r.url->rfind("#", 0) == 0) references.insert(r.url->substr(1));
            for (const auto& child : node.items.value_or(std::vector<TUDTOArticleContent>{})) walk(child);
            for (const auto& child : node.images.value_or(std::vector<TUDTOArticleContent>{})) walk(child);
        };
        for (const auto& node : *article.content) walk(node);
        bool pictureDrawn = false;
        for (const auto& node : *article.content) {
            // Updated before the node's own text is tested, and in document order, so only a
            // picture at or before this node counts. Only top-level nodes are looked at here,
            // unlike in walk.
            pictureDrawn = pictureDrawn || node.node == "image" || node.node == "gallery";
            const auto text = QString::fromStdString(node.content.value_or("")).toLower();
            if (!pictureDrawn && (text.contains("picture above") || text.contains("image above")))
                pointsAtNothing.insert(article.id);
        }
        if (headings >= 3) ++headings3;
        // An article counts only if each of its "#" links has a target. The test for emptiness is
        // needed because std::includes is true for an empty second range.
        if (!references.empty() && std::includes(targets.begin(), targets.end(), references.begin(), references.end()))
            ++footnoted;
    }
    for (const auto& feed : state.feeds) pictures(feed);
    EXPECT_GT(footnoted, 0u);
    EXPECT_GT(headings3, 0u);
    EXPECT_GT(galleries, 0u);
    EXPECT_GT(videos, 0u);
    EXPECT_GT(imageEnclosures, 0u);
    EXPECT_GT(untitled, 0u);
    // Equality works both ways: it fails if another picture is missing, and also if the sample no
    // longer names the one that is meant to fail.
    EXPECT_EQ(missing, std::set<std::string>{"missing.jpg"});
    // The streamed part is evaluated only when the expectation fails, so begin() is not
    // dereferenced on an empty set.
    EXPECT_TRUE(pointsAtNothing.empty()) << *pointsAtNothing.begin();
}


// A newcomer's first look: every inline range of the sample (bold, links) starts and ends at
// word boundaries, counted in UTF-16 units as the service counts.
TEST(SampleFixtures, InlineRangesCoverWholeWords) {
    const auto state = ServiceState::load(LocalSyncService::sampleFixtures());
    std::size_t checked = 0;
    std::vector<std::string> cut;
    std::function<void(const TUDTOArticleContent&)> walk = [&](const TUDTOArticleContent& node) {
        // QString stores UTF-16, so its indexes are the units in which the ranges count.
        const QString text = QString::fromStdString(node.content.value_or(""));
        for (const auto& r : node.ranges.value_or(std::vector<TUDTOArticleContent::ContentRange>{})) {
            unsigned start = 0, length = 0;
            // A range not written like "{5, 4}" is passed over and not counted, which is why the
            // test ends by asking for more than 50 checked ranges.
            if (std::sscanf(r.range.c_str(), "{%u, %u}", &start, &length) != 2) continue;
            ++checked;
            const auto end = static_cast<qsizetype>(start + length);
            const auto word = [&](qsizetype i) { return i >= 0 && i < text.size() && text[i].isLetterOrNumber(); };
            // An edge cuts a word when there is a letter or digit on both sides of it. In "Read
            // more now", {5, 4} covers "more" and passes, but {5, 3} ends between "r" and "e" and
            // is reported. With start 0, start - 1 wraps to an index outside the text, for which
            // word() is false.
            if (end > text.size() || length == 0 || (word(start - 1) && word(start)) || (word(end - 1) && word(end)))
                cut.push_back(text.mid(start, length).toStdString() + " in " + text.left(60).toStdString());
        }
        for (const auto& child : node.items.value_or(std::vector<TUDTOArticleContent>{})) walk(child);
    };
    for (const auto& json : state.articles) {
        const auto article = TUDTOArticle::fromJSON(json);
        for (const auto& node : article.content.value_or(std::vector<TUDTOArticleContent>{})) walk(node);
    }
    EXPECT_GT(checked, 50u);
    EXPECT_TRUE(cut.empty()) << cut.size() << " ranges cut words, the first: " << (cut.empty() ? "" : cut.front());
}
