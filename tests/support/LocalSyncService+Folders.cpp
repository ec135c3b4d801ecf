/*
 * Answers requests for filter words, folders and OPML import and export, working on the
 * ServiceState that each handler receives. A folder holds a list of feed ids while the feeds live
 * in their own list, so membership changes and folder deletion never edit a feed record here.
 * Export walks folders, then the remaining feeds, and writes them with outline; import scans the
 * uploaded text with importPlan and returns a plan without adding feeds or folders. Import does
 * leave one trace: the outline titles go into state.extra under the feed's address. Export escapes
 * with xmlEscaped and import reverses it in attribute, so the two entity lists have to stay in
 * step.
 */
#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace mornex::test {

namespace {

// Works through the source text one character at a time and never looks at its own output, so the
// ampersand of a new entity is not escaped again: a<b&c becomes a&lt;b&amp;c. Apostrophes stay as
// they are, which is fine while attributes are written in double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A feed's outline under the name the user sees: their own title when they gave one, else
// the feed's.
std::string outline(const nlohmann::json& feed, const ServiceState& state, const std::string& indent) {
    auto custom = state.customNames.find(area::idOf(feed));
    // An empty custom name counts as no name, so the feed's own title is used; a feed without a
    // title gives an empty attribute.
    const auto title = xmlEscaped(custom != state.customNames.end() && !custom->second.empty()
                                      ? custom->second
                                      : feed.value("title", std::string()));
    return indent + "<outline type=\"rss\" text=\"" + title + "\" title=\"" + title + "\" xmlUrl=\"" +
           xmlEscaped(feed.value("url", std::string())) + "\"/>\n";
}

// Entries that are not integers are dropped without an error; order and duplicates are kept.
std::vector<std::int64_t> idList(const nlohmann::json& value) {
    std::vector<std::int64_t> ids;
    for (const auto& id : value)
        if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
    return ids;
}

// The value of attribute `name` in the text of one tag, XML entities of `xmlEscaped` undone.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    // The leading space makes the whole attribute name match, so a search for title does not stop
    // at subtitle. The 3 added below covers that space, the equals sign and the opening quote: in
    // <outline text="News"> the match is at 8 and the value starts at 8 + 4 + 3 = 15.
    const auto at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + name.size() + 3;
    const auto end = tag.find('"', start);
    // A value without its closing quote is treated like an absent attribute.
    if (end == std::string::npos) return std::nullopt;
    std::string value = tag.substr(start, end - start), out;
    // One pass from left to right, so a decoded character is never decoded twice: &amp;lt; gives
    // the text &lt; and not a bare <. Entities outside the list stay as written.
    for (std::size_t i = 0; i < value.size(); ++i) {
        bool replaced = false;
        for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}})
            if (value.compare(i, std::strlen(entity), entity) == 0) {
                out += c;
                // One less than the entity's length, because the loop's own ++i adds the last
                // step.
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        if (!replaced) out += value[i];
    }
    return out;
}

