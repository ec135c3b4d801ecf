#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mornex::test {

// Everything the local sync service knows, as the JSON objects it sends on the wire.
// One account's data: the service keeps a list of users (for sign-in) but one set of
// feeds, folders and articles, which is all a single-user desktop client ever sees.
// Guarded by the service's lock: reach it through LocalSyncService::withState.
struct ServiceState {
    std::vector<nlohmann::json> users;         // {"id","uuid","status","created","filters",...}
    std::vector<nlohmann::json> folders;       // {"id","title","feedIDs":[...]}
    std::vector<nlohmann::json> feeds;         // feed records: "id","title","url","status",...
    std::vector<nlohmann::json> articles;      // article records with "content" trees
    std::vector<nlohmann::json> smartFolders;  // {"userID","id","title","created","modified","notifyNewArticles","predicate"}
    std::vector<std::string> filters;          // keyword filters
    std::map<std::int64_t, std::string> customNames;  // feed id -> the user's title
    std::set<std::int64_t> pushSubscriptions;         // feed ids with server push
    std::optional<std::string> pushToken;
    nlohmann::json appSettings = {{"rstr", true}, {"cv", false}, {"igs", false}, {"fdp", false}};

    // Change tracking for the token exchange: every change of an article (new, read state,
    // bookmark) bumps `sequence` and records it under the article id.
    std::int64_t sequence = 0;
    std::map<std::int64_t, std::int64_t> articleChanged;  // article id -> sequence of its last change
    std::map<std::int64_t, std::int64_t> feedChanged;     // feed id -> sequence
    std::map<std::string, std::int64_t> changeTokens;     // token id -> sequence it stands for

    // Room for request areas that need state of their own.
    nlohmann::json extra = nlohmann::json::object();

    std::int64_t nextID = 100000;  // ids handed out by the service
    std::int64_t makeID() { return nextID++; }

    nlohmann::json* user(std::int64_t id);
    nlohmann::json* userByUUID(const std::string& uuid);
    nlohmann::json* feed(std::int64_t id);
    nlohmann::json* folder(std::int64_t id);
    nlohmann::json* article(std::int64_t id);
    nlohmann::json* smartFolder(std::int64_t id);

    void touchArticle(std::int64_t id) { articleChanged[id] = ++sequence; }
    void touchFeed(std::int64_t id) { feedChanged[id] = ++sequence; }

    // Reads users.json, folders.json, feeds.json, articles.json, smartFolders.json and
    // filters.json from `folder` (each optional). Throws std::runtime_error on a file that
    // is not valid JSON of the expected shape.
    static ServiceState load(const std::filesystem::path& folder);
};

} // namespace mornex::test
