/*
 * Carries feeds between the service's JSON and the store's records. `from` builds a record from a
 * service dictionary and keeps its extra data as text, with the opengraph part also in a related
 * FeedOpenGraph record. FeedExtra gives such text typed fields, and FeedOpenGraphInfo is the plain
 * form in which open graph values pass between JSON and records. `copy` overwrites one feed with
 * another's values, while the device's own settings sit in FeedLocalMeta and move only on request.
 */
#include "platform/Plinth/model/FeedMO.h"

#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/RecordSupport.h"

#include <algorithm>
#include <limits>

namespace Plinth {

using nlohmann::json;

namespace {
// The replace handler turns malformed UTF-8 into U+FFFD, where the default one would throw.
std::string dumpJSON(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

FeedOpenGraphInfo openGraphFromJSON(const json& o) {
    FeedOpenGraphInfo g;
    g.url = jsonread::text(o, "url");
    g.title = jsonread::text(o, "title");
    g.summary = jsonread::text(o, "summary");
    // `summary` wins and `description` is only the fallback; openGraphToJSON writes either back as
    // `summary`.
    if (!g.summary) g.summary = jsonread::text(o, "description");
    g.image = jsonread::text(o, "image");
    g.siteName = jsonread::text(o, "siteName");
    return g;
}

json openGraphToJSON(const FeedOpenGraphInfo& g) {
    json o = json::object();
    if (g.url) o["url"] = *g.url;
    if (g.title) o["title"] = *g.title;
    if (g.summary) o["summary"] = *g.summary;
    if (g.image) o["image"] = *g.image;
    if (g.siteName) o["siteName"] = *g.siteName;
    return o;
}
} // namespace

// --- FeedExtra ---

FeedExtra FeedExtra::fromJSON(const json& o) {
    FeedExtra e;
    e.url = jsonread::text(o, "url");
    if (const json* og = jsonread::member(o, "opengraph"); og && og->is_object()) e.opengraph = openGraphFromJSON(*og);
    e.accentColor = jsonread::text(o, "accentColor");
    e.coverColor = jsonread::text(o, "coverColor");
    e.summary = jsonread::text(o, "summary");
    if (const json* k = jsonread::member(o, "keywords")) {
        // Words of an array are taken as they are, neither trimmed nor dropped when empty; entries
        // that are not texts are skipped.
        if (k->is_array()) {
            for (const auto& w : *k)
                if (w.is_string()) e.keywords.push_back(w.get<std::string>());
        } else if (k->is_string()) {
            // One text of comma-separated words.
            std::string all = k->get<std::string>(), word;
            // The added comma flushes the last word. "a, b c,," gives "a" and "b c": spaces at the
            // ends go, those inside stay, and blank pieces are dropped.
            for (char c : all + ",") {
                if (c == ',') {
                    auto b = word.find_first_not_of(' '), en = word.find_last_not_of(' ');
                    if (b != std::string::npos) e.keywords.push_back(word.substr(b, en - b + 1));
                    word.clear();
                } else {
                    word.push_back(c);
                }
            }
        }
    }
    return e;
}

std::optional<FeedExtra> FeedExtra::parse(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    json j = json::parse(*text, nullptr, false);
    // A failed parse gives a discarded value, which is not an object either, so malformed text and
    // JSON of another kind both end here.
    if (!j.is_object()) return std::nullopt;
    return fromJSON(j);
}

json FeedExtra::toJSON() const {
    json o = json::object();
    if (url) o["url"] = *url;
    if (opengraph) o["opengraph"] = openGraphToJSON(*opengraph);
    if (accentColor) o["accentColor"] = *accentColor;
    if (coverColor) o["coverColor"] = *coverColor;
    // Keywords go out as an array, whichever form they were read from; an empty list gets no key.
    if (!keywords.empty()) o["keywords"] = keywords;
    if (summary) o["summary"] = *summary;
    return o;
}

// --- FeedMO ---

std::shared_ptr<FeedMO> FeedMO::from(const json& d, ManagedObjectContext& context) {
    // Each call inserts a new record; no stored feed with the same id is looked for, so avoiding
    // duplicates is up to the caller.
    auto feed = context.insertNew<FeedMO>();
    auto id = jsonread::int64(d, "id");
    if (!id) id = jsonread::int64(d, "feedID");
    // With neither key readable the feed gets id 0, which all such feeds then share.
    feed->setFeedID(id.value_or(0));
    feed->setTitle(jsonread::text(d, "title"));
    if (auto name = jsonread::text(d, "localName")) feed->setLocalName(name);
    feed->setSummary(jsonread::text(d, "summary"));
    auto favicon = jsonread::text(d, "favicon");
    if (!favicon) favicon = jsonread::text(d, "faviconURI");
    feed->setFaviconURI(jsonread::validURL(favicon));
    feed->setURL(jsonread::text(d, "url"));
    if (const json* extra = jsonread::member(d, "extra")) {
        // The service sends a JSON text; an object is taken as well.
        std::optional<json> object;
        if (extra->is_string()) {
            json parsed = json::parse(extra->get<std::string>(), nullptr, false);
            if (parsed.is_object()) object = parsed;
        } else if (extra->is_object()) {
            object = *extra;
        }
        // Both forms are dumped afresh from the parsed object, so text stored here is an object.
        // Anything else leaves `extra` unset, and the rest of the feed is still read.
        if (object) {
            feed->setExtraText(dumpJSON(*object));
            if (const json* og = jsonread::member(*object, "opengraph"); og && og->is_object()) {
                auto graph = context.insertNew<FeedOpenGraph>();
                graph->setInfo(openGraphFromJSON(*og));
                graph->setToOne("feed", feed);
            }
        }
    }
    feed->setValue("hub", optionalValue(jsonread::text(d, "hub")));
    feed->setHubSubscribed(jsonread::boolean(d, "hubSubscribed").value_or(false));
    feed->setValue("rpcCount", optionalValue(jsonread::int64(d, "rpcCount")));
    feed->setValue("podcast", jsonread::boolean(d, "podcast").value_or(false));
    feed->setValue("explicit", jsonread::boolean(d, "explicit").value_or(false));
    feed->setValue("created", optionalValue(jsonread::date(d, "created")));
    feed->setValue("modified", optionalValue(jsonread::date(d, "modified")));
    return feed;
}

void FeedMO::setTitle(const std::optional<std::string>& v) { setValue("title", optionalValue(v)); }
void FeedMO::setLocalName(const std::optional<std::string>& v) { setValue("localName", optionalValue(v)); }
void FeedMO::setURL(const std::optional<std::string>& v) { setValue("url", optionalValue(v)); }
void FeedMO::setFaviconURI(const std::optional<std::string>& v) { setValue("faviconURI", optionalValue(v)); }
void FeedMO::setSummary(const std::optional<std::string>& v) { setValue("summary", optionalValue(v)); }
void FeedMO::setExtraText(const std::optional<std::string>& v) { setValue("extra", optionalValue(v)); }

// An empty local name counts as none, so clearing the name brings the title back; a feed with
// neither gives an empty text.
std::string FeedMO::displayTitle() const {
    if (auto name = localName(); name && !name->empty()) return *name;
    return title().value_or(std::string());
}

std::int16_t FeedMO::rpcCount() const {
    std::int64_t v = intValue("rpcCount");
    // Clamped because a plain cast would wrap: a stored 40000 reads as 32767 here, not as -25536.
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                               std::numeric_limits<std::int16_t>::max()));
}

