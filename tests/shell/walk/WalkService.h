#pragma once

// What the service holds against what the store holds, after a command: subscriptions, folders
// and their feeds, smart folders, the user's feed names, and each stored article's read and
// bookmark flags. And what a list shows against what the store says it must show.

#include "tests/shell/walk/CommandWalk.h"

#include "app/tasks/ReadTask.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace walk_test {

// One side's holdings, each entry written as the text a difference names.
struct Holdings {
    std::map<std::string, std::string> entries;  // "feed 104" -> "subscribed, in folder 3", ...
    // The store's articles stamped two weeks back or earlier: they arrive read, whatever the service says.
    std::set<std::string> aged;
};

// The service's holdings, read under its lock. Articles only as far as the store holds them:
// the service keeps the articles of feeds nobody reads any more.
inline Holdings serviceHoldings(Walk& w, const std::set<std::string>& storedArticles) {
    return w.service->withState([&](test::ServiceState& s) {
        Holdings h;
        std::map<std::int64_t, std::int64_t> folderOf;
        for (const auto& folder : s.folders) {
            const auto id = folder.value("id", std::int64_t(0));
            h.entries["folder " + std::to_string(id)] = "titled \"" + folder.value("title", std::string()) + "\"";
            if (folder.contains("feedIDs") && folder["feedIDs"].is_array())
                for (const auto& feed : folder["feedIDs"])
                    if (feed.is_number_integer()) folderOf[feed.get<std::int64_t>()] = id;
        }
        for (const auto& feed : s.feeds) {
            const auto id = feed.value("id", std::int64_t(0));
            auto folder = folderOf.find(id);
            auto name = s.customNames.find(id);
            h.entries["feed " + std::to_string(id)] =
                "subscribed" + (folder == folderOf.end() ? std::string(", in no folder") : ", in folder " + std::to_string(folder->second)) +
                (name == s.customNames.end() || name->second.empty() ? std::string(", no name of the user's") : ", named \"" + name->second + "\"");
        }
        for (const auto& folder : s.smartFolders)
            h.entries["smart folder " + std::to_string(folder.value("id", std::int64_t(0)))] =
                "titled \"" + folder.value("title", std::string()) + "\"";
        for (const auto& identifier : storedArticles) {
            const auto* a = s.article(std::stoll(identifier));
            if (!a) continue;
            h.entries["article " + identifier] = std::string(a->value("read", false) ? "read" : "unread") +
                                                 (a->value("bookmarked", false) ? ", bookmarked" : ", not bookmarked");
        }
        return h;
    });
}

inline Holdings storeHoldings(Walk& w, std::set<std::string>& storedArticles) {
    auto ctx = w.store->temporaryContext("walk-holdings", false);
    return ctx->performAndWait([&] {
        Holdings h;
        for (auto& folder : Plinth::Managed::fetch<Plinth::FolderMO>(*ctx))
            h.entries["folder " + std::to_string(folder->folderID())] = "titled \"" + folder->title().value_or("") + "\"";
        for (auto& feed : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx)) {
            auto folder = feed->folder();
            const auto name = feed->localName().value_or("");
            h.entries["feed " + std::to_string(feed->feedID())] =
                "subscribed" + (folder ? ", in folder " + std::to_string(folder->folderID()) : std::string(", in no folder")) +
                (name.empty() ? std::string(", no name of the user's") : ", named \"" + name + "\"");
        }
        for (auto& folder : Plinth::Managed::fetch<Plinth::SmartFolderMO>(*ctx))
            h.entries["smart folder " + std::to_string(folder->id())] = "titled \"" + folder->title().value_or("") + "\"";
        const auto threshold = Plinth::readThreshold(Plinth::ArticlesStore::shared().now()).secondsSince1970;
        for (auto& a : ctx->fetch(Plinth::FetchRequest<Plinth::Article>())) {
            const auto d = WalkStore::described(*a);
            storedArticles.insert(d.identifier);
            if (d.timestamp && *d.timestamp <= threshold) h.aged.insert("article " + d.identifier);
            h.entries["article " + d.identifier] =
                std::string(d.read ? "read" : "unread") + (d.bookmarked ? ", bookmarked" : ", not bookmarked");
        }
        return h;
    });
}

// Each entry on which the two sides differ, by its name: what the store holds, what the service does.
using Differences = std::map<std::string, std::string>;
inline Differences differences(const Holdings& store, const Holdings& service) {
    Differences out;
    for (const auto& [key, held] : store.entries) {
        auto there = service.entries.find(key);
        if (there == service.entries.end()) out[key] = key + ": the store has it (" + held + "), the service not";
        else if (there->second != held && !(store.aged.count(key) && held.starts_with("read") && there->second == "un" + held))
            out[key] = key + ": " + held + " in the store, " + there->second + " on the service";
    }
    for (const auto& [key, held] : service.entries)
        if (!store.entries.count(key) && !key.starts_with("article ")) out[key] = key + ": the service has it (" + held + "), the store not";
    return out;
}

