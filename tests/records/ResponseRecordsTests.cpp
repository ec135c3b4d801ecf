/*
 * Checks that the response records decode JSON strictly, reporting a bad field as a MornexError
 * that names the record, and that the sync value types compare and hash by content. An absent
 * optional, a zero and an empty container have to stay distinct through decoding, encoding and
 * equality. The hash checks go one way: equal values must hash alike, while unequal values are not
 * required to differ.
 */
#include "records/AppSyncValues.h"
#include "records/ResponseRecords.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace mornex;
using nlohmann::json;

TEST(ResponseRecords, DecodeStrictly) {
    EXPECT_TRUE(MarkBookmarkItem::fromJSON(json::parse(R"({"status": true, "other": 1})")).status);
    const auto item = MarkReadItem::fromJSON(json::parse(R"({"articleID": "42", "status": false})"));
    EXPECT_EQ(item, (MarkReadItem{"42", false}));

    // Rows are record name and text. They cover a missing key, a null, a string for a boolean, a
    // number for a string, a negative order, a string feed ID and a missing feed ID.
    const char* failing[][2] = {
        {"MarkBookmarkItem", R"({})"},
        {"MarkBookmarkItem", R"({"status": null})"},
        {"MarkBookmarkItem", R"({"status": "true"})"},
        {"MarkReadItem", R"({"articleID": 42, "status": false})"},
        {"SyncChange", R"({"feedID": 7, "order": -1})"},
        {"SyncChange", R"({"feedID": "7"})"},
        {"SyncChange", R"({"title": "x"})"},
    };
    for (const auto& [record, text] : failing) {
        SCOPED_TRACE(text);
        const std::string name = record;
        const auto j = json::parse(text);
        try {
            if (name == "MarkBookmarkItem")
                MarkBookmarkItem::fromJSON(j);
            else if (name == "MarkReadItem")
                MarkReadItem::fromJSON(j);
            else
                SyncChange::fromJSON(j);
            // Reached when nothing was thrown. The failure is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << "decoded";
        } catch (const MornexError& e) {
            EXPECT_NE(e.message().find("Could not read " + name), std::string::npos) << e.message();
        }
    }
}

TEST(ResponseRecords, SyncChangeCodingEqualityAndHashing) {
    const auto decoded = SyncChange::fromJSON(json::parse(R"({"feedID": 7, "title": null})"));
    EXPECT_FALSE(decoded.title);
    EXPECT_FALSE(decoded.order);
    EXPECT_EQ(decoded.toJSON().dump(), R"({"feedID":7})");
    // dump() compares text, so key order counts. Title before order is not the alphabetical order
    // a plain nlohmann::json would give, so toJSON has to keep insertion order.
    EXPECT_EQ(SyncChange(7, "T", 3).toJSON().dump(), R"({"feedID":7,"title":"T","order":3})");

    // The two-argument form sets order 0, which is not the same as absent.
    const SyncChange twoArgs(7, std::nullopt);
    EXPECT_EQ(twoArgs.order, 0u);
    EXPECT_NE(twoArgs, decoded);
    EXPECT_EQ(SyncChange(7, std::nullopt, std::nullopt), decoded);
    EXPECT_EQ(std::hash<SyncChange>{}(SyncChange(7, std::nullopt, std::nullopt)), std::hash<SyncChange>{}(decoded));

    // The first and third elements are equal and collapse into one, which needs hash and equality
    // to agree; order 0 keeps twoArgs apart.
    const std::unordered_set<SyncChange> set = {decoded, twoArgs, SyncChange(7, std::nullopt, std::nullopt)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AppSyncValues, EqualityAndHashing) {
    using Moved = FeedsSet::MovedFeed;
    EXPECT_EQ((Moved{1, 2}), (Moved{1, 2}));
    EXPECT_NE((Moved{1, 2}), (Moved{1, 3}));
    EXPECT_NE((Moved{1, 2}), (Moved{2, 2}));
    EXPECT_EQ(std::hash<Moved>{}(Moved{1, 2}), std::hash<Moved>{}(Moved{1, 2}));

    FeedsSet a{.new_ = {}, .deleted = {4, 5}, .moved = {{1, 2}}};
    FeedsSet b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FeedsSet>{}(a), std::hash<FeedsSet>{}(b));
    // Same IDs in another order: the deleted list compares as a sequence.
    b.deleted = {5, 4};
    EXPECT_NE(a, b);

    const ChangeSet empty;
    EXPECT_FALSE(empty.changeToken || empty.changeTokenID || empty.customFeeds || empty.articles || empty.reads);
    ChangeSet withReads;
    withReads.reads = std::map<std::string, bool>{};
    EXPECT_NE(empty, withReads); // an empty map is present, not absent
    withReads.customFeeds = std::vector<SyncChange>{SyncChange(1, "x")};
    ChangeSet same = withReads;
    EXPECT_EQ(std::hash<ChangeSet>{}(same), std::hash<ChangeSet>{}(withReads));
    EXPECT_EQ(ChangeSet::codingKeys.back(), "feeds");
}
