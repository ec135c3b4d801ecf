#pragma once

#include "platform/Plinth/value/Value.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

// The store's own input values for taking in articles as the sync service delivers them.
// Layers above convert their wire records into these; the store never parses JSON for them.

// One node of an article's structured content, with its children.
struct ContentNodeInput {
    struct Range {
        std::string element;
        std::optional<std::int64_t> level;
        std::string range;
        std::optional<std::string> url;
    };

    std::string node;  // the node's kind: "paragraph", "h2", "image", ...
    std::optional<std::string> alt;
    std::optional<std::map<std::string, std::string>> attributes;
    std::optional<std::string> content;
    std::optional<std::string> identifier;
    std::optional<std::int64_t> level;
    std::optional<std::map<std::string, std::string>> srcSet;
    std::optional<std::string> url;
    std::optional<std::string> videoID;
    std::optional<std::vector<ContentNodeInput>> images;
    std::optional<std::vector<ContentNodeInput>> items;
    std::optional<std::vector<Range>> ranges;
    std::optional<std::string> size;
};

// Content trees deeper than this many levels of nodes are cut: deeper nodes are dropped (and
// logged), the rest of the article is kept. Every maker and converter of outside content
// honours it, so nothing recurses deeper.
inline constexpr int kMaxContentDepth = 64;

// The longest title, author and summary an article keeps, in characters. No view shows
// more, and laying out a megabyte of title stalls the window: longer texts are cut where
// articles come in, and rows cut what an older store still holds before laying it out.
inline constexpr std::size_t kMaxTitleCharacters = 2000;
inline constexpr std::size_t kMaxAuthorCharacters = 500;
inline constexpr std::size_t kMaxSummaryCharacters = 4000;

// Cuts UTF-8 `text` to at most `maxCharacters` code points (never inside one), the last
// of them "\u2026" when anything was cut.
inline void cutText(std::string& text, std::size_t maxCharacters) {
    if (text.size() <= maxCharacters || maxCharacters == 0) return;  // a character takes a byte or more
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++characters == maxCharacters) {
            // Room for the ellipsis: this character and the rest go when there is more.
            std::size_t end = i + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            if (end == text.size()) return;
            text.resize(i);
            text += "\u2026";
            return;
        }
    }
}
inline void cutText(std::optional<std::string>& text, std::size_t maxCharacters) {
    if (text) cutText(*text, maxCharacters);
}

struct EnclosureInput {
    std::optional<std::string> url;
    std::optional<std::string> type;
    double length = 0;
};

// One article. `url` and `coverImage` are already checked addresses (absent when invalid).
struct ArticleInput {
    std::string identifier;
    std::int64_t feedID = 0;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> author;
    std::optional<std::string> coverImage;
    std::optional<std::string> guid;
    std::optional<std::string> summary;
    std::optional<Date> timestamp;
    // Top-level nodes; absent or empty stores no content.
    std::optional<std::vector<ContentNodeInput>> content;
    // The content already encoded by encodeContent (off the store's thread); when present it
    // is stored as is and `content` is not read.
    std::optional<std::string> encodedContent;
    int encodedContentDropped = 0;
    std::vector<EnclosureInput> enclosures;
    bool read = false;
    bool bookmarked = false;
};

} // namespace Plinth
