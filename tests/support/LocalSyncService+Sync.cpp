#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"
#include "tests/support/ServiceCrypto.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace mornex::test {

namespace {

constexpr std::size_t kArticlesPerPage = 40;

// Appends `text` quoted when the JSON library writes it as it is (printable ASCII without quote
// or backslash); false, with nothing appended, otherwise.
bool appendAsIs(std::string& out, const std::string& text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    out += '"';
    out += text;
    out += '"';
    return true;
}

// The text `value.dump()` gives, byte for byte, written faster: the library decodes every byte
// of every text as UTF-8, and a long sync's pages are mostly plain text. Texts that need
// escapes or hold other bytes, and numbers with a fraction, are still written by the library
// (which also still refuses invalid UTF-8).
void appendDump(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            if (!appendAsIs(out, key)) out += nlohmann::json(key).dump();
            out += ':';
            appendDump(out, member);
        }
        out += '}';
        return;
    }
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
            if (!first) out += ',';
            first = false;
            appendDump(out, element);
        }
        out += ']';
        return;
    }
    case Type::string:
        if (appendAsIs(out, value.get_ref<const std::string&>())) return;
        break;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::null: out += "null"; return;
    case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    default: break;
    }
    out += value.dump();
}

// An article as a change-set page carries it: every key the client requires is present.
nlohmann::json wireArticle(const nlohmann::json& article) {
    nlohmann::json out = article;
    const auto id = area::idOf(article);
    for (const char* key : {"title", "url", "author"})
        if (!out.contains(key) || !out[key].is_string()) out[key] = "";
    if (!out.contains("guid") || !out["guid"].is_string()) out["guid"] = std::to_string(id);
    if (!out.contains("feedID") || !out["feedID"].is_number_integer()) out["feedID"] = 0;
    if (!out.contains("enclosures") || !out["enclosures"].is_array()) out["enclosures"] = nlohmann::json::array();
    for (const char* key : {"fulltext", "read", "bookmarked"})
        if (!out.contains(key) || !out[key].is_boolean()) out[key] = false;
    out.erase("fullText");
    return out;
}

// The same, written straight into a reply: an article that lacks only some keys gets them
// added to its text, so the page never copies its content trees. One with a key of the wrong
// kind goes through wireArticle.
void appendWireArticle(std::string& out, const nlohmann::json& article, std::int64_t id) {
    bool copy = article.contains("fullText");
    std::string missing;
    auto require = [&](const char* key, bool (nlohmann::json::*isRight)() const noexcept, const std::string& fallback) {
        auto it = article.find(key);
        if (it == article.end())
            missing += std::string(",\"") + key + "\":" + fallback;
        else if (!((*it).*isRight)())
            copy = true;
    };
    for (const char* key : {"title", "url", "author"}) require(key, &nlohmann::json::is_string, "\"\"");
    require("guid", &nlohmann::json::is_string, "\"" + std::to_string(id) + "\"");
    require("feedID", &nlohmann::json::is_number_integer, "0");
    require("enclosures", &nlohmann::json::is_array, "[]");
    for (const char* key : {"fulltext", "read", "bookmarked"}) require(key, &nlohmann::json::is_boolean, "false");
    if (copy || !article.is_object()) {
        out += wireArticle(article).dump();
        return;
    }
    const std::size_t start = out.size();
    appendDump(out, article);
    if (!missing.empty()) {
        if (out.size() - start == 2) missing.erase(0, 1);  // "{}"
        out.insert(out.size() - 1, missing);
    }
}

nlohmann::json wireFeed(const nlohmann::json& feed) {
    nlohmann::json out = feed;
    for (const char* key : {"title", "url"})
        if (!out.contains(key) || !out[key].is_string()) out[key] = "";
    if (!out.contains("status") || !out["status"].is_boolean()) out["status"] = true;
    return out;
}

