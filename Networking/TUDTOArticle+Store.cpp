/*
 * Converts articles decoded from the service into the input values the article store takes. One
 * conversion checks the id, moves the texts over and cuts the long ones, while two functions that
 * call each other walk the content tree down to a fixed depth. The list form and the
 * single-element reader both build on that conversion, and the reader encodes the content as its
 * last step.
 */
#include "Networking/TUDTOArticle+Store.h"

#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/JSONReading.h"

#include <nlohmann/json.hpp>

namespace mornex {

namespace {

std::optional<std::vector<Plinth::ContentNodeInput>> nodes(std::optional<std::vector<TUDTOArticleContent>>&& list,
                                                          int depth);

Plinth::ContentNodeInput node(TUDTOArticleContent&& n, int depth) {
    Plinth::ContentNodeInput out;
    out.node = std::move(n.node);
    out.alt = std::move(n.alt);
    out.attributes = std::move(n.attributes);
    out.content = std::move(n.content);
    out.identifier = std::move(n.identifier);
    // The level is capped as an unsigned number before the cast to a signed one:
    // 9223372036854775808 becomes INT64_MAX instead of a negative level.
    if (n.level) out.level = static_cast<std::int64_t>(std::min<std::uint64_t>(*n.level, INT64_MAX));
    out.srcSet = std::move(n.srcSet);
    out.url = std::move(n.url);
    out.videoID = std::move(n.videoID);
    out.images = nodes(std::move(n.images), depth + 1);
    out.items = nodes(std::move(n.items), depth + 1);
    if (n.ranges) {
        out.ranges.emplace();
        out.ranges->reserve(n.ranges->size());
        for (auto& r : *n.ranges) {
            Plinth::ContentNodeInput::Range range;
            range.element = std::move(r.element);
            if (r.level) range.level = static_cast<std::int64_t>(std::min<std::uint64_t>(*r.level, INT64_MAX));
            range.range = std::move(r.range);
            range.url = std::move(r.url);
            out.ranges->push_back(std::move(range));
        }
    }
    out.size = std::move(n.size);
    return out;
}

// The store cuts deeper levels anyway; stopping here keeps the conversion from recursing on
// outside input without a bound.
std::optional<std::vector<Plinth::ContentNodeInput>> nodes(std::optional<std::vector<TUDTOArticleContent>>&& list,
                                                          int depth) {
    // The top list comes in at depth 1 and node adds one for each step down, so a list at
    // kMaxContentDepth is still converted while the lists below it come back as nullopt, just like
    // absent ones.
    if (!list || depth > Plinth::kMaxContentDepth) return std::nullopt;
    std::vector<Plinth::ContentNodeInput> out;
    out.reserve(list->size());
    for (auto& n : *list) out.push_back(node(std::move(n), depth));
    return out;
}

} // namespace

Plinth::ArticleInput storeInput(TUDTOArticle&& a) {
    // Checked before anything is moved out, so a refused article keeps its texts.
    if (!Plinth::isArticleID(a.id))
        throw makeError("The article id " + std::to_string(a.id) + " names no article.", kDecodingCorrupt);
    Plinth::ArticleInput in;
    in.identifier = std::to_string(a.id);
    in.feedID = a.feedID;
    in.title = std::move(a.title);
    Plinth::cutText(in.title, Plinth::kMaxTitleCharacters);
    in.url = Plinth::jsonread::validURL(a.url);
    in.author = std::move(a.author);
    Plinth::cutText(in.author, Plinth::kMaxAuthorCharacters);
    in.coverImage = Plinth::jsonread::validURL(a.coverImage);
    in.guid = std::move(a.guid);
    in.summary = std::move(a.summary);
    Plinth::cutText(in.summary, Plinth::kMaxSummaryCharacters);
    // The creation time is only the fallback for an article without a modification time.
    in.timestamp = a.modified ? a.modified : a.created;
    in.content = nodes(std::move(a.content), 1);
    in.enclosures.reserve(a.enclosures.size());
    for (auto& e : a.enclosures)
        in.enclosures.push_back({Plinth::jsonread::validURL(e.url), std::move(e.type), static_cast<double>(e.length)});
    in.read = a.read;
    in.bookmarked = a.bookmarked;
    return in;
}

// Converts a temporary copy through the rvalue form, which leaves the caller's article whole.
Plinth::ArticleInput storeInput(const TUDTOArticle& a) { return storeInput(TUDTOArticle(a)); }

std::vector<Plinth::ArticleInput> storeInputs(const std::vector<TUDTOArticle>& articles) {
    std::vector<Plinth::ArticleInput> out;
    out.reserve(articles.size());
    // Tested here first because storeInput would throw and lose the whole list over one bad id.
    // The result can be shorter than the input, so positions in the two need not match.
    for (const auto& a : articles)
        if (Plinth::isArticleID(a.id)) out.push_back(storeInput(a));
    return out;
}

Plinth::ArticleInput readStoreInput(nlohmann::json& element, coding::Reader& reader) {
    Plinth::ArticleInput in = storeInput(coding::decodeValue<TUDTOArticle>(element, reader));
    // Has to follow the conversion, which fills in the content to be encoded.
    Plinth::encodeContent(in);
    return in;
}

} // namespace mornex