std::shared_ptr<FolderMO> FeedMO::folder() const { return toOneAs<FolderMO>("folder"); }
void FeedMO::setFolder(const std::shared_ptr<FolderMO>& folder) { setToOne("folder", folder); }
std::shared_ptr<FeedLocalMeta> FeedMO::metadata() const { return toOneAs<FeedLocalMeta>("metadata"); }
void FeedMO::setMetadata(const std::shared_ptr<FeedLocalMeta>& metadata) { setToOne("metadata", metadata); }
std::shared_ptr<FeedOpenGraph> FeedMO::opengraph() const { return toOneAs<FeedOpenGraph>("opengraph"); }

// Takes over the other feed's id and values, absent ones included, but not its folder. The feed's
// own `localName` is copied whatever `overwriteLocalMetadata` says; that flag governs the
// FeedLocalMeta record alone.
void FeedMO::copy(const FeedMO& other, bool overwriteLocalMetadata) {
    if (&other == this) return;
    setFeedID(other.feedID());
    for (const char* key : {"title", "localName", "url", "faviconURI", "summary", "extra", "hub", "hubSubscribed",
                            "rpcCount", "podcast", "explicit", "created", "modified"})
        setValue(key, other.value(key));
    // The values go into this feed's own graph record, so the two feeds never share one. A feed
    // without a graph leaves the existing one here in place, and outside a context no record can
    // be made, so only an existing one is filled.
    if (auto graph = other.opengraph()) {
        auto mine = opengraph();
        if (!mine && managedObjectContext()) {
            mine = managedObjectContext()->insertNew<FeedOpenGraph>();
            // shared_from_this needs this feed to be owned by a shared_ptr already.
            mine->setToOne("feed", std::static_pointer_cast<FeedMO>(shared_from_this()));
        }
        if (mine) mine->setInfo(graph->info());
    }
    if (overwriteLocalMetadata) {
        // When the other feed has no settings, this feed keeps its own.
        if (auto theirs = other.metadata()) {
            auto mine = metadata();
            if (!mine && managedObjectContext()) {
                mine = managedObjectContext()->insertNew<FeedLocalMeta>();
                setMetadata(mine);
            }
            if (mine) mine->copySettings(*theirs);
        }
    }
}