std::optional<std::int64_t> folderOf(const ServiceState& state, std::int64_t feedID) {
    for (const auto& folder : state.folders)
        if (folder.contains("feedIDs") && folder["feedIDs"].is_array())
            for (const auto& id : folder["feedIDs"])
                if (id.is_number_integer() && id.get<std::int64_t>() == feedID) return area::idOf(folder);
    return std::nullopt;
}

// The state the token stands for: 0 for a fresh sync or a token the service never gave.
std::int64_t sequenceOf(const ServiceState& state, const std::string& tokenID) {
    auto it = state.changeTokens.find(tokenID);
    return it == state.changeTokens.end() ? 0 : it->second;
}

// The articles changed after a sequence, oldest change first. Kept from one request to the
// next while the state is unchanged:
// the pages of one sync all ask with the same token, and sorting every article again per
// page made the service, not the client, the slow side of a long sync.
class ChangedArticles {
public:
    using List = std::vector<std::pair<std::int64_t, const nlohmann::json*>>;

    const List& since(const ServiceState& state, std::int64_t since) {
        const Key key{since, state.sequence, state.articleChanged.size(), state.articles.data(), state.articles.size()};
        if (key_ == key) return list_;
        key_ = key;
        std::unordered_map<std::int64_t, const nlohmann::json*> byID;
        byID.reserve(state.articles.size());
        for (const auto& a : state.articles) byID.emplace(area::idOf(a), &a);
        std::vector<std::tuple<std::int64_t, std::int64_t, const nlohmann::json*>> changed;
        for (const auto& [id, sequence] : state.articleChanged)
            if (auto it = byID.find(id); sequence > since && it != byID.end()) changed.emplace_back(sequence, id, it->second);
        std::sort(changed.begin(), changed.end(),
                  [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
        list_.clear();
        ids_.clear();
        list_.reserve(changed.size());
        ids_.reserve(changed.size());
        for (const auto& [sequence, id, article] : changed) {
            list_.emplace_back(sequence, article);
            ids_.push_back(id);
        }
        return list_;
    }

    // The id of the list's article at `index`, as it was when the list was made.
    std::int64_t idAt(std::size_t index) const { return ids_[index]; }

    // False when an article of [first, end) was given another id in place since the list was
    // made (the key cannot see that); the list is then made again at the next call.
    bool stillValid(std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            if (area::idOf(*list_[i].second) == ids_[i]) continue;
            key_.reset();
            return false;
        }
        return true;
    }

private:
    using Key = std::tuple<std::int64_t, std::int64_t, std::size_t, const void*, std::size_t>;
    std::optional<Key> key_;
    List list_;
    std::vector<std::int64_t> ids_;
};

} // namespace

