#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"
#include "tests/support/ServiceCrypto.h"

#include <algorithm>

namespace mornex::test {

namespace {

constexpr std::size_t kArticlesPerPage = 40;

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

} // namespace

void registerSyncRoutes(LocalSyncService& service) {
    // One page of everything that changed since the token; 304 when nothing did.
    service.route("POST", "/2026\\.2/sync", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        if (request.queryValue("userID") != std::to_string(request.userID))
            return ServiceReply::error(403, "userID does not match the signature");
        const auto token = request.queryValue("token");
        const auto tokenID = request.queryValue("tokenID");
        const auto page = area::parseInt(request.queryValue("page").value_or(""));
        if (!token || !tokenID || !page || *page < 1) return ServiceReply::error(400, "Expected token, tokenID and page from 1");
        const auto since = sequenceOf(state, *tokenID);

        // Oldest change first, so that the token of a page stands for everything up to its last
        // article: a client that stored it resumes with the articles after that page.
        std::vector<std::pair<std::int64_t, const nlohmann::json*>> articles;
        for (const auto& a : state.articles) {
            auto it = state.articleChanged.find(area::idOf(a));
            if (it != state.articleChanged.end() && it->second > since) articles.emplace_back(it->second, &a);
        }
        std::sort(articles.begin(), articles.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        auto customFeeds = nlohmann::json::array();
        auto newFeeds = nlohmann::json::array();
        for (const auto& feed : state.feeds) {
            const auto id = area::idOf(feed);
            auto it = state.feedChanged.find(id);
            if (it == state.feedChanged.end() || it->second <= since) continue;
            newFeeds.push_back(wireFeed(feed));
            if (auto name = state.customNames.find(id); name != state.customNames.end())
                customFeeds.push_back({{"userID", request.userID}, {"feedID", id}, {"title", name->second}});
        }
        if (articles.empty() && newFeeds.empty()) return ServiceReply::empty(304);

        const std::size_t pages = std::max<std::size_t>(1, (articles.size() + kArticlesPerPage - 1) / kArticlesPerPage);
        const std::size_t first = static_cast<std::size_t>(*page - 1) * kArticlesPerPage;
        auto pageArticles = nlohmann::json::array();
        auto reads = nlohmann::json::object();
        const std::size_t end = std::min(articles.size(), first + kArticlesPerPage);
        for (std::size_t i = first; i < end; ++i) {
            pageArticles.push_back(wireArticle(*articles[i].second));
            reads[std::to_string(area::idOf(*articles[i].second))] = articles[i].second->value("read", false);
        }
        const std::int64_t covered = end < articles.size() && end > 0 ? articles[end - 1].first : state.sequence;
        // Token ids are opaque texts, never plain numbers.
        const std::string newTokenID = crypto::base64(std::to_string(state.makeID()));
        state.changeTokens[newTokenID] = covered;
        return ServiceReply::json({{"changeToken", "token-" + newTokenID},
                                   {"changeTokenID", newTokenID},
                                   {"customFeeds", customFeeds},
                                   {"articles", pageArticles},
                                   {"reads", reads},
                                   {"feeds", {{"new", newFeeds}, {"deleted", nlohmann::json::array()}, {"moved", nlohmann::json::array()}}},
                                   {"pages", pages}});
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
