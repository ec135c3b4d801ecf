#include "records/TUDTOChangeSet.h"

#include "platform/VIZidivuviv/HVLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace mornex;

namespace {

// `levels` content nodes, each the only child of the one above, through "items" and
// "images" in turn. Built as text: nesting this deep is what is under test.
std::string nestedNodes(int levels) {
    std::string out;
    for (int i = 1; i < levels; ++i)
        out += i % 2 ? R"({"node":"list","items":[)" : R"({"node":"gallery","images":[)";
    out += R"({"node":"paragraph","content":"bottom"})";
    for (int i = 1; i < levels; ++i)
        out += "]}";
    return out;
}

std::string article(int id, const std::string& content) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"title":"t","url":"https://example.com/a","author":"a","guid":"g","feedID":1,"fulltext":false,)"
           R"("enclosures":[],"read":false,"bookmarked":false,"content":)" + content + "}";
}

std::size_t levels(const std::vector<TUDTOArticleContent>& nodes) {
    std::size_t deepest = 0;
    std::vector<std::pair<const TUDTOArticleContent*, std::size_t>> stack;
    for (const auto& n : nodes)
        stack.emplace_back(&n, 1);
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, level);
        for (const auto* children : {&node->images, &node->items})
            if (*children)
                for (const auto& child : **children)
                    stack.emplace_back(&child, level + 1);
    }
    return deepest;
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
                                 article(1, "[" + nestedNodes(depth) + R"(,{"node":"paragraph","content":"after"}])") +
                                 "," + article(2, "[]") + "]}";
        const auto decoded = decode<TUDTOChangeSet>(page);
        ASSERT_EQ(decoded.articles->size(), 2u);
        const auto& content = *decoded.articles->at(0).content;
        EXPECT_EQ(levels(content), std::min<std::size_t>(depth, coding::kMaxContentNesting));
        EXPECT_EQ(content.at(1).content, "after");
        EXPECT_EQ(decoded.articles->at(1).id, 2);
        // What was kept encodes and decodes again whole.
        EXPECT_EQ(levels(*decode<TUDTOChangeSet>(encode(decoded)).articles->at(0).content), levels(content));
    }
    // One line for the whole page, naming where the cut begins.
    const std::string log = logText();
    EXPECT_NE(log.find("Dropped 1 nodes (with all they hold) nested deeper than 64 levels in TUDTOChangeSet, "
                       "the first at \"articles[0].content[0].items[0].images[0].items[0]"),
              std::string::npos)
        << log;

    // A content tree decoded on its own has the same limit.
    const auto node = TUDTOArticleContent::fromJSON(nlohmann::json::parse(nestedNodes(5000)));
    EXPECT_EQ(levels({node}), coding::kMaxContentNesting);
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
