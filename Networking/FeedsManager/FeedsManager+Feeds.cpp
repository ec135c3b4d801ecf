/*
 * Fetches the user's feeds and folders, and changes subscriptions and custom titles. getFeeds
 * builds records from the reply and then links them by feed id: custom titles onto feeds, feeds
 * into folders. Both addFeed overloads subscribe first and store the returned feed only after the
 * service has accepted it. removeFeed and setCustomName only talk to the service and leave stored
 * records as they are.
 */
#include "Networking/FeedsManager/FeedsManager+Feeds.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/TUFeed.h"

#include <chrono>
#include <unordered_map>

namespace mornex {

using namespace requests;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of "?date=".
constexpr double kReferenceDateOffset = 978307200.0;

// Gives a title that is not text a readable form: 42 becomes "42" and true becomes "true", while
// null, an array or an object gives an empty string. Integers are tested before numbers in
// general, as they would otherwise be formatted as doubles.
std::string localNameText(const nlohmann::json& title) {
    if (title.is_string()) return title.get<std::string>();
    if (title.is_number_integer()) return title.dump();
    if (title.is_number()) return FeedsManager::timestampText(title.get<double>());
    if (title.is_boolean()) return title.get<bool>() ? "true" : "false";
    return {};
}

std::shared_ptr<Plinth::ManagedObjectContext> requireFeedsContext(std::shared_ptr<Plinth::ManagedObjectContext> context) {
    if (!context) throw makeError("The client has no store context.", 500);
    return context;
}

// The subscribe reply as a feed object: 304 and 204 are the service's two refusals; any other
// status that is no success, and an empty reply, are errors.
nlohmann::json subscribeReply(FeedsManager& client, const nlohmann::json& body, std::int64_t userID) {
    auto reply = exchange(client, "/2023.7/feed", "PUT", {{"userID", std::to_string(userID)}}, body);
    const long status = reply.response.statusCode;
    if (status == 304) throw FeedsManagerError::general("Feed already exists in your list");
    // 204 is itself a 2xx status, so it has to be caught before the success check below.
    if (status == 204) throw FeedsManagerError::general("Invalid feed URL, please check the URL");
    requireSuccessStatus(status);
    if (reply.data.empty()) throw FeedsManager::statusError(status);
    auto object = parseJSON(reply.data);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    return object;
}

// The id goes into the subscribe query, so a missing one or one below 1 is refused with 401 before
// any request.
std::int64_t requirePositiveUserID(const FeedsManager& client) {
    auto userID = client.userID();
    if (!userID || *userID < 1) throw FeedsManager::statusError(401);
    return *userID;
}

} // namespace

