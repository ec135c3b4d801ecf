/*
 * Gives the directory records access to their fields by name, along with JSON conversion and a
 * readable dump. Two templates walk the tuple returned by a record's fields(), and the hasField
 * and fieldValue methods are thin calls into them. FeedRecommendation adds a table of key texts;
 * fieldDictionary() runs those texts through fieldValue(), and description() prints the result.
 * Reading and writing JSON is handed to the coding layer, which receives the caller's date
 * strategy.
 */
#include "records/FeedDirectoryRecords.h"

#include <cstdio>

namespace mornex {

namespace {

template <class R>
bool hasFieldNamed(std::string_view name) {
    bool found = false;
    // The fold compares the name with the tuple's entries in order; once one matches, the || skips
    // the remaining comparisons.
    std::apply([&](const auto&... f) { ((found = found || f.name == name), ...); }, R::fields());
    return found;
}

// Two levels of absence are kept apart: an empty optional means that no field has this name, while
// a present std::monostate means that the field exists but holds nothing. For a record with no
// title, "title" gives std::monostate and "Title" gives an empty optional.
template <class R>
std::optional<DirectoryValue> fieldValueNamed(const R& record, std::string_view name) {
    std::optional<DirectoryValue> out;
    auto one = [&](const auto& f) {
        // The fold cannot stop early, so entries after the match return here without touching the
        // result.
        if (out || f.name != name)
            return;
        const auto& value = record.*(f.member);
        out = value ? DirectoryValue(*value) : DirectoryValue(std::monostate{});
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, R::fields());
    return out;
}

// Renders one value for description(). Texts and lists go through the JSON writer, which adds
// quotes and escapes, so the text nil prints as "nil" in quotes and stays distinct from an absent
// field. Nested recommendations are reduced to their count.
std::string valueText(const DirectoryValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(double d) const { return nlohmann::json(d).dump(); }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(const std::string& s) const { return nlohmann::json(s).dump(); }
        std::string operator()(const std::vector<std::string>& l) const { return nlohmann::json(l).dump(); }
        std::string operator()(Plinth::Date d) const { return formatISO8601(d); }
        std::string operator()(const std::vector<FeedRecommendation>& l) const {
            return std::to_string(l.size()) + " feeds";
        }
    };
    return std::visit(Visitor{}, v);
}

} // namespace

const std::array<FeedRecommendation::CodingKeys, 17> FeedRecommendation::allCodingKeys = {
    CodingKeys::relevanceScore, CodingKeys::id,          CodingKeys::feedId,     CodingKeys::title,
    CodingKeys::topics,         CodingKeys::updated,     CodingKeys::website,    CodingKeys::iconUrl,
    CodingKeys::coverUrl,       CodingKeys::visualUrl,   CodingKeys::contentType, CodingKeys::language,
    CodingKeys::coverColor,     CodingKeys::workmark,    CodingKeys::summary,    CodingKeys::accentColor,
    CodingKeys::logo,
};

std::string_view FeedRecommendation::keyText(CodingKeys key) {
    static constexpr std::array<std::string_view, 17> texts = {
        "relevanceScore", "id",          "feedId",   "title",      "topics",   "updated",
        "website",        "iconUrl",     "coverUrl", "visualUrl",  "contentType", "language",
        "coverColor",     "workmark",    "description", "accentColor", "logo"};
    // The enumerator's number is the index, so the table must follow the declaration order of
    // CodingKeys. For example, summary is number 14 and gives "description". An enumerator
    // inserted in one place but not the other would shift the texts after it.
    return texts[static_cast<std::size_t>(key)];
}

std::optional<FeedRecommendation::CodingKeys> FeedRecommendation::codingKey(std::string_view text) {
    for (const auto key : allCodingKeys)
        if (keyText(key) == text)
            return key;
    return std::nullopt;
}

// Absent fields are included as std::monostate, so a record yields 16 entries from its 17 keys
// however much of it is filled. The map orders them by key text, not by declaration.
std::map<std::string, DirectoryValue> FeedRecommendation::fieldDictionary() const {
    std::map<std::string, DirectoryValue> out;
    for (const auto key : allCodingKeys) {
        const std::string_view text = keyText(key);
        // The key text "description" matches no field name, as that field is called "summary", so
        // the summary is left out here.
        if (auto value = fieldValue(text))
            out.emplace(std::string(text), std::move(*value));
    }
    return out;
}

// Prints one "key: value" line per dictionary entry between braces. The first line carries the
// object's address, so two equal records, or a record and its copy, give different texts.
std::string FeedRecommendation::description() const {
    char identity[64];
    std::snprintf(identity, sizeof identity, "<FeedRecommendation: %p>", static_cast<const void*>(this));
    std::string out = std::string(identity) + "\n{";
    bool first = true;
    for (const auto& [key, value] : fieldDictionary()) {
        out += first ? "\n    " : ",\n    ";
        out += key + ": " + valueText(value);
        first = false;
    }
    return out + "\n}";
}

bool FeedRecommendation::hasField(std::string_view name) const { return hasFieldNamed<FeedRecommendation>(name); }
std::optional<DirectoryValue> FeedRecommendation::fieldValue(std::string_view name) const { return fieldValueNamed(*this, name); }
FeedRecommendation FeedRecommendation::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<FeedRecommendation>(j, dates); }
nlohmann::ordered_json FeedRecommendation::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

// Both records also have feedId, website and updated, but these are not carried over; a caller
// that needs them must copy them itself.
FeedRecommendation FeedInfo::asRecommendation() const {
    FeedRecommendation r;
    r.title = title;
    r.id = id;
    r.iconUrl = iconUrl;
    r.visualUrl = visualUrl;
    return r;
}

bool FeedInfo::hasField(std::string_view name) const { return hasFieldNamed<FeedInfo>(name); }
std::optional<DirectoryValue> FeedInfo::fieldValue(std::string_view name) const { return fieldValueNamed(*this, name); }
FeedInfo FeedInfo::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<FeedInfo>(j, dates); }
nlohmann::ordered_json FeedInfo::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

bool FeedInfoResponse::hasField(std::string_view name) const { return hasFieldNamed<FeedInfoResponse>(name); }
std::optional<DirectoryValue> FeedInfoResponse::fieldValue(std::string_view name) const { return fieldValueNamed(*this, name); }
FeedInfoResponse FeedInfoResponse::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<FeedInfoResponse>(j, dates); }
nlohmann::ordered_json FeedInfoResponse::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

bool RecommendationsResponse::hasField(std::string_view name) const { return hasFieldNamed<RecommendationsResponse>(name); }
std::optional<DirectoryValue> RecommendationsResponse::fieldValue(std::string_view name) const { return fieldValueNamed(*this, name); }
RecommendationsResponse RecommendationsResponse::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<RecommendationsResponse>(j, dates); }
nlohmann::ordered_json RecommendationsResponse::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

bool RelatedTopic::hasField(std::string_view name) const { return hasFieldNamed<RelatedTopic>(name); }
std::optional<DirectoryValue> RelatedTopic::fieldValue(std::string_view name) const { return fieldValueNamed(*this, name); }
RelatedTopic RelatedTopic::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<RelatedTopic>(j, dates); }
nlohmann::ordered_json RelatedTopic::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

} // namespace mornex
