/*
 * Keeps the user's feed list in the shared ServiceState: lists it, subscribes, unsubscribes and
 * sets the user's own titles. Each handler first asks area::refuseWithoutUser and returns its
 * refusal before reading or changing anything. Subscribing looks among the current feeds, then in
 * the catalog through catalogFeed, and for an unknown address makes a new feed named by nameOf;
 * both ways of adding end in subscribe. Handlers that change a feed call state.touchFeed with its
 * id after the change.
 */
#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"

#include <algorithm>

namespace mornex::test {

namespace {

bool isWebAddress(const std::string& url) {
    return (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) && url.find(' ') == std::string::npos &&
           url.size() > 8;
}

// A feed the service cannot read is named by the title an imported OPML file gave it, else by
// its address without the scheme (host and path), so feeds of one site keep apart.
std::string nameOf(const std::string& url, const ServiceState& state) {
    // The conditional yields a temporary, a copy or a null value, which this const reference keeps
    // alive to the end of the function.
    const auto& titles = state.extra.contains("outlineTitles") ? state.extra["outlineTitles"] : nlohmann::json();
    if (titles.is_object() && titles.contains(url) && titles[url].is_string()) return titles[url].get<std::string>();
    // Relies on the caller having passed the address through isWebAddress, so "://" is there to be
    // found.
    const auto start = url.find("://") + 3;
    auto name = url.substr(start, url.find_first_of("?#", start) - start);
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Feeds the service knows but the user has not subscribed: state.extra["catalog"].
nlohmann::json* catalogFeed(ServiceState& state, const std::function<bool(const nlohmann::json&)>& match) {
    // Indexing adds a null "catalog" when there is none, hence the array test before the loop.
    auto& catalog = state.extra["catalog"];
    if (!catalog.is_array()) return nullptr;
    for (auto& feed : catalog)
        if (match(feed)) return &feed;
    return nullptr;
}

// Takes the feed by value: the new "modified" time goes on the copy, and a catalog entry stays as
// it was, ready for a later subscription.
ServiceReply subscribe(ServiceState& state, nlohmann::json feed) {
    feed["modified"] = area::nowISO8601();
    state.feeds.push_back(feed);
    state.touchFeed(area::idOf(feed));
    return ServiceReply::json(feed);
}

} // namespace

void registerFeedRoutes(LocalSyncService& service) {
    // The user's feeds and folders, with the user's own feed titles.
    service.route("GET", "/2025\\.7/feeds", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        auto localNames = nlohmann::json::array();
        for (const auto& [id, title] : state.customNames) localNames.push_back({{"id", id}, {"title", title}});
        return ServiceReply::json({{"feeds", state.feeds}, {"folders", state.folders}, {"localNames", localNames}});
    });

    // Subscribes by address ({"url"}) or by the service's feed id ({"feedID"}). 304: already
    // subscribed; 204: not a feed the service can read.
    service.route("PUT", "/2023\\.7/feed", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        // Compared as text; a missing userID is an empty optional, which equals no string, so it
        // is refused too.
        if (request.queryValue("userID") != std::to_string(request.userID))
            return ServiceReply::error(403, "userID does not match the signature");
        const auto body = request.json();
        if (!body.is_object()) return ServiceReply::error(400, "Expected a JSON object");
        // When a body has both keys, the address decides and feedID is not looked at.
        if (body.contains("url")) {
            if (!body["url"].is_string()) return ServiceReply::error(400, "url must be text");
            const auto url = body["url"].get<std::string>();
            if (!isWebAddress(url)) return ServiceReply::empty(204);
            // Must come before the catalog search: subscribing leaves the entry in the catalog, so
            // without this test a second request would add the feed twice. Addresses are compared
            // exactly, so one with a trailing slash is another feed.
            for (const auto& feed : state.feeds)
                if (feed.value("url", std::string()) == url) return ServiceReply::empty(304);
            if (auto* known = catalogFeed(state, [&](const auto& f) { return f.value("url", std::string()) == url; }))
                return subscribe(state, *known);
            const auto now = area::nowISO8601();
            return subscribe(state, {{"id", state.makeID()}, {"title", nameOf(url, state)}, {"url", url},
                                     {"status", true}, {"created", now}});
        }
        if (body.contains("feedID")) {
            if (!body["feedID"].is_number_integer()) return ServiceReply::error(400, "feedID must be an integer");
            const auto feedID = body["feedID"].get<std::int64_t>();
            if (state.feed(feedID)) return ServiceReply::empty(304);
            if (auto* known = catalogFeed(state, [&](const auto& f) { return area::idOf(f) == feedID; }))
                return subscribe(state, *known);
            // Unlike an address, an unknown id gives nothing to build a feed from.
            return ServiceReply::empty(204);
        }
        return ServiceReply::error(400, "Expected url or feedID");
    });

    // Unsubscribes: the feed leaves its folder, its custom title and its push subscription.
    service.route("DELETE", "/2025\\.7/feeds/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto feedID = area::parseInt(request.pathParameters[0]).value_or(0);
        if (!state.feed(feedID)) return ServiceReply::error(404, "Feed not found");
        std::erase_if(state.feeds, [&](const auto& f) { return area::idOf(f) == feedID; });
        for (auto& folder : state.folders)
            if (folder.contains("feedIDs") && folder["feedIDs"].is_array()) {
                // Copied into a vector of integers so that std::erase can remove the id by value,
                // then written back: [4, 7, 9] without 7 becomes [4, 9].
                auto ids = folder["feedIDs"].get<std::vector<std::int64_t>>();
                std::erase(ids, feedID);
                folder["feedIDs"] = ids;
            }
        state.customNames.erase(feedID);
        state.pushSubscriptions.erase(feedID);
        state.touchFeed(feedID);
        return ServiceReply::json({{"status", true}});
    });

    // The user's own title of a feed; {} clears it.
    service.route("POST", "/2025\\.7/feeds/(\\d+)/customName", [](const ServiceRequest& request, ServiceState& state) {
        if (auto refusal = area::refuseWithoutUser(request)) return *refusal;
        const auto feedID = area::parseInt(request.pathParameters[0]).value_or(0);
        if (!state.feed(feedID)) return ServiceReply::error(404, "Feed not found");
        const auto body = request.json();
        if (!body.is_object()) return ServiceReply::error(400, "Expected a JSON object");
        // Only a missing title clears the name. A null title is present but not text, so it gets
        // 400, and an empty text is stored as the name.
        if (!body.contains("title")) {
            state.customNames.erase(feedID);
        } else if (body["title"].is_string()) {
            state.customNames[feedID] = body["title"].get<std::string>();
        } else {
            return ServiceReply::error(400, "title must be text");
        }
        state.touchFeed(feedID);
        return ServiceReply::json({{"status", true}});
    });
}

} // namespace mornex::test