void registerSyncRoutes(LocalSyncService& service) {
    auto changed = std::make_shared<ChangedArticles>();
    // The token id given out for each state, so that every page of one change set carries the
    // same token: the state after its last page. A client that stores it with an early page
    // skips the rest of the change set.
    auto issued = std::make_shared<std::map<std::int64_t, std::string>>();
    // One page of everything that changed since the token; 304 when nothing did.
    service.route("POST", "/2026\\.2/sync", [changed, issued](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        if (request.queryValue("userID") != std::to_string(request.userID))
            return ServiceReply::error(403, "userID does not match the signature");
        const auto token = request.queryValue("token");
        const auto tokenID = request.queryValue("tokenID");
        const auto page = area::parseInt(request.queryValue("page").value_or(""));
        if (!token || !tokenID || !page || *page < 1) return ServiceReply::error(400, "Expected token, tokenID and page from 1");
        const auto since = sequenceOf(state, *tokenID);

        const std::size_t first = static_cast<std::size_t>(*page - 1) * kArticlesPerPage;
        const ChangedArticles::List* list = &changed->since(state, since);
        if (!changed->stillValid(first, std::min(list->size(), first + kArticlesPerPage)))
            list = &changed->since(state, since);
        const auto& articles = *list;
        auto customFeeds = nlohmann::json::array();
        auto newFeeds = nlohmann::json::array();
        // Most pages follow no feed change: the feeds are then not walked at all.
        const bool feedsChanged = std::any_of(state.feedChanged.begin(), state.feedChanged.end(),
                                              [since](const auto& entry) { return entry.second > since; });
        const std::size_t feedsToWalk = feedsChanged ? state.feeds.size() : 0;
        for (std::size_t i = 0; i < feedsToWalk; ++i) {
            const auto& feed = state.feeds[i];
            const auto id = area::idOf(feed);
            auto it = state.feedChanged.find(id);
            if (it == state.feedChanged.end() || it->second <= since) continue;
            newFeeds.push_back(wireFeed(feed));
            if (auto name = state.customNames.find(id); name != state.customNames.end())
                customFeeds.push_back({{"userID", request.userID}, {"feedID", id}, {"title", name->second}});
        }
        if (articles.empty() && newFeeds.empty()) return ServiceReply::empty(304);

        const std::size_t pages = std::max<std::size_t>(1, (articles.size() + kArticlesPerPage - 1) / kArticlesPerPage);
        const std::size_t end = std::min(articles.size(), first + kArticlesPerPage);
        std::string newTokenID;
        if (auto it = issued->find(state.sequence); it != issued->end()) {
            auto known = state.changeTokens.find(it->second);
            if (known != state.changeTokens.end() && known->second == state.sequence) newTokenID = it->second;
        }
        if (newTokenID.empty()) {
            // Token ids are opaque texts, never plain numbers.
            newTokenID = crypto::base64(std::to_string(state.makeID()));
            state.changeTokens[newTokenID] = state.sequence;
            (*issued)[state.sequence] = newTokenID;
        }
        // Written as text: building the page as one JSON value copied every article twice.
        std::string body = "{\"articles\":[";
        std::string reads = "{";
        for (std::size_t i = first; i < end; ++i) {
            const auto& article = *articles[i].second;
            const auto id = changed->idAt(i);  // checked by stillValid above
            if (i > first) {
                body += ',';
                reads += ',';
            }
            appendWireArticle(body, article, id);
            reads += '"' + std::to_string(id) + "\":" + (article.value("read", false) ? "true" : "false");
        }
        body += "],\"reads\":" + reads + "}";
        body += ",\"changeToken\":" + nlohmann::json("token-" + newTokenID).dump();
        body += ",\"changeTokenID\":" + nlohmann::json(newTokenID).dump();
        body += ",\"customFeeds\":" + customFeeds.dump();
        body += ",\"feeds\":" + nlohmann::json{{"new", newFeeds}, {"deleted", nlohmann::json::array()}, {"moved", nlohmann::json::array()}}.dump();
        body += ",\"pages\":" + std::to_string(pages) + "}";
        return ServiceReply::raw(200, std::move(body), "application/json");
    });

    // The service's records of the given feeds: subscribed ones as new (with their folder),
    // the others as deleted.
    service.route("POST", "/2024\\.2/feeds", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        if (request.queryValue("userID") != std::to_string(request.userID))
            return ServiceReply::error(403, "userID does not match the signature");
        const auto body = request.json();
        if (!body.is_object() || !body.contains("feedIDs") || !body["feedIDs"].is_array())
            return ServiceReply::error(400, "Expected {\"feedIDs\": [ids]}");
        nlohmann::json set = {{"new", nlohmann::json::array()}, {"deleted", nlohmann::json::array()}, {"moved", nlohmann::json::array()}};
        for (const auto& id : body["feedIDs"]) {
            if (!id.is_number_integer()) return ServiceReply::error(400, "Feed ids are integers");
            const auto feedID = id.get<std::int64_t>();
            if (auto* feed = state.feed(feedID)) {
                set["new"].push_back(wireFeed(*feed));
                if (auto folder = folderOf(state, feedID)) set["moved"].push_back({{"feedID", feedID}, {"folderID", *folder}});
            } else {
                set["deleted"].push_back(feedID);
            }
        }
        return ServiceReply::json(set);
    });
}

} // namespace mornex::test
