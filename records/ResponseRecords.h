/*
 * Groups the results of requests into comparable, hashable values of two sorts. The bundles share
 * ownership of model objects and never touch JSON, while the wire records add a fields() table
 * that decoding and encoding walk. In both sorts hashValue() feeds the members that the defaulted
 * equality compares into a Hasher, and the std::hash specialisations at the end forward to it. A
 * new member therefore belongs in hashValue(), and in a wire record in fields() too.
 */
#pragma once

// Small result records of the sync-service client: bundles of data-model objects that
// requests hand back, and three JSON records of the wire.

#include "records/Hashing.h"
#include "records/JSONCoding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
// Declarations are enough here, because a shared_ptr can be held, copied and compared while its
// target type is incomplete. Code that reaches into the objects needs their full definitions.
class FeedMO;
class FolderMO;
class TUFeed;
class TUFolder;
class TUArticle;
} // namespace Plinth

namespace mornex {

// Bundles hold the data-model objects themselves (never copies); two bundles are equal
// when they hold the same objects in the same order.

struct StructureResult {
    std::vector<std::shared_ptr<Plinth::TUFolder>> folders;
    // Plain numbers, compared by value, unlike the folders beside them.
    std::vector<std::uint64_t> feeds;

    // Comparing shared_ptr members compares addresses, so two separate folders with identical
    // contents make the results unequal.
    bool operator==(const StructureResult&) const = default;
    // Must not take in anything that equality ignores, or equal results could hash differently and
    // be missed in a hashed container.
    std::size_t hashValue() const { return Hasher().add(folders).add(feeds).value(); }
};

struct GetFeedsResult {
    std::vector<std::shared_ptr<Plinth::FeedMO>> feeds;
    std::vector<std::shared_ptr<Plinth::FolderMO>> folders;

    bool operator==(const GetFeedsResult&) const = default;
    std::size_t hashValue() const { return Hasher().add(feeds).add(folders).value(); }
};

struct AddFeedResult {
    // May be null, as it is in a default-constructed result; two results with a null feed are
    // equal.
    std::shared_ptr<Plinth::TUFeed> feed;

    bool operator==(const AddFeedResult&) const = default;
    std::size_t hashValue() const { return Hasher().add(feed).value(); }
};

struct GetArticlesResult {
    std::vector<std::shared_ptr<Plinth::TUArticle>> articles;

    bool operator==(const GetArticlesResult&) const = default;
    std::size_t hashValue() const { return Hasher().add(articles).value(); }
};

// One item of a mark-read reply.
struct MarkReadItem {
    // Text here, whereas ArticleLeaf holds its id as a 64-bit integer, so matching the two needs a
    // conversion.
    std::string articleID;
    bool status = false;

    static constexpr const char* recordName = "MarkReadItem";
    static constexpr auto fields() {
        return std::make_tuple(coding::field("articleID", &MarkReadItem::articleID),
                               coding::field("status", &MarkReadItem::status));
    }
    static MarkReadItem fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    bool operator==(const MarkReadItem&) const = default;
    std::size_t hashValue() const { return Hasher().add(articleID).add(status).value(); }
};

// The reply of the bookmark request.
struct MarkBookmarkItem {
    bool status = false;

    static constexpr const char* recordName = "MarkBookmarkItem";
    // make_tuple is needed even for a single field, since the coder uses std::apply and
    // std::tuple_size_v on the result.
    static constexpr auto fields() { return std::make_tuple(coding::field("status", &MarkBookmarkItem::status)); }
    static MarkBookmarkItem fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    bool operator==(const MarkBookmarkItem&) const = default;
    std::size_t hashValue() const { return Hasher().add(status).value(); }
};

// One change of a user's feed customisation.
struct SyncChange {
    std::int64_t feedID = 0;
    std::optional<std::string> title;
    // Absent and 0 are different values: they compare unequal, and only 0 is written out.
    // SyncChange(7, std::nullopt) encodes as {"feedID":7,"order":0}, while a default-constructed
    // change with feedID set to 7 encodes as {"feedID":7}.
    std::optional<std::uint64_t> order;

    SyncChange() = default;
    // The parameters hide the members of the same name, so std::move(title) moves from the
    // argument, not from the member being initialised.
    SyncChange(std::int64_t feedID, std::optional<std::string> title, std::optional<std::uint64_t> order)
        : feedID(feedID), title(std::move(title)), order(order) {}
    // `order` becomes 0 (present), not absent.
    SyncChange(std::int64_t feedID, std::optional<std::string> title) : SyncChange(feedID, std::move(title), 0) {}

    static constexpr const char* recordName = "SyncChange";
    static constexpr auto fields() {
        return std::make_tuple(coding::field("feedID", &SyncChange::feedID),
                               coding::field("title", &SyncChange::title),
                               coding::field("order", &SyncChange::order));
    }
    static SyncChange fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    bool operator==(const SyncChange&) const = default;
    std::size_t hashValue() const { return Hasher().add(feedID).add(title).add(order).value(); }
};

} // namespace mornex

// These stand outside namespace mornex because a std template cannot be specialised from inside an
// unrelated namespace. They let the results serve as keys of unordered containers; a key must not
// change while it is stored there.
template <> struct std::hash<mornex::StructureResult> { std::size_t operator()(const mornex::StructureResult& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::GetFeedsResult> { std::size_t operator()(const mornex::GetFeedsResult& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::AddFeedResult> { std::size_t operator()(const mornex::AddFeedResult& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::GetArticlesResult> { std::size_t operator()(const mornex::GetArticlesResult& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::MarkReadItem> { std::size_t operator()(const mornex::MarkReadItem& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::MarkBookmarkItem> { std::size_t operator()(const mornex::MarkBookmarkItem& v) const { return v.hashValue(); } };
template <> struct std::hash<mornex::SyncChange> { std::size_t operator()(const mornex::SyncChange& v) const { return v.hashValue(); } };
