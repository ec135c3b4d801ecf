/*
 * Feeds the decoder input meant to break it: content nested thousands of levels deep, numbers too
 * large for a double, and bytes or escapes that are not valid Unicode. The three get different
 * answers. Deep content is cut and logged while the rest of the page is kept, oversized numbers
 * fail the decode, and broken text is replaced before parsing.
 */
#include "records/TUDTOChangeSet.h"

#include "tests/support/ContentTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>


using namespace mornex;
using mornex::test::contentLevels;
using mornex::test::nestedContentNodes;

namespace {

// Built as text because the tests need forms a parsed JSON value cannot hold, such as 1e999.
// `content` is inserted unescaped, so the caller has to pass complete JSON.
std::string article(int id, const std::string& content) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"title":"t","url":"https://example.com/a","author":"a","guid":"g","feedID":1,"fulltext":false,)"
           R"("enclosures":[],"read":false,"bookmarked":false,"content":)" + content + "}";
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
        // A depth of 1 stays 1, while 65 and 50000 both give 64.
        EXPECT_EQ(contentLevels(content), std::min<std::size_t>(depth, coding::kMaxContentNesting));
        // The paragraph after the deep node and the article after this one must survive, so the
        // cut is confined to a single branch.
        EXPECT_EQ(content.at(1).content, "after");
        EXPECT_EQ(decoded.articles->at(1).id, 2);
        // What was kept encodes and decodes again whole.
        EXPECT_EQ(contentLevels(*decode<TUDTOChangeSet>(encode(decoded)).articles->at(0).content), contentLevels(content));
    }
    // One line for the whole page, naming where the cut begins.
    const std::string log = mornex::test::logText();
    // The count covers the points where a branch was cut and not the nodes below them, so even the
    // page with 50,000 levels reports 1.
    EXPECT_NE(log.find("Dropped 1 nodes (with all they hold) nested deeper than 64 levels in TUDTOChangeSet, "
                       "the first at \"articles[0].content[0].items[0].images[0].items[0]"),
              std::string::npos)
        << log;

    // A content tree decoded on its own has the same limit.
    const auto node = TUDTOArticleContent::fromJSON(nlohmann::json::parse(nestedContentNodes(5000)));
    // The node goes into a list because `contentLevels` takes one; the node itself counts as the
    // first level.
    EXPECT_EQ(contentLevels(std::vector<TUDTOArticleContent>{node}), coding::kMaxContentNesting);
}

TEST(HostileInput, NumbersOutsideADoubleAreDecodingErrors) {
    // A double ends near 1.8e308, so none of these exponents fits. The last page puts the number
    // inside a content node, to show that depth makes no difference.
    for (const std::string& page : std::vector<std::string>{R"({"pages":1e400})", R"({"pages":-1e400})",
                                   R"({"pages":1,"articles":[)" + article(1, R"([{"node":"h","level":1e999}])") + "]}"}) {
        SCOPED_TRACE(page);
        try {
            decode<TUDTOChangeSet>(page);
            ADD_FAILURE() << "decoded";
        } catch (const MornexError& e) {
            // The same code as for malformed text, since the number is refused while parsing and
            // not when a field is read.
            EXPECT_EQ(e.code(), kDecodingNotJSON);
            EXPECT_NE(e.message().find("TUDTOChangeSet"), std::string::npos) << e.message();
        }
    }
}

// Every broken sequence reads as one U+FFFD per longest well-formed start; what is well formed,
// paired surrogate escapes included, stays byte for byte.
TEST(HostileInput, InvalidUTF8AndLoneSurrogatesReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"well formed", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"stray continuation", "\"a\x80z\"", "\"a" + fffd + "z\""},
        {"Latin-1 byte", "\"caf\xE9\"", "\"caf" + fffd + "\""},
        {"truncated three-byte at the end", "\"\xE2\x82", "\"" + fffd},
        {"truncated three-byte before a quote", "\"\xE2\x82\"", "\"" + fffd + "\""},
        {"overlong slash", "\"\xC0\xAF\"", "\"" + fffd + fffd + "\""},
        {"encoded surrogate", "\"\xED\xA0\x80\"", "\"" + fffd + fffd + fffd + "\""},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "\"" + fffd + fffd + fffd + fffd + "\""},
        {"lone high surrogate escape", R"("a\ud83dz")", R"("a\uFFFDz")"},
        {"lone low surrogate escape", R"("\uDE00")", R"("\uFFFD")"},
        {"paired surrogate escapes", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {"high surrogate before another escape", R"("\ud83d\n")", R"("\uFFFD\n")"},
        {"escaped quote and backslash", R"("\"\\ud800")", R"("\"\\ud800")"},
        {"lone surrogate in a key", R"({"\ud800":1})", R"({"\uFFFD":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withInvalidUTF8Replaced(c.in), c.out);
    }
    // What comes out parses, and reads back with the replacement character.
    const auto json = nlohmann::json::parse(withInvalidUTF8Replaced("{\"t\":\"x\xFFy\\udc00\"}"));
    // One bad byte and one lone low surrogate, each of which the parser would refuse, both read
    // back as the same character.
    EXPECT_EQ(json["t"].get<std::string>(), "x" + fffd + "y" + fffd);
}
