#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mornex {

// A URL split into its parts, taken from the text as written: the host keeps its case,
// the path and the query items are percent-decoded ("+" stays "+").
struct URLComponents {
    using QueryItem = std::pair<std::string, std::optional<std::string>>;

    std::optional<std::string> scheme;
    std::optional<std::string> host;  // present only after "//"
    std::string path;
    std::optional<std::vector<QueryItem>> queryItems;

    // Nothing when the text is not a URL (no scheme, characters a URL cannot hold, bad
    // percent escapes).
    static std::optional<URLComponents> parse(const std::string& text);
};

std::string percentDecode(const std::string& text);

} // namespace mornex
