#pragma once

// The sync service numbers its articles from 1 to 2^63 - 1; no other value names one. Every
// place a service article id comes in (pages of articles, read states, bookmarks) or goes out
// (read marks, article requests) goes by this one rule, so an id is either an article
// everywhere or nowhere.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Plinth {

constexpr bool isArticleID(std::int64_t id) { return id > 0; }

// An id written as text: decimal digits (after at most a "+"; no other sign, no spaces),
// naming such an id; "007" and "+7" name 7. None for anything else.
std::optional<std::int64_t> articleID(std::string_view text);

} // namespace Plinth
