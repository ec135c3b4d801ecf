#pragma once

// Articles as the sync benchmarks put them on the local sync service: a title, links, a date
// and a content tree of five nodes with a range, an image, a heading and a list.

#include <nlohmann/json.hpp>

#include <string>

namespace mornex_bench {

inline nlohmann::json syncContentTree(int id) {
    using nlohmann::json;
    return json::array({
        {{"node", "paragraph"}, {"content", "The opening paragraph of article " + std::to_string(id) + ", long enough to be a paragraph."},
         {"ranges", json::array({{{"element", "a"}, {"range", "4,7"}, {"url", "https://example.org/x"}}})}},
        {{"node", "image"}, {"url", "https://example.org/i/" + std::to_string(id) + ".jpg"}, {"size", "800x600"}},
        {{"node", "heading"}, {"level", 2}, {"content", "A heading"}},
        {{"node", "list"}, {"items", json::array({{{"node", "listItem"}, {"content", "one"}}, {{"node", "listItem"}, {"content", "two"}}})}},
        {{"node", "paragraph"}, {"content", "A closing paragraph with a few more words in it."}},
    });
}

// The article with id `id`, the `k`th of its batch, spread over `feeds` feeds.
inline nlohmann::json syncArticle(int id, int k, int feeds) {
    return {{"id", id}, {"feedID", k % feeds + 1}, {"title", "Synced article " + std::to_string(id)},
            {"url", "https://example.org/a/" + std::to_string(id)}, {"author", "A. Writer"},
            {"created", "2026-12-01T08:00:00Z"}, {"read", k % 3 == 0}, {"content", syncContentTree(id)}};
}

} // namespace mornex_bench
