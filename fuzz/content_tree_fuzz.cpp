// Content trees (a list of content nodes, as an article's body) from arbitrary bytes:
// decoding either gives the nodes or throws MornexError, nesting stays within the limit,
// and decode → encode → decode → encode gives the same JSON twice.

#include "fuzz/FuzzSupport.h"
#include "records/TUDTOArticle.h"
#include "tests/support/ContentTrees.h"

#include <vector>

namespace {

using namespace mornex;
using Nodes = std::vector<TUDTOArticleContent>;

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
    if (const auto levels = test::contentLevels(nodes); levels > coding::kMaxContentNesting)
        fuzz::mismatch("nesting", std::to_string(levels), std::to_string(coding::kMaxContentNesting));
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
