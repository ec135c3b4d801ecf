/*
 * Holds countPageArticles against counts written by hand and against the articleCount that
 * readSyncPageForStore finds for the same text. The cases cover a list that is absent, null,
 * nested under another key or repeated, and then texts that are cut short or are not one object.
 */
#include "Networking/SyncPageReading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace mornex;

namespace {

// The title is pasted in as it is, so callers pass a JSON string with its quotes. The nested
// content adds a comma and a bracket inside a string.
std::string article(int id, const std::string& title) {
    return R"({"id":)" + std::to_string(id) + R"(,"title":)" + title +
           R"(,"url":"https://example.org/a","author":"","guid":"g","feedID":1,"enclosures":[],"fulltext":false,"read":false,"bookmarked":false,)"
           R"("content":[{"node":"list","items":[{"node":"listItem","content":"a, b]"}]}]})";
}

} // namespace

// The count read from the text's structure is the count the full reading finds, however the
// texts inside hide brackets, commas and quotes.
TEST(SyncPageCount, AgreesWithTheFullReading) {
    // A raw string, so the backslashes are JSON's own. The last two are one escaped backslash, and
    // the quote after them closes the string.
    const std::string tricky = R"("Quote \" ] }, [ { three \\\" ], four \\\\ and a backslash \\")";
    struct Case {
        std::string text;
        std::optional<std::size_t> count;
    };
    const std::vector<Case> cases = {
        {R"({"articles":[],"pages":1})", 0},
        {R"({"pages":1})", 0},
        {R"({"articles":null,"pages":1})", 0},
        {"{\"articles\" :\n [ " + article(1, tricky) + " ,\n" + article(2, R"("é")") + " ], \"pages\":2}", 2},
        {R"({"extra":{"articles":[1,2,3]},"reads":{"articles":true},"pages":1,"articles":[)" + article(9223372036854775807LL % 1000, tricky) + "]}", 1},
        // A repeated key replaces the list.
        {R"({"articles":[)" + article(1, tricky) + "," + article(2, tricky) + R"(],"articles":[)" + article(3, tricky) +
             R"(],"pages":1})",
         1},
        {R"({"feeds":{"new":[],"deleted":[],"moved":[]},"articles":[)" + article(1, R"("[[[")") + R"(],"pages":3})", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countPageArticles(c.text), c.count) << c.text;
        EXPECT_EQ(readSyncPageForStore(c.text).articleCount, c.count.value_or(0)) << c.text;
    }
    // Cut short, or not one object: no count.
    const std::string whole = cases[3].text;
    // The first text lacks only its closing brace: its article list is complete, and still there
    // is no count.
    for (const std::string& broken : {whole.substr(0, whole.size() - 1), whole.substr(0, 40), std::string("[1,2]"),
                                      std::string("not json"), whole + "{}", std::string(R"({"articles":["open)")})
        EXPECT_EQ(countPageArticles(broken), std::nullopt) << broken;
}
