#pragma once

#include <string>
#include <string_view>

namespace Plinth {

// Kinds of content nodes, in the order the service numbers them; the raw text of each case
// is what the wire and the store carry.
enum class ContentType : int {
    unknown, container, div, gallery, image, img, figure, paragraph, p, cite, span, heading,
    header, h1, h2, h3, h4, h5, h6, linebreak, br, blockquote, list, orderedlist, ul, ol, li,
    aside, youtube, anchor, a, strong, b, bold, em, i, italics, sup, sub, pre, small, u, strike,
    dt, dd, dl, code, tweet, hr, video, lvideo, audio, picture, table, thead, th, tbody, tr, td,
    script
};

inline constexpr int kContentTypeCount = 60;

// The case whose raw text equals `raw` exactly (case-sensitive); `unknown` otherwise.
ContentType contentTypeFromRaw(std::string_view raw);
const char* rawValue(ContentType type);

bool isImage(ContentType type);   // "image", "img"
bool isHeading(ContentType type); // "heading", "h1" .. "h6"

} // namespace Plinth
