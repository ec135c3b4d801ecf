#pragma once

// What the command walk's rows share: commands given with the effect each must have on the
// store or the window, and the states some rows set up first.

#include "tests/shell/walk/CommandWalk.h"
#include "tests/shell/walk/WalkService.h"

#include "app/articles/search/SearchResultsView.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/TUArticle.h"

#include <QTest>

#include <algorithm>

namespace walk_test {

// An article is shown in the reader (a feed's list holds its read articles too).
inline void showFirstUnread(Walk& w) {
    w.selectSidebar("The Quiet Compiler");
    w.selectArticle(0);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return w.coordinator->shownArticle() != nullptr; }); }));
}

// The list of the sidebar row `list` shown, with a row selected and its article in the reader:
// the first of feed `feedID` (of any feed for 0), an unread one where there is one, so that
// the reader's read mark moves the counts.
inline void showsRowOf(Walk& w, const QString& list, std::int64_t feedID = 0) {
    w.selectSidebar(list);
    std::vector<Walk::StoredArticle> rows;
    int row = -1;
    ASSERT_TRUE(w.eventually([&] {
        rows = w.listRows();
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            if ((feedID == 0 || rows[r].feedID == feedID) && (row < 0 || (rows[row].read && !rows[r].read))) row = r;
        return row >= 0;
    })) << "no row of feed " << feedID << " in " << list.toStdString();
    w.selectArticle(row);
    ASSERT_TRUE(w.eventually([&] { return w.shownIdentifier() == rows[row].identifier; }))
        << "the reader shows " << w.shownIdentifier() << ", not " << rows[row].title;
}

// A command that flips a flag of the shown article: the store holds the flag flipped, and the
// service with it. The mark an opened article gets has gone to the service before: the
// command's own mark cannot merely cancel it.
inline void flipsShown(Walk& w, bool Walk::StoredArticle::*flag, const std::function<void()>& command) {
    showFirstUnread(w);
    const auto id = w.shownIdentifier();
    w.settle();
    ASSERT_EQ(articleAgrees(w, id), "");
    const bool before = w.storedArticle(id).value().*flag;
    command();
    ASSERT_TRUE(w.eventually([&] { return w.storedArticle(id).value().*flag != before; })) << id << " stays " << before;
    EXPECT_EQ(articleAgrees(w, id), "");
}

// Both orders of the list: by time, oldest or latest first, with rows to order.
inline void listIsOrdered(Walk& w, bool oldestFirst) {
    std::vector<Walk::StoredArticle> rows;
    ASSERT_TRUE(w.eventually([&] {
        rows = w.listRows();
        if (rows.size() < 2 || rows.front().timestamp == rows.back().timestamp) return false;
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (oldestFirst ? rows[i].timestamp < rows[i - 1].timestamp : rows[i].timestamp > rows[i - 1].timestamp) return false;
        return true;
    })) << "the list is not " << (oldestFirst ? "oldest" : "latest") << " first (" << rows.size() << " rows)";
}

// The shown feed (or one with unread articles, selected) is marked read: its count in the
// store goes to 0, the others' stay.
inline void marksFeedRead(Walk& w, std::int64_t feedID, const std::function<void()>& command) {
    const auto before = w.storeCounts().perFeed;
    command();
    ASSERT_TRUE(w.eventually([&] { return w.storeCounts().perFeed[feedID] == 0; })) << "feed " << feedID << " has unread left";
    auto after = w.storeCounts().perFeed;
    for (const auto& [id, unread] : before)
        if (id != feedID) {
            EXPECT_EQ(after[id], unread) << "feed " << id;
        }
}
inline void marksFeedRead(Walk& w, const std::function<void()>& command) {
    const auto [title, feedID] = w.feedWithUnread();
    ASSERT_FALSE(title.isEmpty());
    w.selectSidebar(title);
    marksFeedRead(w, feedID, command);
}

