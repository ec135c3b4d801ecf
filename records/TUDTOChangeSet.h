/*
 * Holds one page of the sync answer as plain values: tokens, custom feeds, articles, read marks,
 * the feeds delta and a page count. A page owns its nested records, so copying one copies the
 * whole tree. Each record pairs its JSON keys with member pointers in fields(), and fromJSON and
 * toJSON convert a whole record with one date strategy. Two page types share the same keys and
 * differ in the article record they hold, so a change to one page's table normally belongs in the
 * other as well.
 */
#pragma once

// The records in which the sync service answers the change-token sync.

#include "records/JSONCoding.h"
#include "records/LeafRecords.h"
#include "records/TUDTOArticle.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// The service's record of one feed.
struct TUDTOFeed {
    // Optional here, while the feedID of the other records is a plain integer: a feed without an
    // id is distinct from one with id 0.
    std::optional<std::int64_t> id;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> favicon;
    std::string url;
    std::optional<std::string> extra;
    std::optional<std::string> hub;
    std::optional<bool> hubSubscribed;
    std::optional<Plinth::Date> hubLease;
    std::optional<std::int64_t> rpcCount;
    std::optional<Plinth::Date> lastRPC;
    std::optional<bool> podcast;
    bool status = false;
    // The underscore is there because explicit is a C++ keyword; the string in fields() keeps the
    // JSON key free of it.
    std::optional<bool> explicit_; // JSON key "explicit"
    std::optional<Plinth::Date> created;
    std::optional<Plinth::Date> modified;

    static constexpr const char* recordName = "TUDTOFeed";
    // Key and member are tied by this table alone, so a C++ member can be renamed without touching
    // the JSON, while changing a string changes the wire format. A member missing from the table
    // has no JSON key at all.
    static constexpr auto fields() {
        using R = TUDTOFeed;
        return std::make_tuple(
            coding::field("id", &R::id), coding::field("title", &R::title), coding::field("summary", &R::summary),
            coding::field("favicon", &R::favicon), coding::field("url", &R::url), coding::field("extra", &R::extra),
            coding::field("hub", &R::hub), coding::field("hubSubscribed", &R::hubSubscribed),
            coding::field("hubLease", &R::hubLease), coding::field("rpcCount", &R::rpcCount),
            coding::field("lastRPC", &R::lastRPC), coding::field("podcast", &R::podcast),
            coding::field("status", &R::status), coding::field("explicit", &R::explicit_),
            coding::field("created", &R::created), coding::field("modified", &R::modified));
    }
    static TUDTOFeed fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

// One user's customisation of one feed.
struct TUDTOCustomFeed {
    std::optional<std::int64_t> id;
    std::int64_t userID = 0;
    std::int64_t feedID = 0;
    // Absent stays distinguishable from a value here: no title is not the same as an empty title,
    // and no order is not order 0.
    std::optional<std::string> title;
    std::optional<std::int64_t> order;
    std::optional<Plinth::Date> created;
    std::optional<Plinth::Date> modified;

    static constexpr const char* recordName = "TUDTOCustomFeed";
    static constexpr auto fields() {
        using R = TUDTOCustomFeed;
        return std::make_tuple(coding::field("id", &R::id), coding::field("userID", &R::userID),
                               coding::field("feedID", &R::feedID), coding::field("title", &R::title),
                               coding::field("order", &R::order), coding::field("created", &R::created),
                               coding::field("modified", &R::modified));
    }
    static TUDTOCustomFeed fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

// The feeds delta. All three lists are required; an empty one travels as [].
struct TUDTOFeedsSet {
    struct MovedFeed {
        // A move carries two ids and no feed record, so a reader needs the feed from elsewhere, by
        // its feedID.
        std::int64_t feedID = 0;
        std::int64_t folderID = 0;

        static constexpr const char* recordName = "MovedFeed";
        static constexpr auto fields() {
            return std::make_tuple(coding::field("feedID", &MovedFeed::feedID),
                                   coding::field("folderID", &MovedFeed::folderID));
        }
        static MovedFeed fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
        nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
    };

    // Trailing underscore because new is a keyword. New feeds come as full records, deleted ones
    // as bare ids.
    std::vector<TUDTOFeed> new_; // JSON key "new"
    std::vector<std::int64_t> deleted;
    std::vector<MovedFeed> moved;

    static constexpr const char* recordName = "TUDTOFeedsSet";
    static constexpr auto fields() {
        using R = TUDTOFeedsSet;
        return std::make_tuple(coding::field("new", &R::new_), coding::field("deleted", &R::deleted),
                               coding::field("moved", &R::moved));
    }
    static TUDTOFeedsSet fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

// One page of the change-token sync. Made without arguments it holds empty token texts
// (present) and 0 pages, as the sync request answers a 304.
struct TUDTOChangeSet {
    // std::string() makes the optional hold an empty text; without the initialiser it would be
    // absent, and has_value() on a default page would turn from true to false.
    std::optional<std::string> changeToken = std::string();
    std::optional<std::string> changeTokenID = std::string();
    std::optional<std::vector<TUDTOCustomFeed>> customFeeds;
    std::optional<std::vector<TUDTOArticle>> articles;
    // JSON object keys are text, so the map is keyed by string. An absent map is distinct from an
    // empty one, and a false entry from a missing one.
    std::optional<std::map<std::string, bool>> reads;
    std::optional<TUDTOFeedsSet> feeds;
    std::uint64_t pages = 0;

    static constexpr const char* recordName = "TUDTOChangeSet";
    static constexpr auto fields() {
        using R = TUDTOChangeSet;
        return std::make_tuple(coding::field("changeToken", &R::changeToken),
                               coding::field("changeTokenID", &R::changeTokenID),
                               coding::field("customFeeds", &R::customFeeds), coding::field("articles", &R::articles),
                               coding::field("reads", &R::reads), coding::field("feeds", &R::feeds),
                               coding::field("pages", &R::pages));
    }
    static TUDTOChangeSet fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

namespace TUDTOs {

// The twin of TUDTOChangeSet whose articles carry their content as one text. Kept in
// its own namespace: the client's ChangeSet value has the same name.
struct ChangeSet {
    std::optional<std::string> changeToken = std::string();
    std::optional<std::string> changeTokenID = std::string();
    std::optional<std::vector<TUDTOCustomFeed>> customFeeds;
    // The one data member whose type differs from TUDTOChangeSet: ArticleLeaf in place of
    // TUDTOArticle. The seven keys are the same in both tables, so the same JSON page can be
    // offered to either type; the article records decide whether it fits.
    std::optional<std::vector<ArticleLeaf>> articles;
    std::optional<std::map<std::string, bool>> reads;
    std::optional<TUDTOFeedsSet> feeds;
    std::uint64_t pages = 0;

    static constexpr const char* recordName = "ChangeSet";
    static constexpr auto fields() {
        using R = ChangeSet;
        return std::make_tuple(coding::field("changeToken", &R::changeToken),
                               coding::field("changeTokenID", &R::changeTokenID),
                               coding::field("customFeeds", &R::customFeeds), coding::field("articles", &R::articles),
                               coding::field("reads", &R::reads), coding::field("feeds", &R::feeds),
                               coding::field("pages", &R::pages));
    }
    static ChangeSet fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

} // namespace TUDTOs

} // namespace mornex
