/*
 * Fills the service's in-memory state from a folder of JSON files and finds records in it by id or
 * uuid. load reads the lists first, then derives the next free id and the first change numbers
 * from them. The lookups scan a list from the front and return pointers into it, so adding or
 * removing records can leave an earlier pointer dangling.
 */
#include "tests/support/ServiceState.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace mornex::test {

namespace {

// The first match wins; a record whose id is missing or not an integer is passed over.
nlohmann::json* findByID(std::vector<nlohmann::json>& list, std::int64_t id) {
    for (auto& item : list) {
        auto it = item.find("id");
        if (it != item.end() && it->is_number_integer() && it->get<std::int64_t>() == id) return &item;
    }
    return nullptr;
}

std::optional<nlohmann::json> readJSON(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::ifstream in(file);
    try {
        return nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        // Puts the path in front, since the parser sees only a stream and cannot name the file.
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

std::vector<nlohmann::json> readList(const std::filesystem::path& file) {
    auto json = readJSON(file);
    // A missing file is an empty list, but a present one must hold an array.
    if (!json) return {};
    if (!json->is_array()) throw std::runtime_error(file.string() + ": expected a JSON array");
    return json->get<std::vector<nlohmann::json>>();
}

} // namespace

nlohmann::json* ServiceState::user(std::int64_t id) { return findByID(users, id); }
nlohmann::json* ServiceState::feed(std::int64_t id) { return findByID(feeds, id); }
nlohmann::json* ServiceState::folder(std::int64_t id) { return findByID(folders, id); }
nlohmann::json* ServiceState::article(std::int64_t id) { return findByID(articles, id); }
nlohmann::json* ServiceState::smartFolder(std::int64_t id) { return findByID(smartFolders, id); }

nlohmann::json* ServiceState::userByUUID(const std::string& uuid) {
    for (auto& u : users)
        if (u.value("uuid", std::string()) == uuid) return &u;
    return nullptr;
}

ServiceState ServiceState::load(const std::filesystem::path& folder) {
    ServiceState state;
    state.users = readList(folder / "users.json");
    state.folders = readList(folder / "folders.json");
    state.feeds = readList(folder / "feeds.json");
    state.articles = readList(folder / "articles.json");
    state.smartFolders = readList(folder / "smartFolders.json");
    for (const auto& f : readList(folder / "filters.json"))
        if (f.is_string()) state.filters.push_back(f.get<std::string>());

    // Ids the service hands out follow those of its records; article ids are a space of their
    // own (64-bit, up to the largest), so they stay out.
    std::int64_t maxID = 0;
    for (auto* list : {&state.users, &state.folders, &state.feeds, &state.smartFolders})
        for (const auto& item : *list)
            if (item.contains("id") && item["id"].is_number_integer()) maxID = std::max(maxID, item["id"].get<std::int64_t>());
    // The default start is a floor: a highest id of 42 leaves nextID at 100000, while 250000 moves
    // it to 250001.
    state.nextID = std::max<std::int64_t>(state.nextID, maxID + 1);
    // Loaded records count as changed once, feeds before articles: two feeds and three articles
    // with ids take 1 to 5.
    for (const auto& feed : state.feeds)
        if (feed.contains("id")) state.touchFeed(feed["id"].get<std::int64_t>());
    for (const auto& article : state.articles) state.touchArticle(article["id"].get<std::int64_t>());
    return state;
}

} // namespace mornex::test