// The import plan of an OPML document: outlines with an xmlUrl are feeds, the others folders
// of the feeds inside them. Nothing else of the document is read.
std::optional<nlohmann::json> importPlan(const std::string& opml) {
    // Finding this tag is the test for being OPML at all. A document that passes but has no
    // outlines gives a plan with two empty lists, not a failure.
    if (opml.find("<opml") == std::string::npos) return std::nullopt;
    auto feeds = nlohmann::json::array(), folders = nlohmann::json::array();
    // Works as a stack: each outline that is not self-closing pushes one entry and each closing
    // tag pops one. An outline that pushed nothing would make its closing tag pop its parent, and
    // later feeds would land in the wrong folder.
    std::vector<std::optional<std::string>> open;  // enclosing outlines: the folder title or none
    for (std::size_t at = opml.find('<'); at != std::string::npos; at = opml.find('<', at + 1)) {
        const auto end = opml.find('>', at);
        // A tag that never closes rejects the whole document, including feeds already read.
        if (end == std::string::npos) return std::nullopt;
        const auto tag = opml.substr(at, end - at + 1);
        if (tag.rfind("</outline", 0) == 0) {
            // A closing tag with nothing open is ignored.
            if (!open.empty()) open.pop_back();
            continue;
        }
        if (tag.rfind("<outline", 0) != 0) continue;
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        // The title attribute wins over text, even when it is present but empty.
        const auto title = attribute(tag, "title") ? attribute(tag, "title") : attribute(tag, "text");
        if (auto url = attribute(tag, "xmlUrl")) {
            nlohmann::json feed = {{"url", *url}};
            if (title) feed["title"] = *title;
            // Searches from the innermost outline outwards and skips those without a title. A feed
            // inside Tech inside News gets the folder Tech, so nesting is flattened to one level.
            for (auto it = open.rbegin(); it != open.rend(); ++it)
                if (*it) {
                    feed["folder"] = **it;
                    break;
                }
            feeds.push_back(feed);
            // A feed that encloses others is no folder, but its closing tag still needs an entry
            // to pop.
            if (!selfClosing) open.push_back(std::nullopt);
        } else {
            // A folder is listed even when no feed is inside it, and two with the same title are
            // listed twice. One without a title is not listed, yet still goes on the stack below.
            if (title) folders.push_back({{"title", *title}});
            if (!selfClosing) open.push_back(title);
        }
    }
    return nlohmann::json{{"feeds", feeds}, {"folders", folders}};
}

} // namespace

