/*
 * Flattens an article's content tree into the list of blocks the reader shows. The constructor
 * sends each top-level node through expand(), which asks blockKind() what a node is and either
 * records it, opens it into its children or drops it. Recorded nodes and their kinds go into two
 * lists that grow together, and pictures also into a third. Apart from that, matchContent() finds
 * the node that a reference inside the article points to.
 */
#include "platform/MornexArticleReader/ArticleDataSource.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/FeedMO.h"

namespace MornexArticleReader {

using Plinth::ArticleContent;
using Plinth::ContentType;

// No value means the node is not a block itself, and expand() decides whether to open or drop it.
// Inline types such as strong or a count as paragraphs because here they stand as blocks of their
// own, and unknown types do too, so their text still shows.
std::optional<BlockKind> blockKind(const ArticleContent& node) {
    switch (node.typed()) {
    case ContentType::paragraph: case ContentType::p: case ContentType::cite: case ContentType::span:
    case ContentType::anchor: case ContentType::a: case ContentType::strong: case ContentType::b:
    case ContentType::bold: case ContentType::em: case ContentType::i: case ContentType::italics:
    case ContentType::sup: case ContentType::sub: case ContentType::small: case ContentType::u:
    case ContentType::strike: case ContentType::dt: case ContentType::dd: case ContentType::unknown:
        return BlockKind::paragraph;
    case ContentType::heading: case ContentType::header: case ContentType::h1: case ContentType::h2:
    case ContentType::h3: case ContentType::h4: case ContentType::h5: case ContentType::h6:
        return BlockKind::heading;
    case ContentType::list: case ContentType::orderedlist: case ContentType::ul: case ContentType::ol:
    case ContentType::dl:
        return BlockKind::list;
    case ContentType::blockquote: case ContentType::tweet: case ContentType::aside:
        return BlockKind::quote;
    case ContentType::pre: case ContentType::code:
        return BlockKind::code;
    case ContentType::image: case ContentType::img: case ContentType::picture:
        return BlockKind::image;
    case ContentType::gallery:
        return BlockKind::gallery;
    case ContentType::youtube: case ContentType::video: case ContentType::lvideo: case ContentType::audio:
        return BlockKind::video;
    case ContentType::hr:
        return BlockKind::rule;
    case ContentType::table:
        return BlockKind::table;
    case ContentType::container: case ContentType::div: case ContentType::figure: case ContentType::li:
    case ContentType::thead: case ContentType::th: case ContentType::tbody: case ContentType::tr:
    case ContentType::td: case ContentType::linebreak: case ContentType::br: case ContentType::script:
        return std::nullopt;
    }
    // Reached for a value outside the cases above; the switch has no default.
    return std::nullopt;
}

ArticleDataSource::ArticleDataSource(std::shared_ptr<Plinth::Article> article, std::shared_ptr<Plinth::FeedMO> feed)
    : article_(std::move(article)), feed_(std::move(feed)) {
    // The parameter has been moved from, so the member is tested. Without an article the lists
    // stay empty.
    if (!article_) return;
    for (const auto& node : article_->content()) expand(node, 0);
}

// Works depth first, so blocks come out in reading order. A node deeper than the limit is left out
// together with its children, which bounds the recursion.
void ArticleDataSource::expand(const std::shared_ptr<ArticleContent>& node, int depth) {
    if (!node || depth > Plinth::kMaxContentDepth) return;
    auto kind = blockKind(*node);
    ContentType type = node->typed();
    if (!kind) {
        if (type == ContentType::script || type == ContentType::linebreak || type == ContentType::br) return;
        // A figure is its picture (and caption); other wrappers are their children.
        if (type == ContentType::figure && node->url()) {
            // With an address the figure goes on below as an image block; without one it is opened
            // like other wrappers.
            kind = BlockKind::image;
        } else {
            for (const auto& image : node->images()) expand(image, depth + 1);
            for (const auto& child : node->items()) expand(child, depth + 1);
            // Text of its own in a wrapper reads as a paragraph.
            if (node->items().empty() && node->images().empty() && node->content() && !node->content()->empty()) {
                expandedContent.push_back(node);
                kinds.push_back(BlockKind::paragraph);
            }
            return;
        }
    }
    // A paragraph with text of its own stays one block, even when it has children.
    if (*kind == BlockKind::paragraph && !node->items().empty() && (!node->content() || node->content()->empty())) {
        // A paragraph made only of children (spans, images): show each.
        for (const auto& image : node->images()) expand(image, depth + 1);
        for (const auto& child : node->items()) expand(child, depth + 1);
        return;
    }
    // Must come before the lists grow, so that a picture without an address takes no place in
    // them.
    if (*kind == BlockKind::image && !node->url()) return;
    // Both lists grow by one together: kinds[i] belongs to expandedContent[i].
    expandedContent.push_back(node);
    kinds.push_back(*kind);
    // Gallery pictures join the single ones here. One image followed by a gallery of three, one of
    // them without an address, gives two blocks but three entries in images.
    if (*kind == BlockKind::image) images.push_back(node);
    if (*kind == BlockKind::gallery)
        for (const auto& image : node->images())
            if (image->url()) images.push_back(image);
}

namespace {
// The node's identifier is compared first, then its id and name attributes; the match is exact,
// including case.
bool carries(const ArticleContent& node, const std::string& ref) {
    if (node.identifier() && *node.identifier() == ref) return true;
    auto attributes = node.attributes();
    for (const char* key : {"id", "name"}) {
        auto it = attributes.find(key);
        if (it != attributes.end() && it->second == ref) return true;
    }
    return false;
}
} // namespace

// Returns the first match in document order, or null. matched is set when a descendant matches; if
// the node itself carries the reference, or nothing does, it is left as it was.
std::shared_ptr<ArticleContent> matchContent(const std::shared_ptr<ArticleContent>& node, const std::string& reference,
                                             std::shared_ptr<ArticleContent>& matched) {
    if (!node) return nullptr;
    // One leading # is dropped: "#note3" looks for "note3". A lone # leaves nothing to look for
    // and finds nothing, so it cannot match an empty id.
    std::string ref = !reference.empty() && reference[0] == '#' ? reference.substr(1) : reference;
    if (ref.empty()) return nullptr;
    if (carries(*node, ref)) return node;
    // Depth first without recursion: content trees may be deep.
    std::vector<std::pair<std::shared_ptr<ArticleContent>, int>> stack;
    auto push = [&](const ArticleContent& parent, int depth) {
        auto items = parent.items();
        // Pushed in reverse so that the first child is popped first, which keeps the search in
        // document order.
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.emplace_back(*it, depth);
    };
    push(*node, 1);
    while (!stack.empty()) {
        // Copies the entry, because pop_back() destroys the one on the stack.
        auto [current, depth] = stack.back();
        stack.pop_back();
        if (carries(*current, ref)) {
            matched = current;
            return current;
        }
        // Direct children have depth 1. Nodes at the limit are still compared, but their children
        // are not searched.
        if (depth < Plinth::kMaxContentDepth) push(*current, depth + 1);
    }
    return nullptr;
}

} // namespace MornexArticleReader
