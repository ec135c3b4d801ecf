/*
 * Holds articles and their attached media as plain structs that are read from and written to JSON
 * through one table per struct. fromJSON and toJSON both walk the tuple returned by fields(), so a
 * member left out of it is silently neither read nor written. Enclosures inside an article are
 * decoded through their own table, not their fromJSON, so a failure there names ArticleLeaf as the
 * outermost record.
 */
#pragma once

// Plain article and enclosure records of the wire.

#include "records/JSONCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// One enclosure (an attached media file) of an article.
struct EnclosureLeaf {
    std::optional<std::int64_t> id;
    // Uses the plain rule, so the text is kept without a URL check.
    std::string url;
    std::string type;
    // The 0 serves only records built in code; a reply without this key still fails. The type is
    // signed, so a negative length decodes.
    std::int64_t length = 0;
    std::optional<Plinth::Date> created;
    std::optional<Plinth::Date> modified;

    static constexpr const char* recordName = "EnclosureLeaf";
    // The order here is also the key order of the encoded object, since the output is an
    // ordered_json.
    static constexpr auto fields() {
        using R = EnclosureLeaf;
        return std::make_tuple(coding::field("id", &R::id), coding::field("url", &R::url),
                               coding::field("type", &R::type), coding::field("length", &R::length),
                               coding::field("created", &R::created), coding::field("modified", &R::modified));
    }
    static EnclosureLeaf fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

// An article whose content is one text.
struct ArticleLeaf {
    std::int64_t id = 0;
    std::string title;
    std::string url;
    std::optional<std::string> content;
    std::string author;
    std::optional<std::string> coverImage;
    std::string guid;
    std::optional<std::string> summary;
    std::optional<std::string> keywords;
    std::int64_t feedID = 0;
    bool fulltext = false;
    std::optional<Plinth::Date> created;
    std::optional<Plinth::Date> modified;
    // The key is required: an empty array is fine, but a missing key, or one enclosure that fails
    // to decode, fails the whole article.
    std::vector<EnclosureLeaf> enclosures;
    bool read = false;
    bool bookmarked = false;

    static constexpr const char* recordName = "ArticleLeaf";
    static constexpr auto fields() {
        using R = ArticleLeaf;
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
    static ArticleLeaf fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

} // namespace mornex
