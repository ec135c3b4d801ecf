#include "Networking/FeedsManager/FeedsManager.h"
#include "records/TUDTOArticle.h"
#include "records/TUDTOChangeSet.h"
#include "tests/support/LocalSyncService.h"

#include <gtest/gtest.h>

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

    std::set<std::int64_t> feedIDs;
    for (const auto& feed : state.feeds) feedIDs.insert(TUDTOFeed::fromJSON(feed).id.value());
    for (const auto& folder : state.folders)
        for (const auto& id : folder["feedIDs"]) EXPECT_TRUE(feedIDs.count(id.get<std::int64_t>()));

    std::size_t nested = 0;
    for (const auto& json : state.articles) {
        auto article = TUDTOArticle::fromJSON(json);
        EXPECT_TRUE(feedIDs.count(article.feedID)) << article.id;
        ASSERT_TRUE(article.content && !article.content->empty()) << article.id;
        for (const auto& node : *article.content)
            if (node.items || node.images) ++nested;
    }
    EXPECT_GT(nested, 0u);

    nlohmann::json page = {{"changeToken", "t"}, {"changeTokenID", "1"}, {"pages", 1}, {"articles", state.articles},
                           {"feeds", {{"new", state.feeds}, {"deleted", nlohmann::json::array()}, {"moved", nlohmann::json::array()}}}};
    EXPECT_EQ(TUDTOChangeSet::fromJSON(page).articles->size(), state.articles.size());
}