GetFeedsResult getFeeds(FeedsManager& client, std::shared_ptr<Plinth::ManagedObjectContext> context, bool withDate) {
    requireUserID(client);
    std::string path = "/2025.7/feeds";
    if (withDate) {
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Counted from 2001, not 1970: a Unix time of 1000000000 is sent as 21692800 seconds.
        path += "?date=" + FeedsManager::timestampText(now - kReferenceDateOffset);
    }
    auto reply = exchange(client, path, "GET");
    requireSuccessStatus(reply);
    const auto object = parseJSON(reply.data);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    const auto feedsIt = object.find("feeds");
    const auto foldersIt = object.find("folders");
    // Both lists are required, and this is settled before any record is created, so a malformed
    // reply leaves nothing in the context.
    if (feedsIt == object.end() || !feedsIt->is_array() || foldersIt == object.end() || !foldersIt->is_array())
        throw FeedsManager::invalidResponseError();

    auto ctx = requireFeedsContext(context ? context : client.moc());
    return ctx->performAndWait([&] {
        GetFeedsResult result;
        // List entries that are not objects are skipped, for folders and feeds alike.
        for (const auto& folder : *foldersIt)
            if (folder.is_object()) result.folders.push_back(Plinth::FolderMO::from(folder, *ctx));
        for (const auto& feed : *feedsIt)
            if (feed.is_object()) result.feeds.push_back(Plinth::FeedMO::from(feed, *ctx));

        // The first feed listed with an id, looked up once per folder member (thousands).
        std::unordered_map<std::int64_t, std::shared_ptr<Plinth::FeedMO>> feedByID;
        feedByID.reserve(result.feeds.size());
        // emplace keeps the first entry for a key, so with a repeated id the titles and folder
        // links go to the first record. The result still lists every record.
        for (const auto& f : result.feeds) feedByID.emplace(f->feedID(), f);
        auto firstFeed = [&](std::int64_t feedID) -> std::shared_ptr<Plinth::FeedMO> {
            auto it = feedByID.find(feedID);
            return it == feedByID.end() ? nullptr : it->second;
        };
        // Custom titles are optional; a reply without them is still complete.
        if (auto names = object.find("localNames"); names != object.end() && names->is_array()) {
            for (const auto& entry : *names) {
                if (!entry.is_object()) continue;
                const auto id = Plinth::jsonread::int64(entry, "id").value_or(0);
                // Titles for feeds that are not in the list are ignored. A missing title reads as
                // null and so sets an empty name.
                if (auto feed = firstFeed(id)) feed->setLocalName(localNameText(entry.value("title", nlohmann::json())));
            }
        }
        for (const auto& folder : result.folders) {
            std::vector<std::shared_ptr<Plinth::FeedMO>> members;
            // Ids without a listed feed are dropped: a folder naming 7 and 9 when only 7 is listed
            // gets one member. A folder without ids gets an empty set.
            for (auto id : folder->feedIDs().value_or(std::vector<std::int64_t>{}))
                if (auto feed = firstFeed(id)) members.push_back(feed);
            folder->addFeedsSet(members);
        }
        return result;
    });
}

std::shared_ptr<Plinth::FeedMO> addFeed(FeedsManager& client, const std::string& url,
                                        std::shared_ptr<Plinth::ManagedObjectContext> context) {
    const auto userID = requirePositiveUserID(client);
    // A refusal throws here, before a context is chosen, so nothing is stored for it.
    const auto object = subscribeReply(client, {{"url", url}}, userID);
    auto ctx = context ? context : client.moc();
    // The last resort of this overload only; the one that takes a feed id throws when the client
    // has no context.
    if (!ctx) ctx = Plinth::PersistenceController::shared()->viewContext();
    return ctx->performAndWait([&] {
        auto feed = Plinth::FeedMO::from(object, *ctx);
        ctx->saveIfNeeded();
        return feed;
    });
}

std::shared_ptr<Plinth::TUFeed> addFeed(FeedsManager& client, std::int64_t feedID) {
    const auto userID = requirePositiveUserID(client);
    const auto object = subscribeReply(client, {{"feedID", feedID}}, userID);
    auto ctx = requireFeedsContext(client.moc());
    return ctx->performAndWait([&] {
        auto feed = Plinth::FeedMO::from(object, *ctx);
        ctx->saveIfNeeded();
        // Converted inside the block, while the record is used on its own context; the caller
        // receives the TUFeed and not the managed record.
        return Plinth::TUFeed::with(*feed);
    });
}

// Any status below 400 counts as removed. The 404 is tested first so that its error can name the
// feed.
void removeFeed(FeedsManager& client, std::int64_t feedID) {
    requireUserID(client);
    auto reply = exchange(client, "/2025.7/feeds/" + std::to_string(feedID), "DELETE");
    const long status = reply.response.statusCode;
    if (status == 404) throw notFound("feed " + std::to_string(feedID));
    // The refusal keeps its status, so it never reads as a failure of the service.
    if (status >= 400) throw makeError("An unknown error occurred when removing this feed from your account", status);
}

bool setCustomName(FeedsManager& client, std::int64_t feedID, const std::string& name) {
    // Clearing is sent as an empty object, without a "title" key.
    const nlohmann::json body = name.empty() ? nlohmann::json::object() : nlohmann::json{{"title", name}};
    auto reply = exchange(client, "/2025.7/feeds/" + std::to_string(feedID) + "/customName", "POST", {}, body);
    // A refusing status is returned as false and not thrown, so the caller has to look at the
    // result.
    return reply.response.statusCode < 300;
}

} // namespace mornex
