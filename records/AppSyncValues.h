#pragma once

// The client's own counterparts of a change-set page and its feeds delta: the same shape
// as the wire records, holding data-model objects instead of wire records.

#include "records/Hashing.h"
#include "records/ResponseRecords.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Plinth {
class TUFeed;
class Article;
} // namespace Plinth

namespace mornex {

struct FeedsSet {
    struct MovedFeed {
        std::int64_t feedID = 0;
        std::int64_t folderID = 0;

        bool operator==(const MovedFeed&) const = default;
        std::size_t hashValue() const { return Hasher().add(feedID).add(folderID).value(); }
    };

    std::vector<std::shared_ptr<Plinth::TUFeed>> new_; // "new"
    std::vector<std::int64_t> deleted;
    std::vector<MovedFeed> moved;

    bool operator==(const FeedsSet&) const = default;
    std::size_t hashValue() const { return Hasher().add(new_).add(deleted).add(moved).value(); }
};

struct ChangeSet {
    std::optional<std::string> changeToken;
    std::optional<std::string> changeTokenID;
    std::optional<std::vector<SyncChange>> customFeeds;
    std::optional<std::vector<std::shared_ptr<Plinth::Article>>> articles;
    std::optional<std::map<std::string, bool>> reads;
    std::uint64_t pages = 0;

    // Its coding keys; "feeds" has no field here (the delta travels only on the wire).
    static constexpr std::array<std::string_view, 7> codingKeys = {
        "changeToken", "changeTokenID", "customFeeds", "articles", "reads", "pages", "feeds"};

    bool operator==(const ChangeSet&) const = default;
    std::size_t hashValue() const {
        return Hasher().add(changeToken).add(changeTokenID).add(customFeeds).add(articles).add(reads).add(pages).value();
    }
};

} // namespace mornex

template <> struct std::hash<mornex::FeedsSet::MovedFeed> { std::size_t operator()(const mornex::FeedsSet::MovedFeed& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::FeedsSet> { std::size_t operator()(const mornex::FeedsSet& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::ChangeSet> { std::size_t operator()(const mornex::ChangeSet& v) const { return v.hashValue(); } };
