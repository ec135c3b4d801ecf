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

fs::path gOut;

void write(const std::string& target, const std::string& name, const std::string& text, bool deep = false) {
    const fs::path dir = deep ? gOut / "deep" / target : gOut / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
}

json load(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

std::string deepArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string articleWithContent(const std::string& contentArray) {
    return R"({"id":1,"title":"t","url":"https://example.org/1","author":"a","guid":"g","feedID":101,)"
           R"("fulltext":false,"enclosures":[],"read":false,"bookmarked":false,"content":)" +
           contentArray + "}";
}

std::string changeSetWith(const std::string& articles) { return R"({"pages":1,"articles":[)" + articles + "]}"; }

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
        write("content_tree_fuzz", "content-" + std::to_string(k) + ".json", articles[2 * k]["content"].dump());
        write("record_makers_fuzz", "article-" + std::to_string(k) + ".json", articles[2 * k].dump());
    }
    write("records_fuzz", "pages-only.json", R"({"pages":1})");
    write("records_fuzz", "overflow.json", R"({"pages":1e400})");
    write("records_fuzz", "overflow-article.json",
          changeSetWith(R"({"id":-1e400,"title":"t","url":"u","author":"a","guid":"g","feedID":1e400,)"
                        R"("fulltext":false,"enclosures":[],"read":false,"bookmarked":false})"));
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
    const std::string deepest = "[" + nestedContentNodes(50000) + "]";
    write("records_fuzz", "deep-content-50000.json", changeSetWith(articleWithContent(deepest)), true);
    write("records_fuzz", "deep-arrays-50000.json", R"({"pages":1,"x":)" + deepArrays(50000) + "}", true);
    write("content_tree_fuzz", "deep-50000.json", deepest, true);
    write("record_makers_fuzz", "deep-50000.json", articleWithContent(deepest), true);
    return 0;
}