// Mark Newer (Older) Read on the list's second row: the feed's unread articles from that row's
// time on (up to it) are read in the store, the others as they were. The row at the range's far
// end and the row next to it beyond the range are unread first: one article too few or too
// many then shows.
inline void marksDirectionRead(Walk& w, bool newer) {
    const auto rows = w.listRows();
    ASSERT_GE(rows.size(), 3u);
    ASSERT_TRUE(rows[0].timestamp > rows[1].timestamp && rows[1].timestamp > rows[2].timestamp) << "the list is not latest first";
    const auto& clicked = rows.at(1);
    auto inRange = [&](const Walk::StoredArticle& a) {
        return newer ? a.timestamp >= clicked.timestamp : a.timestamp <= clicked.timestamp;
    };
    for (const std::size_t r : {newer ? std::size_t(0) : rows.size() - 1, newer ? std::size_t(2) : std::size_t(0)}) {
        if (!w.storedArticle(rows[r].identifier).value().read) continue;
        w.listMenu(int(r), "Mark Unread");
        ASSERT_TRUE(w.eventually([&] { return !w.storedArticle(rows[r].identifier).value().read; })) << rows[r].title;
    }
    const auto before = w.articlesOf(clicked.feedID);
    w.listMenu(1, newer ? "Mark Newer Read" : "Mark Older Read");
    ASSERT_TRUE(w.eventually([&] {
        return std::ranges::all_of(w.articlesOf(clicked.feedID), [&](const auto& e) { return !inRange(e.second) || e.second.read; });
    })) << "unread articles are left " << (newer ? "from" : "up to") << " " << clicked.title;
    for (const auto& [id, a] : w.articlesOf(clicked.feedID))
        if (!inRange(a)) {
            EXPECT_EQ(a.read, before.at(id).read) << a.title << ", " << (newer ? "older" : "newer") << " than " << clicked.title;
        }
}

inline std::string clipboard() { return onMain([] { return QGuiApplication::clipboard()->text().toStdString(); }); }
inline void clearClipboard() { onMain([] { QGuiApplication::clipboard()->clear(); }); }

// The last link handed to the desktop, after `command` handed one.
inline std::string linkOpenedBy(Walk& w, const std::function<void()>& command) {
    const auto before = w.links.opened.size();
    command();
    if (!test::waitUntil([&] { return onMain([&] { return w.links.opened.size() > before; }); })) return "(none)";
    return onMain([&] { return w.links.opened.back(); });
}

// A task whose run is one long write: a row, then a statement that keeps the write lock until
// interrupted.
class LongWrite : public VIZidivuviv::OperationTask {
public:
    std::string name() const override { return "WalkLongWrite"; }
    void run() override {
        auto context = Plinth::PersistenceController::shared()->newTaskContext("WalkLongWrite");
        try {
            context->performAndWait([&] {
                Plinth::inWriteTransaction(*context, [&] {
                    Plinth::SqlStatement(*context, "INSERT INTO FolderMO (folderID, title) VALUES (990001, 'long write')", "walk").run();
                    writing = true;
                    Plinth::SqlStatement(*context,
                                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100000000) "
                                         "SELECT count(*) FROM k WHERE i % 7 = 0",
                                         "walk")
                        .step();
                });
            });
        } catch (const std::exception&) {
            // Interrupted by the stop: it rolls back whole.
        }
        cleanup();
    }
    std::atomic<bool> writing{false};
};

// Deletes the feed, then adds it back through File › New Feed…; the list shows it again with
// its articles (pages of them: time enough on a loaded machine).
inline void deleteAndAddBack(Walk& w, std::int64_t feedID, const QString& url) {
    w.offerAgain(feedID);
    w.deleteThroughSidebar(feedID);
    w.menu("File>New Feed…");
    auto sheet = w.sheet<NewFeedView>();
    ASSERT_TRUE(sheet);
    w.typeInto(sheet->urlField(), url);
    onMain([&] { sheet->addButton()->click(); });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            w.advance(0.05);
            return w.shownFeedID() == feedID && !w.listRows().empty();
        },
        std::chrono::seconds(60)));
    w.settle();
}

// F2 on the sidebar's selected row, the name typed, Return.
inline void renameSelected(Walk& w, const QString& name) {
    onMain([&] { QTest::keyClick(w.outline(), Qt::Key_F2); });
    auto* editor = onMain([&] { return w.outline()->findChild<QLineEdit*>(); });
    ASSERT_TRUE(editor);
    w.typeInto(editor, name);
    onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
}

