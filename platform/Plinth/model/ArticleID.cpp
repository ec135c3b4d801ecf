#include "platform/Plinth/model/ArticleID.h"

#include <charconv>

namespace Plinth {

std::optional<std::int64_t> articleID(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || !isArticleID(id)) return std::nullopt;
    return id;
}

} // namespace Plinth
