/*
 * Translates content kinds to their raw texts and back through one table indexed by the enum's
 * value.
 */
#include "platform/Plinth/model/ContentType.h"

#include <array>
#include <unordered_map>

namespace Plinth {
namespace {

// Entry k must be the text of the case numbered k: `div` is 2 and kRaw[2] is "div". A new case
// needs its text at the same position and a higher kContentTypeCount.
constexpr std::array<const char*, kContentTypeCount> kRaw = {
    "unknown", "container", "div", "gallery", "image", "img", "figure", "paragraph", "p", "cite",
    "span", "heading", "header", "h1", "h2", "h3", "h4", "h5", "h6", "linebreak", "br",
    "blockquote", "list", "orderedlist", "ul", "ol", "li", "aside", "youtube", "anchor", "a",
    "strong", "b", "bold", "em", "i", "italics", "sup", "sub", "pre", "small", "u", "strike", "dt",
    "dd", "dl", "code", "tweet", "hr", "video", "lvideo", "audio", "picture", "table", "thead",
    "th", "tbody", "tr", "td", "script"};

} // namespace

ContentType contentTypeFromRaw(std::string_view raw) {
    // Built once, on the first call; the keys are views of the literals in kRaw, which last as
    // long as the program.
    static const auto byText = [] {
        std::unordered_map<std::string_view, ContentType> m;
        for (int k = 0; k < kContentTypeCount; ++k) m.emplace(kRaw[k], static_cast<ContentType>(k));
        return m;
    }();
    auto it = byText.find(raw);
    return it == byText.end() ? ContentType::unknown : it->second;
}

const char* rawValue(ContentType type) {
    int k = static_cast<int>(type);
    // A number outside the table reads as "unknown" instead of past its end.
    return k >= 0 && k < kContentTypeCount ? kRaw[k] : kRaw[0];
}

bool isImage(ContentType type) { return type == ContentType::image || type == ContentType::img; }

bool isHeading(ContentType type) {
    switch (type) {
    case ContentType::heading:
    case ContentType::h1: case ContentType::h2: case ContentType::h3:
    case ContentType::h4: case ContentType::h5: case ContentType::h6:
        return true;
    default:
        return false;
    }
}

} // namespace Plinth