// --- FeedLocalMeta ---

void FeedLocalMeta::setLocalName(const std::optional<std::string>& v) { setValue("localName", optionalValue(v)); }

std::shared_ptr<FeedMO> FeedLocalMeta::feed() const { return toOneAs<FeedMO>("feed"); }

// Walks the entity's attributes instead of a fixed list, so an attribute added to the model is
// exported without a change here.
json FeedLocalMeta::dictionaryRepresentation() const {
    json out = json::object();
    for (const auto& a : entity().attributes) {
        // setValuesForKeys refuses the same two keys, so a new exception belongs in both places.
        if (a.name == "unread" || a.name == "folderID") continue;
        const Value& v = value(a.name);
        // A Bool attribute may hold an integer, which goes out as true or false, and an unset one
        // goes out as false. Other unset attributes get no key.
        if (const auto* b = std::get_if<bool>(&v)) out[a.name] = *b;
        else if (const auto* i = std::get_if<std::int64_t>(&v)) out[a.name] = a.type == AttributeType::Bool ? json(*i != 0) : json(*i);
        else if (const auto* d = std::get_if<double>(&v)) out[a.name] = *d;
        else if (const auto* s = std::get_if<std::string>(&v)) out[a.name] = *s;
        else if (a.type == AttributeType::Bool) out[a.name] = false;
    }
    return out;
}

// Applies what it can and returns the keys it did not: names the entity lacks, the two excluded
// ones, and values of an unfitting type. One refused key does not stop the others. Input that is
// not an object sets nothing and returns an empty list.
std::vector<std::string> FeedLocalMeta::setValuesForKeys(const json& values) {
    std::vector<std::string> unknown;
    if (!values.is_object()) return unknown;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto* a = entity().attribute(it.key());
        if (!a || it.key() == "unread" || it.key() == "folderID") {
            unknown.push_back(it.key());
            continue;
        }
        const json& v = it.value();
        switch (a->type) {
        case AttributeType::Bool:
            // Numbers are taken too: 0 is false, 1 or 0.5 is true. A null is refused here, while
            // for a String attribute it clears the value.
            if (v.is_boolean()) setValue(a->name, v.get<bool>());
            else if (v.is_number()) setValue(a->name, v.get<double>() != 0);
            else unknown.push_back(it.key());
            break;
        case AttributeType::String:
            if (v.is_string()) setValue(a->name, v.get<std::string>());
            else if (v.is_null()) setValue(a->name, Value());
            else unknown.push_back(it.key());
            break;
        default:
            // The remaining attribute types take whole numbers only: 3 is stored, 3.0 and null are
            // reported back.
            if (v.is_number_integer()) setValue(a->name, v.get<std::int64_t>());
            else unknown.push_back(it.key());
            break;
        }
    }
    return unknown;
}

void FeedLocalMeta::copySettings(const FeedLocalMeta& other) {
    if (&other == this) return;
    // Goes over every attribute, `unread` and `folderID` too, unlike the dictionary methods.
    // Values unset on the other side are copied as unset.
    for (const auto& a : entity().attributes) setValue(a.name, other.value(a.name));
}

// --- FeedOpenGraph ---

FeedOpenGraphInfo FeedOpenGraph::info() const {
    // Filled by position, so this order must follow the struct's fields; swapped texts would still
    // compile.
    return {stringValue("url"), stringValue("title"), stringValue("summary"), stringValue("image"),
            stringValue("siteName")};
}

// Writes all the fields, set or not, so no text of an earlier graph stays behind.
void FeedOpenGraph::setInfo(const FeedOpenGraphInfo& g) {
    setValue("url", optionalValue(g.url));
    setValue("title", optionalValue(g.title));
    setValue("summary", optionalValue(g.summary));
    setValue("image", optionalValue(g.image));
    setValue("siteName", optionalValue(g.siteName));
}

std::shared_ptr<FeedMO> FeedOpenGraph::feed() const { return toOneAs<FeedMO>("feed"); }

std::vector<std::shared_ptr<FeedMO>> differenceBetween(const std::vector<std::shared_ptr<FeedMO>>& feeds,
                                                       const std::vector<std::shared_ptr<FeedMO>>& others) {
    // The feed id is the key: two records with the same id count as the same feed, even if their
    // titles differ.
    return differenceByKey(feeds, others, [](const FeedMO& f) { return f.feedID(); });
}

} // namespace Plinth
