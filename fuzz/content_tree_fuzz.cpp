// Content trees (a list of content nodes, as an article's body) from arbitrary bytes:
// decoding either gives the nodes or throws MornexError, nesting stays within the limit,
// and decode → encode → decode → encode gives the same JSON twice.

#include "fuzz/FuzzSupport.h"
#include "records/TUDTOArticle.h"

#include <cstdlib>
#include <vector>

namespace {

using namespace mornex;
using Nodes = std::vector<TUDTOArticleContent>;

std::size_t depth(const Nodes& nodes) {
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

Nodes decodeNodes(const nlohmann::json& j) {
    coding::Reader reader(DateStrategy::iso8601, "content");
    return coding::decodeValue<Nodes>(j, reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    Nodes nodes;
    try {
        nodes = decodeNodes(coding::parseBytes(fuzz::text(data, size), "content"));
    } catch (const MornexError&) {
        return 0;
    }
    if (depth(nodes) > coding::kMaxContentNesting)
        fuzz::mismatch("nesting", std::to_string(depth(nodes)), std::to_string(coding::kMaxContentNesting));
    const std::string first = coding::encodeValue(nodes, DateStrategy::iso8601).dump();
    std::string second;
    try {
        second = coding::encodeValue(decodeNodes(nlohmann::json::parse(first)), DateStrategy::iso8601).dump();
    } catch (const MornexError& e) {
        fuzz::mismatch("content", first, std::string("decoding its own encoding failed: ") + e.what());
    }
    if (first != second)
        fuzz::mismatch("content", first, second);
    return 0;
}