void registerFolderRoutes(LocalSyncService& service) {
    service.route("GET", "/2025\\.7/user/filters", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        return ServiceReply::json({{"filters", state.filters}});
    });

    // 201 when the word is new, 200 when the user already has it.
    service.route("PUT", "/2025\\.7/user/filters", [](const ServiceRequest& request, ServiceState& state) {
        const auto body = request.json();
        // The order of these tests matters: body is const, and [] on a const JSON object needs the
        // key to exist, so contains has to come first.
        if (!body.is_object() || !body.contains("word") || !body["word"].is_string())
            return ServiceReply::error(400, "Expected {\"word\": text}");
        const auto word = body["word"].get<std::string>();
        // The comparison is exact, so News and news are two words. Since a known word is not added
        // again, DELETE can stop at the first match.
        if (std::find(state.filters.begin(), state.filters.end(), word) != state.filters.end())
            return ServiceReply::json({{"status", false}});
        state.filters.push_back(word);
        return ServiceReply::json({{"status", true}}, 201);
    });

    // 202 when the word was removed.
    service.route("DELETE", "/2025\\.7/user/filters", [](const ServiceRequest& request, ServiceState& state) {
        const auto word = request.queryValue("word");
        if (!word) return ServiceReply::error(400, "Expected the query parameter word");
        auto it = std::find(state.filters.begin(), state.filters.end(), *word);
        if (it == state.filters.end()) return ServiceReply::error(404, "Filter not found");
        state.filters.erase(it);
        return ServiceReply::json({{"status", true}}, 202);
    });

    service.route("PUT", "/2025\\.7/folder", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto body = request.json();
        if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
            return ServiceReply::error(400, "Expected {\"title\": text}");
        // A new folder starts without feeds, which are added through POST. Titles need not be
        // unique; the reply carries the new id.
        nlohmann::json folder = {{"id", state.makeID()}, {"title", body["title"]}, {"feedIDs", nlohmann::json::array()}};
        state.folders.push_back(folder);
        return ServiceReply::json(folder, 201);
    });

    // Renames and changes membership; a feed belongs to one folder at a time.
    service.route("POST", "/2025\\.7/folder", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto body = request.json();
        if (!body.is_object() || !body.contains("folderID") || !body["folderID"].is_number_integer())
            return ServiceReply::error(400, "Expected {\"folderID\": id, ...}");
        auto* folder = state.folder(body["folderID"].get<std::int64_t>());
        // An unknown folder is reported with status false here, whereas DELETE answers 404.
        if (!folder) return ServiceReply::json({{"status", false}});
        if (body.contains("title")) {
            // Checked before anything is written, so a refused request leaves the folder as it
            // was.
            if (!body["title"].is_string()) return ServiceReply::error(400, "title must be text");
            (*folder)["title"] = body["title"];
        }
        // A working copy, written back after both add and del. It has to be taken before the loop
        // below, which removes the added ids from the stored lists, this folder's included. With A
        // = [1, 2] and B = [3], adding 3 to A empties B and makes members [1, 2, 3]; adding 2 to A
        // leaves [1, 2] in the same order.
        auto members = idList(folder->value("feedIDs", nlohmann::json::array()));
        if (body.contains("add") && body["add"].is_array()) {
            for (auto id : idList(body["add"])) {
                for (auto& other : state.folders) {
                    auto ids = idList(other.value("feedIDs", nlohmann::json::array()));
                    std::erase(ids, id);
                    other["feedIDs"] = ids;
                }
                if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
                // Called for each id in the list, also for one that was already a member.
                state.touchFeed(id);
            }
        }
        // Runs after add, so an id named in both lists ends up in no folder.
        if (body.contains("del") && body["del"].is_array())
            for (auto id : idList(body["del"])) {
                std::erase(members, id);
                state.touchFeed(id);
            }
        (*folder)["feedIDs"] = members;
        return ServiceReply::json({{"status", true}});
    });

    service.route("DELETE", "/2025\\.7/folder/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        // The route admits digits only, so the fallback is for a number parseInt gives no value
        // for; 0 is then looked up like any other id.
        const auto folderID = area::parseInt(request.pathParameters[0]).value_or(0);
        if (!state.folder(folderID)) return ServiceReply::error(404, "Folder not found");
        // Only the grouping goes. The feeds stay subscribed and appear outside any folder in the
        // next export.
        std::erase_if(state.folders, [&](const auto& f) { return area::idOf(f) == folderID; });
        return ServiceReply::json({{"status", true}});
    });

    // The subscriptions as an OPML document, feeds grouped by folder.
    service.route("GET", "/2025\\.9/user/opml", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        std::string opml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n"
                           "  <head><title>Subscriptions</title></head>\n  <body>\n";
        // Ids already written under a folder; the second pass leaves them out so that they are not
        // exported twice.
        std::vector<std::int64_t> filed;
        for (const auto& folder : state.folders) {
            opml += "    <outline text=\"" + xmlEscaped(folder.value("title", std::string())) + "\">\n";
            // An id without a matching feed is skipped. A folder left empty is still written, so
            // an import of the result lists it.
            for (auto id : idList(folder.value("feedIDs", nlohmann::json::array())))
                if (auto* feed = state.feed(id)) {
                    opml += outline(*feed, state, "      ");
                    filed.push_back(id);
                }
            opml += "    </outline>\n";
        }
        for (const auto& feed : state.feeds)
            if (std::find(filed.begin(), filed.end(), area::idOf(feed)) == filed.end()) opml += outline(feed, state, "    ");
        opml += "  </body>\n</opml>\n";
        return ServiceReply::raw(200, opml, "text/x-opml; charset=utf-8");
    });

    // An uploaded OPML file (the multipart part "file") read into an import plan; nothing is
    // subscribed: the client adds the feeds itself.
    service.route("POST", "/2025\\.9/user/opml", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        // The first part with this name decides the reply; later ones are not read.
        for (const auto& part : request.parts)
            if (part.name == "file") {
                auto plan = importPlan(part.content);
                if (!plan) return ServiceReply::error(400, "The file is not an OPML document");
                // A feed it cannot read is named by the file when the client adds it.
                auto& titles = state.extra["outlineTitles"];
                // A key that was not there yet starts as null and becomes an object on first use.
                // Titles from earlier imports stay, and a repeated address takes the newest title.
                if (!titles.is_object()) titles = nlohmann::json::object();
                for (const auto& feed : (*plan)["feeds"])
                    if (feed.contains("title") && !feed["title"].get<std::string>().empty()) titles[feed["url"].get<std::string>()] = feed["title"];
                return ServiceReply::json(*plan);
            }
        return ServiceReply::error(400, "Expected the part file");
    });
}

} // namespace mornex::test
