/*
 * Describes the feed directory's replies as plain structs of optional fields, so that a missing
 * value stays distinct from an empty one. The tuple from a record's fields() ties names to
 * members, and both lookup by name and the JSON conversion are built on it. FeedRecommendation is
 * the element type nested in two of the replies and also has a separate enumeration of coding
 * keys. A field added to a record has to be entered in its tuple too, and for FeedRecommendation
 * in the key enumeration and its tables as well.
 */
#pragma once

// Records of the public feed directory's replies. Every field is optional; a record made
// with no arguments has every field absent.

#include "records/JSONCoding.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mornex {

// Declared ahead because DirectoryValue names a vector of it, while the struct's own methods
// return DirectoryValue. A std::vector may be named with an element type that is still incomplete.
struct FeedRecommendation;

// The value of one field as `fieldValue` and `fieldDictionary` hand it out;
// std::monostate stands for an absent field.
using DirectoryValue = std::variant<std::monostate, double, std::int64_t, std::uint64_t, std::string,
                                    std::vector<std::string>, Plinth::Date, std::vector<FeedRecommendation>>;

// One feed inside a directory reply.
struct FeedRecommendation {
    // The field types used by the records here all appear among the alternatives of
    // DirectoryValue. A field of a new type needs an alternative there and a matching overload in
    // the visitor that prints values.
    std::optional<double> relevanceScore;
    std::optional<std::string> id;
    std::optional<std::string> feedId;
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> topics;
    std::optional<Plinth::Date> updated;
    std::optional<std::string> website;
    std::optional<std::string> iconUrl;
    std::optional<std::string> coverUrl;
    std::optional<std::string> visualUrl;
    std::optional<std::string> contentType;
    std::optional<std::string> language;
    std::optional<std::string> coverColor;
    std::optional<std::string> workmark;
    std::optional<std::string> summary; // JSON key "description"
    std::optional<std::string> accentColor;
    std::optional<std::string> logo;

    // The order matters: keyText() uses the enumerator's number as an index into its table of
    // texts.
    enum class CodingKeys {
        relevanceScore, id, feedId, title, topics, updated, website, iconUrl, coverUrl, visualUrl,
        contentType, language, coverColor, workmark, summary, accentColor, logo,
    };
    // The size is written out here, in the definition and in the text table, so the three must
    // change together with the enumeration.
    static const std::array<CodingKeys, 17> allCodingKeys;
    // The key text ("description" for summary).
    static std::string_view keyText(CodingKeys key);
    // The key whose text is exactly `text`, case-sensitive; none for any other text.
    static std::optional<CodingKeys> codingKey(std::string_view text);

    static constexpr const char* recordName = "FeedRecommendation";
    // Pairs names with members for lookup and coding. The summary has two names, first the field
    // name and then the JSON key. So hasField("summary") is true and hasField("description") is
    // false, while codingKey("description") finds the summary key and codingKey("summary") finds
    // none.
    static constexpr auto fields() {
        using R = FeedRecommendation;
        return std::make_tuple(
            coding::field("relevanceScore", &R::relevanceScore), coding::field("id", &R::id),
            coding::field("feedId", &R::feedId), coding::field("title", &R::title),
            coding::field("topics", &R::topics), coding::field("updated", &R::updated),
            coding::field("website", &R::website), coding::field("iconUrl", &R::iconUrl),
            coding::field("coverUrl", &R::coverUrl), coding::field("visualUrl", &R::visualUrl),
            coding::field("contentType", &R::contentType), coding::field("language", &R::language),
            coding::field("coverColor", &R::coverColor), coding::field("workmark", &R::workmark),
            coding::renamedField("summary", "description", &R::summary),
            coding::field("accentColor", &R::accentColor), coding::field("logo", &R::logo));
    }
    // Dates are taken as ISO 8601 text unless the caller names another strategy. Use the same
    // strategy for toJSON() and fromJSON(), as the numeric forms carry nothing that tells seconds
    // from milliseconds.
    static FeedRecommendation fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    // Key text to value, for every coding key whose text is also a field name (all but
    // "description").
    std::map<std::string, DirectoryValue> fieldDictionary() const;
    // The object's identity, a line feed, then the field dictionary.
    std::string description() const;

