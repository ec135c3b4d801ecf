/*
 * Describes one article and its tree of content nodes as records that can be read from JSON and
 * written back. Each record pairs its JSON keys with member pointers in a constexpr fields()
 * table, so key, member and any special decoding rule stand in one place, and fromJSON and toJSON
 * are the two ways in and out, with ISO 8601 as the default date strategy. An article holds a list
 * of nodes, a node holds further nodes and inline ranges, and all of it is held by value.
 */
#pragma once

// Articles of a change-set page with their body as structured content.

#include "records/JSONCoding.h"
#include "records/LeafRecords.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// One node of structured content; nodes nest through `images` and `items`.
// A `url` that is not a valid URL decodes as absent (and is logged) so that one bad link
// does not fail the whole page; every other field is strict.
struct TUDTOArticleContent {
    // One inline range over the node's text.
    struct ContentRange {
        std::string element;
        std::optional<std::uint64_t> level;
        std::string range;
        std::optional<std::string> type;
        std::optional<std::string> url;

        static constexpr const char* recordName = "ContentRange";
        // The member types carry the shape of the JSON: a plain string here has no way to say it
        // was absent, an optional has. `url` is the one entry with a rule of its own, the lenient
        // one described above for nodes, so a range with a broken link still keeps its element and
        // range text.
        static constexpr auto fields() {
            using R = ContentRange;
            return std::make_tuple(coding::field("element", &R::element), coding::field("level", &R::level),
                                   coding::field("range", &R::range), coding::field("type", &R::type),
                                   coding::field("url", &R::url, coding::Rule::urlOrAbsent));
        }
        static ContentRange fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
        nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
    };

    std::optional<std::string> alt;
    std::optional<std::map<std::string, std::string>> attributes;
    std::optional<std::string> content;
    std::optional<std::string> identifier;
    std::optional<std::uint64_t> level;
    std::optional<std::map<std::string, std::string>> srcSet;
    std::string node;
    std::optional<std::string> url;
    std::optional<std::string> videoID;
    // A vector may be declared over a type that is still incomplete, which is what lets a node
    // contain nodes. An optional of the node itself in place of the vector would not compile here.
    std::optional<std::vector<TUDTOArticleContent>> images;
    std::optional<std::vector<TUDTOArticleContent>> items;
    std::optional<std::vector<ContentRange>> ranges;
    std::optional<std::string> size;

    static constexpr const char* recordName = "TUDTOArticleContent";
    // Content nests to a depth set by the JSON, so this record names a limit, shared through the
    // coding constant; the other two records here cannot contain themselves and name none.
    static constexpr std::size_t maxNesting = coding::kMaxContentNesting;
    static constexpr auto fields() {
        using R = TUDTOArticleContent;
        return std::make_tuple(
            coding::field("alt", &R::alt), coding::field("attributes", &R::attributes),
            coding::field("content", &R::content), coding::field("identifier", &R::identifier),
            coding::field("level", &R::level), coding::field("srcSet", &R::srcSet), coding::field("node", &R::node),
            coding::field("url", &R::url, coding::Rule::urlOrAbsent), coding::field("videoID", &R::videoID),
            coding::field("images", &R::images), coding::field("items", &R::items),
            coding::field("ranges", &R::ranges), coding::field("size", &R::size));
    }
    static TUDTOArticleContent fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

using ContentRange = TUDTOArticleContent::ContentRange;

// One article of a change-set page.
struct TUDTOArticle {
    std::int64_t id = 0;
    std::string title;
    // Text without the urlOrAbsent rule, unlike the `url` of a content node: a plain string could
    // not become absent.
    std::string url;
    std::optional<std::vector<TUDTOArticleContent>> content;
    std::string author;
    std::optional<std::string> coverImage;
    std::string guid;
    std::optional<std::string> summary;
    std::optional<std::string> keywords;
    std::int64_t feedID = 0;
    bool fulltext = false;
    std::optional<Plinth::Date> created;
    std::optional<Plinth::Date> modified;
    std::vector<EnclosureLeaf> enclosures;
    bool read = false;
    bool bookmarked = false;

    static constexpr const char* recordName = "TUDTOArticle";
    static constexpr auto fields() {
        using R = TUDTOArticle;
        return std::make_tuple(
            coding::field("id", &R::id), coding::field("title", &R::title), coding::field("url", &R::url),
            coding::field("content", &R::content), coding::field("author", &R::author),
            coding::field("coverImage", &R::coverImage), coding::field("guid", &R::guid),
            coding::field("summary", &R::summary), coding::field("keywords", &R::keywords),
            coding::field("feedID", &R::feedID), coding::field("fulltext", &R::fulltext),
            coding::field("created", &R::created), coding::field("modified", &R::modified),
            coding::field("enclosures", &R::enclosures), coding::field("read", &R::read),
            coding::field("bookmarked", &R::bookmarked));
    }
    static TUDTOArticle fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

} // namespace mornex
