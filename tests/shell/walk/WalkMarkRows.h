#pragma once

// The command walk's rows where the service changes while the user's read marks wait to be
// sent: what the app stores from the service meanwhile takes the user's marks over the
// service's state. They run last: the service loses a feed of the sample on the way.

#include "tests/shell/walk/WalkRows.h"

namespace walk_test {

// The service holds the mark request of the articles just read, undone, until released.
constexpr const char* kMarkReadPath = "/2025.7/articles/read/true";

// Clicks the row of the article in the list shown.
inline void clickListRow(Walk& w, const std::string& identifier) {
    int found = -1;
    ASSERT_TRUE(w.eventually([&] {
        const auto rows = w.listRows();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].identifier == identifier) found = int(r);
        return found >= 0;
    })) << "the list shown lacks " << identifier;
    w.selectArticle(found);
}

// View › Refresh All while the read marks of two unread articles wait for the service: a
// bookmarked one whose feed another device has just deleted (the sync removes the feed's
// articles, the bookmark exchange brings it back from the service), and one of a feed that
// stays (the fresh sync brings it back). Both stay read here; the walk's own checks then find
// the service, once the marks are in, saying what the store says.
inline void refreshAllWhileReadMarksWait(Walk& w) {
    constexpr std::int64_t leaving = 102, staying = 103;
    const std::string bookmarked = "9007199254799201", plain = "9007199254799202";
    addArticleOnService(w, leaving, bookmarked, "Lesezeichen, gleich gelesen — ブックマーク済み");
    addArticleOnService(w, staying, plain, "Gelesen, bevor der Dienst es hört — 既読");
    w.service->withState([&](test::ServiceState& s) { (*s.article(std::stoll(bookmarked)))["bookmarked"] = true; });
    w.syncStartedBy([&] { w.menu("View>Refresh"); },
                    [&] { return w.storedArticle(bookmarked).has_value() && w.storedArticle(plain).has_value(); });

    w.service->injectReply("POST", kMarkReadPath, test::ServiceReply::hold(), 1);
    w.menu("Go>Unread");
    clickListRow(w, bookmarked);
    clickListRow(w, plain);
    ASSERT_TRUE(w.eventually([&] { return !w.service->requests("POST", kMarkReadPath).empty(); })) << "the read marks never left";

    // Another device deletes the feed; the service keeps its bookmarks.
    w.service->withState([&](test::ServiceState& s) {
        std::erase_if(s.feeds, [&](const nlohmann::json& f) { return f.value("id", std::int64_t(0)) == leaving; });
        for (auto& folder : s.folders) {
            auto& ids = folder["feedIDs"];
            if (!ids.is_array()) continue;
            for (auto it = ids.begin(); it != ids.end();) it = *it == leaving ? ids.erase(it) : it + 1;
        }
    });
    auto exchange = VIZidivuviv::OperationsManager::shared().task("BookmarksTask");
    w.syncStartedBy([&] { w.menu("View>Refresh All"); }, [&] { return w.storedFeedRows().count(leaving) == 0; });
    // The exchange the sync wakes brings the bookmark back.
    ASSERT_TRUE(w.eventually([&] {
        w.advance(0.5);
        return w.storedArticle(bookmarked).has_value() && w.storedArticle(plain).has_value() && exchange && !exchange->isTaskRunning();
    })) << "the bookmark exchange never brought the bookmark back";
    for (const auto& id : {bookmarked, plain}) {
        const auto stored = w.storedArticle(id);
        EXPECT_TRUE(stored && stored->read) << id << " is unread in the store while its read mark waits";
    }
    // Of the deleted feed, only the bookmark the service keeps is left.
    EXPECT_EQ(w.storedArticles(leaving), 1u) << "the deleted feed's articles stay in the store";
    w.service->releaseStalledReplies();
}

inline std::vector<Row> markRows() {
    return {
        {"View › Refresh All (read marks waiting; another device deleted the feed of one, a bookmark)", refreshAllWhileReadMarksWait},
    };
}

} // namespace walk_test