// Whether the read and unread marks queued so far have left for the service and been
// answered; when some wait, the read task is woken at once instead of in its few seconds.
inline bool readMarksGone() {
    auto reads = std::dynamic_pointer_cast<ReadTask>(VIZidivuviv::OperationsManager::shared().task("Reads"));
    if (!reads) return false;
    auto pending = [](const std::optional<ReadTask::IDSet>& set) { return set && !set->empty(); };
    const bool busy = reads->isTaskRunning() || reads->isBlocked();
    if (pending(reads->articlesToMarkRead()) || pending(reads->articlesToMarkUnread())) {
        if (!busy) reads->tickle(0);
        return false;
    }
    return !busy;
}
// Waits for that; false when marks are still queued after the wait.
inline bool readMarksSent(Walk& w) {
    return test::waitUntil([&] {
        w.advance(0.05);
        return readMarksGone();
    });
}

// What the service and the store now hold differently, the read marks sent first. A change the
// store already shows may still be on its way to the service (a request under way, a mark the
// store took a moment later): the sides get a second of the clock to agree on each entry but
// those `known` already names.
inline Differences serviceDifferences(Walk& w, const Differences& known = {}) {
    Differences found;
    auto compare = [&] {
        std::set<std::string> articles;
        const auto store = storeHoldings(w, articles);
        found = differences(store, serviceHoldings(w, articles));
        return std::ranges::all_of(found, [&](const auto& d) { return known.count(d.first) > 0; });
    };
    if (!readMarksSent(w)) return {{"read marks", "read marks are still queued for the service"}};
    if (!w.holdsWithin(1.0, [&] { return readMarksGone() && compare(); })) {
        if (!readMarksSent(w)) return {{"read marks", "read marks are still queued for the service"}};
        compare();
    }
    return found;
}

// "" when the service holds the article read (unread) and bookmarked (not) as the store does,
// the read marks sent first; else what differs.
inline std::string articleAgrees(Walk& w, const std::string& identifier) {
    if (!readMarksSent(w)) return "read marks are still queued for the service";
    const auto stored = w.storedArticle(identifier);
    if (!stored) return identifier + " is not stored";
    const auto onService = w.service->withState([&](test::ServiceState& s) -> std::optional<std::pair<bool, bool>> {
        const auto* a = s.article(std::stoll(identifier));
        if (!a) return std::nullopt;
        return std::pair(a->value("read", false), a->value("bookmarked", false));
    });
    if (!onService) return identifier + " is not on the service";
    std::string out;
    if (onService->first != stored->read)
        out += identifier + " is " + (stored->read ? "read" : "unread") + " in the store, " + (onService->first ? "read" : "unread") + " on the service; ";
    if (onService->second != stored->bookmarked)
        out += identifier + (stored->bookmarked ? " is" : " is not") + " bookmarked in the store," + (onService->second ? " is" : " not") + " on the service; ";
    return out;
}

// The rows of the list shown against the stored articles it must show (`belongs`): "" when it
// shows every one of them and no other.
inline std::string listHoldsExactly(Walk& w, const std::string& list, const std::function<bool(const Walk::StoredArticle&)>& belongs) {
    std::map<std::string, Walk::StoredArticle> expected;
    for (const auto& [id, a] : w.allStoredArticles())
        if (belongs(a)) expected.emplace(id, a);
    std::map<std::string, Walk::StoredArticle> shown;
    for (const auto& row : w.listRows()) shown.emplace(row.identifier, row);
    std::ostringstream out;
    for (const auto& [id, a] : shown)
        if (!expected.count(id)) out << list << " shows " << id << " (" << a.title << ") that it should not; ";
    for (const auto& [id, a] : expected)
        if (!shown.count(id)) out << list << " misses " << id << " (" << a.title << "); ";
    return out.str();
}

// The titles of the service's folders or smart folders.
inline std::multiset<std::string> serviceTitles(Walk& w, std::vector<nlohmann::json> test::ServiceState::*folders) {
    return w.service->withState([&](test::ServiceState& s) {
        std::multiset<std::string> titles;
        for (const auto& f : s.*folders) titles.insert(f.value("title", std::string()));
        return titles;
    });
}

// The kinds of stored article each list holds (an article whose feed is not stored included).
inline bool unreadListHolds(const Walk::StoredArticle& a) { return !a.filtered && !a.read; }
// Today: from the start of the store's day up to, not including, the next day's.
inline bool todayListHolds(const Walk::StoredArticle& a) {
    const auto now = Plinth::ArticlesStore::shared().now();
    return !a.filtered && a.timestamp && *a.timestamp >= Plinth::startOfDay(now).secondsSince1970 &&
           *a.timestamp < Plinth::startOfNextDay(now).secondsSince1970;
}
inline bool bookmarksListHolds(const Walk::StoredArticle& a) { return a.bookmarked; }
// A feed's list: all its articles, or its unread ones when the list is sorted over unread articles.
inline std::function<bool(const Walk::StoredArticle&)> feedListHolds(std::int64_t feedID, bool unreadOnly) {
    return [feedID, unreadOnly](const Walk::StoredArticle& a) { return a.feedID == feedID && !a.filtered && (!unreadOnly || !a.read); };
}

} // namespace walk_test
