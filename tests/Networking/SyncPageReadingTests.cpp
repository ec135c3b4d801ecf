#include "Networking/SyncPageReading.h"
#include "tests/support/SyncPageDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mornex;

namespace {

void expectSameAsLibrary(const std::string& text) {
    EXPECT_EQ(test::describeSyncPageReading([&] { return readSyncPageForStore(text); }),
              test::describeSyncPageReading([&] { return readSyncPageWithLibraryParser(withInvalidUTF8Replaced(text)); }))
        << text;
}

std::string article(const std::string& id, const std::string& more = "") {
    return R"({"id":)" + id + R"(,"title":"T","url":"https://example.org/a","author":"","guid":"g","feedID":1,)"
           R"("enclosures":[],"fulltext":false,"read":false,"bookmarked":false)" + more + "}";
}

std::string page(const std::string& articles, const std::string& more = "") {
    return R"({"articles":[)" + articles + R"(],"changeToken":"t","changeTokenID":"i","pages":1)" + more + "}";
}

} // namespace

// The page reader parses the text itself; whatever the text, it gives what the JSON library's
// own parser gives: the same values, the same articles left out, the same errors.
TEST(SyncPageReading, AgreesWithTheLibraryParser) {
    const std::string tree =
        R"(,"content":[{"node":"p","content":"a \"quote\" \\ \/ \b\f\n\r\t \u00e9 \u0000 \uD83D\uDE00 é 😀",)"
        R"("ranges":[{"element":"a","range":"0,1","url":"https://example.org/x"},{"element":"a","range":"1","url":"not a url"}],)"
        R"("attributes":{"b":"2","a":"1","a":"3"},"level":3},{"node":"image","url":"https://example.org/i.jpg","size":"10x20"}])";
    std::string deep = R"({"node":"leaf"})";
    for (int k = 0; k < 200; ++k) deep = R"({"node":"list","items":[)" + deep + "]}";
    const std::vector<std::string> texts = {
        page(article("1", tree) + " , " + article("9223372036854775807", R"(,"created":"2026-12-01T08:00:00+02:00","summary":"s")")),
        " \xEF\xBB\xBF" + page(article("1")),
        "\xEF\xBB\xBF" + page(article("1")),
        "\n\t{ \"articles\" : [ " + article("2") + " ] , \"pages\" : 1 , \"changeToken\":\"t\",\"changeTokenID\":\"i\" }\r\n",
        // Numbers as the library reads them; those that do not fit an article's field leave it out.
        page(article("-0") + "," + article("1e2") + "," + article("1.5") + "," + article("1E400") + "," + article("1e-400")),
        page(article("18446744073709551616") + "," + article("-9223372036854775809") + "," + article("-9223372036854775808")),
        page(article("01")), page(article("1.")), page(article("-")), page(article("1e")), page(article("+1")),
        // Repeated keys: the last value holds, at every level, and a repeated list replaces the first.
        page(article("1", R"(,"title":"second","id":5)")),
        page(article("1")) + R"(,"articles":[)" + article("2") + "]}",
        R"({"articles":[)" + article("1") + R"(],"articles":null,"changeToken":"t","changeTokenID":"i","pages":1})",
        R"({"articles":[)" + article("1") + R"(],"articles":{},"changeToken":"t","changeTokenID":"i","pages":1})",
        page(R"(1,"x",null,[],{},)" + article("3")),
        page(article("1", ",\"content\":[" + deep + "]")),
        page("", R"(,"extra":{"articles":[1,{"a":[[],{}]}],"k":"\u00e9"},"feeds":{"new":[],"deleted":[],"moved":[]})"),
        // Not the page's text: broken escapes, control characters, invalid UTF-8, text after it.
        page(article("1", R"(,"summary":"\uD800 \uDC00 \uD83D")")), page(article("1", R"(,"summary":"\x")")),
        page(article("1", R"(,"summary":"\u12G4")")), page(article("1", ",\"summary\":\"a\tb\"")),
        page(article("1", ",\"summary\":\"\xC3\x28 \xF0\x9F\x98\"")), page(article("1")) + " {}",
        page(article("1")) + "x", "[]", "null", "", "{}", "{,}", R"({"a":1,})", R"({"a" 1})", "[1,]",
        page(article("1", R"(,"read":tru)")), page(article("1", R"(,"read":nul)")),
    };
    for (const auto& text : texts) expectSameAsLibrary(text);
    // A page cut short anywhere.
    const std::string whole = texts.front();
    for (std::size_t length = 0; length < whole.size(); ++length) expectSameAsLibrary(whole.substr(0, length));
}

// A change set's article is a strict wire record: content sent as JSON text is a value of the
// wrong kind, so that article is left out, with the reason, and the rest of its page is kept.
TEST(SyncPageReading, AnArticleWhoseContentIsTextIsLeftOut) {
    const std::string nodes = R"([{"node":"p","content":"Grüße"}])";
    const auto read = readSyncPageForStore(page(article("9223372036854775801", ",\"content\":" + nodes) + "," +
                                                article("9223372036854775802", ",\"content\":" + nlohmann::json(nodes).dump()) +
                                                "," + article("9223372036854775803")));
    EXPECT_EQ(read.articleCount, 3u);
    ASSERT_EQ(read.inputs.size(), 2u);
    EXPECT_EQ(read.inputs[0].identifier, "9223372036854775801");
    EXPECT_TRUE(read.inputs[0].encodedContent);
    EXPECT_EQ(read.inputs[1].identifier, "9223372036854775803");
    EXPECT_EQ(read.skipped, 1u);
    EXPECT_NE(read.firstSkipReason.find("articles[1].content\", expected an array"), std::string::npos) << read.firstSkipReason;
}