    // Matches the C++ field name exactly, case included, not the JSON key.
    bool hasField(std::string_view name) const;
    // The field's value (std::monostate when absent); none when no field has that name.
    std::optional<DirectoryValue> fieldValue(std::string_view name) const;
};

// A feed described with its subscriber count and priority, which FeedRecommendation has no place
// for; asRecommendation() reduces it to the fields a recommendation shows.
struct FeedInfo {
    std::optional<std::string> id;
    std::optional<std::string> feedId;
    std::optional<std::string> title;
    std::optional<std::string> iconUrl;
    std::optional<std::string> website;
    std::optional<std::string> visualUrl;
    // Signed, unlike priority, so fieldValue() hands the two out as different alternatives of
    // DirectoryValue. Code that asks the variant for the wrong one of the two integer types does
    // not get the value.
    std::optional<std::int64_t> subscribers;
    std::optional<Plinth::Date> updated;
    std::optional<Plinth::Date> lastUpdated;
    std::optional<std::uint64_t> priority;

    static constexpr const char* recordName = "FeedInfo";
    // The names here equal the JSON keys, so unlike in FeedRecommendation one text serves both
    // lookup and coding.
    static constexpr auto fields() {
        using R = FeedInfo;
        return std::make_tuple(coding::field("id", &R::id), coding::field("feedId", &R::feedId),
                               coding::field("title", &R::title), coding::field("iconUrl", &R::iconUrl),
                               coding::field("website", &R::website), coding::field("visualUrl", &R::visualUrl),
                               coding::field("subscribers", &R::subscribers), coding::field("updated", &R::updated),
                               coding::field("lastUpdated", &R::lastUpdated), coding::field("priority", &R::priority));
    }
    static FeedInfo fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    // A new recommendation with copies of title, id, iconUrl and visualUrl; all else absent.
    FeedRecommendation asRecommendation() const;

    bool hasField(std::string_view name) const;
    // An empty optional means an unknown name, and std::monostate a known field without a value.
    std::optional<DirectoryValue> fieldValue(std::string_view name) const;
};

// The reply of the feed search.
struct FeedInfoResponse {
    // An absent list and an empty one are different states: fieldValue("results") gives
    // std::monostate for the first and an empty vector for the second.
    std::optional<std::vector<FeedRecommendation>> results;
    std::optional<std::string> queryType;
    std::optional<std::string> scheme;

    static constexpr const char* recordName = "FeedInfoResponse";
    // A member left out of this tuple would still compile, but hasField() and fieldValue() would
    // not find it.
    static constexpr auto fields() {
        using R = FeedInfoResponse;
        return std::make_tuple(coding::field("results", &R::results), coding::field("queryType", &R::queryType),
                               coding::field("scheme", &R::scheme));
    }
    static FeedInfoResponse fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    bool hasField(std::string_view name) const;
    std::optional<DirectoryValue> fieldValue(std::string_view name) const;
};

// The reply of topic recommendations.
struct RecommendationsResponse {
    // Holds the same element type as the search reply's results but under another name, so the two
    // replies cannot be looked up with one field name.
    std::optional<std::vector<FeedRecommendation>> feedInfos;
    std::optional<std::string> bestFeedId;
    std::optional<std::string> language;
    std::optional<std::string> topic;

    static constexpr const char* recordName = "RecommendationsResponse";
    static constexpr auto fields() {
        using R = RecommendationsResponse;
        return std::make_tuple(coding::field("feedInfos", &R::feedInfos), coding::field("bestFeedId", &R::bestFeedId),
                               coding::field("language", &R::language), coding::field("topic", &R::topic));
    }
    static RecommendationsResponse fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    bool hasField(std::string_view name) const;
    // The value is a copy: for "feedInfos" the whole list of recommendations is copied, so read
    // the member directly where that cost matters.
    std::optional<DirectoryValue> fieldValue(std::string_view name) const;
};

// A topic with its score; either may be missing without the other.
struct RelatedTopic {
    std::optional<std::string> topic;
    std::optional<double> focusScore;

    static constexpr const char* recordName = "RelatedTopic";
    static constexpr auto fields() {
        return std::make_tuple(coding::field("topic", &RelatedTopic::topic),
                               coding::field("focusScore", &RelatedTopic::focusScore));
    }
    static RelatedTopic fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;

    bool hasField(std::string_view name) const;
    std::optional<DirectoryValue> fieldValue(std::string_view name) const;
};

} // namespace mornex
