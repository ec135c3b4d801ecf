#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// Files the user picks to import (a subscription list, feed settings) are read whole; real
// ones are far smaller than this, so anything larger is refused before it is read.
constexpr std::uintmax_t kMaximumImportFileBytes = 10 * 1024 * 1024;

// The plan the sync service makes of an uploaded OPML file: the feeds to add (with their
// folder's title) and the folders to create.
struct OPMLImport {
    struct Feed {
        std::string url;
        std::optional<std::string> title;
        std::optional<std::string> folder;
        bool operator==(const Feed&) const = default;
    };
    struct Folder {
        std::string title;
        bool operator==(const Folder&) const = default;
    };
    std::vector<Feed> feeds;
    std::vector<Folder> folders;

    // Throws the bad-reply error unless `json` holds both lists of the right shape.
    static OPMLImport fromJSON(const nlohmann::json& json);
    // Counts only: a plan can list hundreds of thousands of feeds, too many for one log line.
    std::string summary() const;
    bool operator==(const OPMLImport&) const = default;
};

} // namespace mornex
