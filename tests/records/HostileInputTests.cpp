#include "records/TUDTOChangeSet.h"

#include "platform/VIZidivuviv/HVLogger.h"
#include "tests/support/ContentTrees.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace mornex;
using mornex::test::contentLevels;
using mornex::test::nestedContentNodes;

namespace {

std::string article(int id, const std::string& content) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"title":"t","url":"https://example.com/a","author":"a","guid":"g","feedID":1,"fulltext":false,)"
           R"("enclosures":[],"read":false,"bookmarked":false,"content":)" + content + "}";
}

std::string logText() {
    VIZidivuviv::HVLogger::flush();
    std::ifstream in(VIZidivuviv::HVLogger::logFilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(HostileInput, ContentNestedTooDeepIsCutAtTheLimitAndTheRestOfThePageKept) {
    // 5,000 and 50,000 levels overflowed the stack before the limit.
    for (const int depth : {1, 64, 65, 5000, 50000}) {
        SCOPED_TRACE(depth);
        const std::string page = R"({"pages":1,"articles":[)" +
                                 article(1, "[" + nestedContentNodes(depth) + R"(,{"node":"paragraph","content":"after"}])") +
                                 "," + article(2, "[]") + "]}";
        const auto decoded = decode<TUDTOChangeSet>(page);
        ASSERT_EQ(decoded.articles->size(), 2u);
        const auto& content = *decoded.articles->at(0).content;
        EXPECT_EQ(contentLevels(content), std::min<std::size_t>(depth, coding::kMaxContentNesting));
        EXPECT_EQ(content.at(1).content, "after");
        EXPECT_EQ(decoded.articles->at(1).id, 2);
        // What was kept encodes and decodes again whole.
        EXPECT_EQ(contentLevels(*decode<TUDTOChangeSet>(encode(decoded)).articles->at(0).content), contentLevels(content));
    }
    // One line for the whole page, naming where the cut begins.
    const std::string log = logText();
    EXPECT_NE(log.find("Dropped 1 nodes (with all they hold) nested deeper than 64 levels in TUDTOChangeSet, "
                       "the first at \"articles[0].content[0].items[0].images[0].items[0]"),
              std::string::npos)
        << log;

    // A content tree decoded on its own has the same limit.
    const auto node = TUDTOArticleContent::fromJSON(nlohmann::json::parse(nestedContentNodes(5000)));
    EXPECT_EQ(contentLevels(std::vector<TUDTOArticleContent>{node}), coding::kMaxContentNesting);
}

TEST(HostileInput, NumbersOutsideADoubleAreDecodingErrors) {
    for (const std::string& page : std::vector<std::string>{R"({"pages":1e400})", R"({"pages":-1e400})",
                                   R"({"pages":1,"articles":[)" + article(1, R"([{"node":"h","level":1e999}])") + "]}"}) {
        SCOPED_TRACE(page);
        try {
            decode<TUDTOChangeSet>(page);
            ADD_FAILURE() << "decoded";
        } catch (const MornexError& e) {
            EXPECT_EQ(e.code(), kDecodingNotJSON);
            EXPECT_NE(e.message().find("TUDTOChangeSet"), std::string::npos) << e.message();
        }
    }
}
