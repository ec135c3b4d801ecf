#include "Networking/TUDTOArticle+Store.h"

#include "platform/Plinth/model/JSONReading.h"

namespace mornex {

namespace {

std::optional<std::vector<Plinth::ContentNodeInput>> nodes(const std::optional<std::vector<TUDTOArticleContent>>& list,
                                                          int depth);

Plinth::ContentNodeInput node(const TUDTOArticleContent& n, int depth) {
    Plinth::ContentNodeInput out;
    out.node = n.node;
    out.alt = n.alt;
    out.attributes = n.attributes;
    out.content = n.content;
    out.identifier = n.identifier;
    if (n.level) out.level = static_cast<std::int64_t>(std::min<std::uint64_t>(*n.level, INT64_MAX));
    out.srcSet = n.srcSet;
    out.url = n.url;
    out.videoID = n.videoID;
    out.images = nodes(n.images, depth + 1);
    out.items = nodes(n.items, depth + 1);
    if (n.ranges) {
        out.ranges.emplace();
        for (const auto& r : *n.ranges) {
            Plinth::ContentNodeInput::Range range;
            range.element = r.element;
            if (r.level) range.level = static_cast<std::int64_t>(std::min<std::uint64_t>(*r.level, INT64_MAX));
            range.range = r.range;
            range.url = r.url;
            out.ranges->push_back(std::move(range));
        }
    }
    out.size = n.size;
    return out;
}

// The store cuts deeper levels anyway; stopping here keeps the conversion from recursing on
// outside input without a bound.
std::optional<std::vector<Plinth::ContentNodeInput>> nodes(const std::optional<std::vector<TUDTOArticleContent>>& list,
                                                          int depth) {
    if (!list || depth > Plinth::kMaxContentDepth) return std::nullopt;
    std::vector<Plinth::ContentNodeInput> out;
    out.reserve(list->size());
    for (const auto& n : *list) out.push_back(node(n, depth));
    return out;
}

} // namespace

Plinth::ArticleInput storeInput(const TUDTOArticle& a) {
    Plinth::ArticleInput in;
    in.identifier = std::to_string(a.id);
    in.feedID = a.feedID;
    in.title = a.title;
    in.url = Plinth::jsonread::validURL(a.url);
    in.author = a.author;
    in.coverImage = Plinth::jsonread::validURL(a.coverImage);
    in.guid = a.guid;
    in.summary = a.summary;
    in.timestamp = a.modified ? a.modified : a.created;
    in.content = nodes(a.content, 1);
    for (const auto& e : a.enclosures)
        in.enclosures.push_back({Plinth::jsonread::validURL(e.url), e.type, static_cast<double>(e.length)});
    in.read = a.read;
    in.bookmarked = a.bookmarked;
    return in;
}

std::vector<Plinth::ArticleInput> storeInputs(const std::vector<TUDTOArticle>& articles) {
    std::vector<Plinth::ArticleInput> out;
    out.reserve(articles.size());
    for (const auto& a : articles) out.push_back(storeInput(a));
    return out;
}

} // namespace mornex
