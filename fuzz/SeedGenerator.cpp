// Writes the seed inputs of the fuzz targets:
//   mornex_fuzzseeds <fixtures folder> <output folder>
// <output>/<target>/ gets small seeds made from the test fixtures plus nesting a few
// thousand levels deep (mutation alone never grows an input that far); <output>/deep/<target>/
// gets inputs too large to mutate well, which scripts/fuzz runs once each.

#include "tests/support/ContentTrees.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using mornex::test::nestedContentNodes;
using nlohmann::json;

namespace {

// Set by main before the first write, since every output path is built from it.
fs::path gOut;

// Creates missing folders and replaces a file of the same name, so names must differ within a
// target. Binary mode keeps bytes such as the seeds' \r\n and broken UTF-8 exactly as given.
void write(const std::string& target, const std::string& name, const std::string& text, bool deep = false) {
    const fs::path dir = deep ? gOut / "deep" / target : gOut / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
}

// A missing or malformed fixture makes the parse throw, which ends the run before any seed is
// written.
json load(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

// Depth 3 gives [[[]]]. Built as text, so the depth costs no recursion here.
std::string deepArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The argument is pasted in as raw JSON and must bring its own brackets.
std::string articleWithContent(const std::string& contentArray) {
    return R"({"id":1,"title":"t","url":"https://example.org/1","author":"a","guid":"g","feedID":101,)"
           R"("fulltext":false,"enclosures":[],"read":false,"bookmarked":false,"content":)" +
           contentArray + "}";
}

// Takes the elements already joined by commas, without brackets. Nothing is checked, which lets
// callers pass broken JSON on purpose.
std::string changeSetWith(const std::string& articles) { return R"({"pages":1,"articles":[)" + articles + "]}"; }

// A whole page: change token, reads, feeds delta, custom feeds and the given articles.
std::string syncPage(const json& articles, const json& feeds, std::size_t first, std::size_t count) {
    json list = json::array();
    json reads = json::object();
    // Stops at the end of the fixtures, so a page may hold fewer than count articles, or none.
    for (std::size_t k = first; k < first + count && k < articles.size(); ++k) {
        list.push_back(articles[k]);
        // Object keys must be text, so dump turns the id 12 into "12". Articles at even positions
        // are marked read, the others unread.
        reads[articles[k]["id"].dump()] = k % 2 == 0;
    }
    const json page = {
        {"changeToken", "token-" + std::to_string(first)},
        {"changeTokenID", "id-" + std::to_string(first)},
        {"customFeeds", json::array({{{"id", 7}, {"userID", 1}, {"feedID", 101}, {"title", "Mine"},
                                      {"order", 2}, {"created", "2026-10-22T08:00:00Z"}}})},
        {"articles", list},
        {"reads", reads},
        {"feeds", {{"new", json::array({feeds[first % feeds.size()]})},
                   {"deleted", json::array({3})},
                   {"moved", json::array({{{"feedID", 101}, {"folderID", 12}}})}}},
        {"pages", 3},
    };
    // The json type keeps object keys sorted, so the text starts with "articles" and ends with
    // "reads", whatever the order above.
    return page.dump();
}

// The id is text rather than a number so that values no integer type holds can be written. A
// non-empty `more` must start with a comma; its keys follow the fixed ones, so naming "title" or
// "id" there makes a duplicate key.
std::string plainArticle(const std::string& id, const std::string& more = "") {
    return R"({"id":)" + id + R"(,"title":"T","url":"https://example.org/a","author":"","guid":"g","feedID":1,)"
           R"("enclosures":[],"fulltext":false,"read":false,"bookmarked":false)" + more + "}";
}

void writeSyncPageSeeds(const json& articles, const json& feeds) {
    const std::string t = "sync_page_fuzz";
    const std::string full = syncPage(articles, feeds, 0, 40);
    write(t, "page-40.json", full);
    // Takes articles 40 to 42, just after those of the full page. Its last two characters close
    // "reads" and the page, so the longest cut below loses only those braces.
    const std::string small = syncPage(articles, feeds, 40, 3);
    write(t, "page-3.json", small);
    // Cut short inside a text, an escape, a number and between articles.
    for (const std::size_t cut : {small.size() / 5, small.size() / 2, small.size() - 2})
        write(t, "cut-" + std::to_string(cut) + ".json", small.substr(0, cut));
    // The second half of the surrogate pair has two hex digits instead of four and runs straight
    // into the closing brace; the text is never closed.
    write(t, "cut-escape.json", changeSetWith(plainArticle("1", R"(,"summary":"\uD83D\uDE)")));
    // Ends after the exponent sign, before any exponent digit.
    write(t, "cut-number.json", R"({"pages":1,"articles":[{"id":12e)");
    // In order: a lead byte with a wrong continuation, a four-byte sequence cut to three, a byte
    // UTF-8 never uses, an encoded surrogate, and two surrogate escapes kept apart by a space. The
    // second article ends its title inside a three-byte sequence.
    write(t, "invalid-utf8.json",
          changeSetWith(plainArticle("1", ",\"summary\":\"\xC3\x28 \xF0\x9F\x98 \xFF \xED\xA0\x80 \\uD800 \\uDC00\"") + "," +
                        plainArticle("2", ",\"title\":\"\xE2\x82\"")));
    // The raw literal leaves the escapes for the JSON reader to decode. The surrogate pair and the
    // literal emoji are the same character, once escaped and once as UTF-8.
    write(t, "escapes.json",
          changeSetWith(plainArticle("1", R"(,"summary":"\u0000 \uD83D\uDE00 \"\\\/\b\f\n\r\t é 😀")")));
    // Keys repeat at three levels: in an article, in the page and in "reads". A reader that
    // handles keys as they arrive meets "articles" twice, with different lists.
    write(t, "repeated-keys.json",
          R"({"pages":1,"articles":[)" + plainArticle("1", R"(,"title":"second","id":5)") +
              R"(],"pages":2,"articles":[)" + plainArticle("2") + R"(],"reads":{"1":true,"1":false}})");
    // The list is read first and then replaced by null under the same key.
    write(t, "replaced-list.json", R"({"articles":[)" + plainArticle("1") + R"(],"articles":null,"pages":1})");
    // Ids on both sides of the integer limits: the largest signed and unsigned 64-bit values, one
    // past the unsigned one, the smallest signed value and one below it. Then the doubles: 1e309
    // is too large, 4.9e-324 is about the smallest above zero, and 1e-400 rounds to zero.
    write(t, "numbers.json",
          changeSetWith(plainArticle("9223372036854775807") + "," + plainArticle("18446744073709551615") + "," +
                        plainArticle("18446744073709551616") + "," + plainArticle("-9223372036854775808") + "," +
                        plainArticle("-9223372036854775809") + "," + plainArticle("-0") + "," +
                        plainArticle("1.7976931348623157e308") + "," + plainArticle("1e309") + "," +
                        plainArticle("4.9e-324") + "," + plainArticle("1e-400") + "," +
                        plainArticle("2", R"(,"feedID":1e30,"created":1e308)") + "," +
                        plainArticle("3", R"(,"enclosures":[{"url":"https://example.org/e","type":"audio/mpeg","length":1e308}])")));
    // The page count is 2^64, one more than an unsigned 64-bit integer holds.
    write(t, "pages-edge.json", R"({"pages":18446744073709551616,"articles":[]})");
    // Elements of the wrong type and an empty object come before one complete article.
    write(t, "odd-elements.json", changeSetWith(R"(1,"x",null,[],{},)" + plainArticle("3")));
    write(t, "byte-order-mark.json", "\xEF\xBB\xBF \n\t" + changeSetWith(plainArticle("1")) + "\r\n");
    // Each depth is placed in three spots: an article's content, the value of an unknown key, and
    // an element of the article list that is not an object.
    for (const int depth : {100, 5000}) {
        const std::string d = std::to_string(depth);
        write(t, "deep-content-" + d + ".json", changeSetWith(articleWithContent("[" + nestedContentNodes(depth) + "]")));
        write(t, "deep-unknown-key-" + d + ".json", R"({"pages":1,"x":)" + deepArrays(depth) + "}");
        write(t, "deep-element-" + d + ".json", changeSetWith(deepArrays(depth)));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mornex_fuzzseeds <fixtures folder> <output folder>\n";
        return 2;
    }
    const fs::path fixtures = argv[1];
    gOut = argv[2];
    const json articles = load(fixtures / "articles.json");
    const json feeds = load(fixtures / "feeds.json");

    // Each round uses two neighbouring articles: k = 0 takes 0 and 1, k = 5 takes 10 and 11.
    // Testing 2k + 1 ensures that both exist, so short fixtures just give fewer seeds.
    for (std::size_t k = 0; k < 6 && 2 * k + 1 < articles.size(); ++k) {
        json changeSet = {
            {"changeToken", "token-" + std::to_string(k)},
            {"changeTokenID", "id-" + std::to_string(k)},
            {"customFeeds", json::array({{{"id", 7}, {"userID", 1}, {"feedID", 101}, {"title", "Mine"},
                                          {"order", 2}, {"created", "2026-10-22T08:00:00Z"}}})},
            {"articles", json::array({articles[2 * k], articles[2 * k + 1]})},
            {"reads", {{articles[2 * k]["id"].dump(), true}, {articles[2 * k + 1]["id"].dump(), false}}},
            {"feeds", {{"new", json::array({feeds[k % feeds.size()]})},
                       {"deleted", json::array({3})},
                       {"moved", json::array({{{"feedID", 101}, {"folderID", 12}}})}}},
            {"pages", 2},
        };
        write("records_fuzz", "changeset-" + std::to_string(k) + ".json", changeSet.dump());
        write("records_fuzz", "article-" + std::to_string(k) + ".json", articles[2 * k].dump());
        write("records_fuzz", "feed-" + std::to_string(k) + ".json", feeds[k % feeds.size()].dump());
        // The fixtures are const, and a const lookup does not add a missing key, so each article
        // used here must have "content".
        write("content_tree_fuzz", "content-" + std::to_string(k) + ".json", articles[2 * k]["content"].dump());
        write("record_makers_fuzz", "article-" + std::to_string(k) + ".json", articles[2 * k].dump());
    }
    write("records_fuzz", "pages-only.json", R"({"pages":1})");
    // 1e400 is beyond the largest double, about 1.8e308.
    write("records_fuzz", "overflow.json", R"({"pages":1e400})");
    write("records_fuzz", "overflow-article.json",
          changeSetWith(R"({"id":-1e400,"title":"t","url":"u","author":"a","guid":"g","feedID":1e400,)"
                        R"("fulltext":false,"enclosures":[],"read":false,"bookmarked":false})"));
    // A feeds delta on its own, without the change set around it.
    write("records_fuzz", "feeds-set.json", R"({"new":[],"deleted":[1,2],"moved":[{"feedID":1,"folderID":2}]})");
    write("content_tree_fuzz", "overflow.json", R"([{"node":"heading","level":1e400}])");

    for (const int depth : {100, 5000}) {
        const std::string d = std::to_string(depth);
        const std::string nodes = "[" + nestedContentNodes(depth) + "]";
        write("records_fuzz", "deep-content-" + d + ".json", changeSetWith(articleWithContent(nodes)));
        write("records_fuzz", "deep-unknown-key-" + d + ".json", R"({"pages":1,"x":)" + deepArrays(depth) + "}");
        write("content_tree_fuzz", "deep-" + d + ".json", nodes);
        write("record_makers_fuzz", "deep-" + d + ".json", articleWithContent(nodes));
    }
    writeSyncPageSeeds(articles, feeds);

    // Ten times the deepest nesting above; the final `true` sends these files to the deep folder.
    const std::string deepest = "[" + nestedContentNodes(50000) + "]";
    write("records_fuzz", "deep-content-50000.json", changeSetWith(articleWithContent(deepest)), true);
    write("records_fuzz", "deep-arrays-50000.json", R"({"pages":1,"x":)" + deepArrays(50000) + "}", true);
    write("content_tree_fuzz", "deep-50000.json", deepest, true);
    write("record_makers_fuzz", "deep-50000.json", articleWithContent(deepest), true);
    write("sync_page_fuzz", "deep-content-50000.json", changeSetWith(articleWithContent(deepest)), true);
    return 0;
}
