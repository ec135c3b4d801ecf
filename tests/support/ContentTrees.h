#pragma once

// Content trees of any depth, for tests and fuzz seeds, without recursion.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mornex::test {

// JSON text of `levels` content nodes, each the only child of the one above, through
// "items" and "images" in turn. Built as text: a JSON writer would recurse.
inline std::string nestedContentNodes(int levels) {
    std::string out;
    for (int i = 1; i < levels; ++i)
        out += i % 2 ? R"({"node":"list","items":[)" : R"({"node":"gallery","images":[)";
    out += R"({"node":"paragraph","content":"bottom"})";
    for (int i = 1; i < levels; ++i)
        out += "]}";
    return out;
}

// Levels of nodes in a decoded tree (nodes with optional `images` and `items` lists).
template <class Node>
std::size_t contentLevels(const std::vector<Node>& nodes) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Node*, std::size_t>> stack;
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

} // namespace mornex::test