// The service has a new article in the feed, a copy of its newest with `identifier` and
// `title`, announced in its change sets.
inline void addArticleOnService(Walk& w, std::int64_t feedID, const std::string& identifier, const std::string& title) {
    w.service->withState([&](test::ServiceState& s) {
        const nlohmann::json* newest = nullptr;
        for (const auto& a : s.articles)
            if (a.value("feedID", std::int64_t(0)) == feedID && (!newest || a.value("created", "") > newest->value("created", "")))
                newest = &a;
        ASSERT_TRUE(newest) << "no article of feed " << feedID;
        auto article = *newest;
        const auto id = std::stoll(identifier);
        article["id"] = id;
        article["guid"] = "walk-" + identifier;
        article["url"] = article.value("url", "") + "?walk=" + identifier;
        article["title"] = title;
        article["read"] = false;
        article["bookmarked"] = false;
        s.articles.push_back(std::move(article));
        s.touchArticle(id);
    });
}

// What differs from `before` in the stored feeds ("" when each is there again in a row of its
// own, with its local name).
inline std::string feedsStoredAnew(Walk& w, const std::map<std::int64_t, Walk::StoredFeed>& before) {
    const auto after = w.storedFeedRows();
    std::ostringstream out;
    for (const auto& [id, was] : before) {
        auto now = after.find(id);
        if (now == after.end()) out << "feed " << id << " is missing; ";
        else if (now->second.row == was.row) out << "feed " << id << " keeps its row; ";
        else if (now->second.localName != was.localName) out << "feed " << id << " lost its name " << was.localName.value_or("(none)") << "; ";
    }
    if (after.size() != before.size()) out << after.size() << " feeds stored, " << before.size() << " before; ";
    return out.str();
}

// View › Refresh All: the service changes the article's title without saying so in its change
// sets, so only a sync from no token brings it; the sync the command starts does.
inline void resyncBringsUnannounced(Walk& w, const std::string& identifier, const std::string& title) {
    ASSERT_TRUE(w.storedArticle(identifier)) << identifier;
    w.service->withState([&](test::ServiceState& s) {
        auto* a = s.article(std::stoll(identifier));
        ASSERT_TRUE(a) << identifier;
        (*a)["title"] = title;
    });
    w.syncStartedBy([&] { w.menu("View>Refresh All"); }, [&] {
        const auto stored = w.storedArticle(identifier);
        return stored && stored->title == title;
    });
}

// The articles the search popover lists once its results have come (identifier and title).
inline std::vector<std::pair<std::string, std::string>> searchResultArticles(Walk& w) {
    std::vector<std::pair<std::string, std::string>> found;
    auto read = [&] {
        found = onMain([&] {
            std::vector<std::pair<std::string, std::string>> rows;
            auto* view = w.controller->isSearchPopoverShown() ? shown<SearchResultsView>() : nullptr;
            for (int r = 0; view && r < view->resultsModel()->rowCount(); ++r)
                if (const auto& row = view->resultsModel()->rowAt(r); row.kind == SearchResultsModel::Kind::article && row.article)
                    rows.emplace_back(row.article->identifier, row.article->title.value_or(""));
            return rows;
        });
        return !found.empty();
    };
    if (w.eventually(read)) {
        w.settle();  // the deliveries that follow within the coalescing interval
        read();
    }
    return found;
}

// Clicks the search popover's row of the article.
inline void clickSearchResult(const std::string& identifier) {
    ASSERT_TRUE(onMain([&] {
        auto* view = shown<SearchResultsView>();
        for (int r = 0; view && r < view->resultsModel()->rowCount(); ++r)
            if (const auto& row = view->resultsModel()->rowAt(r); row.article && row.article->identifier == identifier) {
                const auto index = view->model()->index(r, 0);
                view->scrollTo(index);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
                return true;
            }
        return false;
    })) << "no result row for " << identifier;
    test::drainMainQueue();
}

inline bool sidebarShown(Walk& w) { return onMain([&] { return w.outline()->isVisible(); }); }

} // namespace walk_test
