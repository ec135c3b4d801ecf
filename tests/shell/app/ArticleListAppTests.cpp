// The article list in the application as the program assembles it: a feed deleted (from the
// sidebar, or by a sync that finds it gone) takes its rows out of every list at once, with the
// selection and the reader; a new order brings the selected row on screen.

#include "tests/shell/app/AppWindowTestSupport.h"

#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/model/FoldersStore.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <optional>
#include <set>
#include <sstream>

using namespace app_window_test;

namespace {

constexpr std::int64_t firstArticle = 9007199254770001;

class ArticleListAppTest : public SidebarAppTest {
protected:
    // `perFeed` unread articles of each feed, their times interleaved (the newest first: one of
    // each feed, then the next of each), here and at the service alike.
    void addArticles(int perFeed) {
        const std::int64_t feeds[] = {circuit, compiler, kernel, aurora, nordlicht};
        std::vector<json> articles;
        std::int64_t id = firstArticle;
        for (int i = 0; i < perFeed; ++i)
            for (std::size_t f = 0; f < std::size(feeds); ++f, ++id) {
                const double created = testNow().secondsSince1970 - 3600.0 * static_cast<double>(id - firstArticle + 1);
                auto a = article(id, feeds[f], created);
                a["title"] = "Meldung " + std::to_string(i) + " von " + std::to_string(feeds[f]) + " — 通知 über Ölförderung";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", "Körper"}}});
                articles.push_back(std::move(a));
            }
        addArticlesHereAndAtService(articles);
    }

    ArticleListTableView* table() { return app->controller->windowView()->findChild<ArticleListTableView*>(); }
    // The launch's own sync has ended.
    void waitForTheLaunchSync() {
        auto sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
        }));
    }
    ArticleListVC* list() { return dynamic_cast<ArticleListVC*>(articleList()); }

    // The sidebar's row clicked, its list in place.
    void showList(const std::function<QModelIndex()>& sidebarRow) {
        onMain([&] { click(sidebarRow()); });
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] { return list()->hasSnapshot() && !list()->isProcessing() && table()->model()->rowCount() > 0; });
        }));
    }
    // The sidebar's row of a fixed list: 1 Unread, 2 Today, 3 Bookmarks.
    QModelIndex fixedRow(int fixed) {
        const char* titles[] = {"", "Unread", "Today", "Bookmarks"};
        return model()->match(model()->index(0, 0), Qt::DisplayRole, titles[fixed], 1, Qt::MatchFixedString | Qt::MatchRecursive).value(0);
    }
    // The list's row of the article, selected as a click selects it; the reader shows it.
    void selectArticle(std::int64_t identifier) {
        onMain([&] {
            for (int r = 0; r < table()->model()->rowCount(); ++r)
                if (auto found = list()->articleForRow(r); found && found->first->identifier() == std::to_string(identifier)) {
                    table()->scrollTo(table()->model()->index(r, 0));
                    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(table()->model()->index(r, 0)).center());
                    return;
                }
            ADD_FAILURE() << "no row for " << identifier;
        });
        settle();
        ASSERT_EQ(shownIdentifier(), std::to_string(identifier));
    }
    std::string shownIdentifier() {
        return onMain([&] {
            auto shown = app->coordinator->shownArticle();
            return shown ? shown->identifier().value_or("") : std::string();
        });
    }


    // The service no longer lists the feed, then the sync View › Refresh starts finds it gone.
    void deleteBySync(std::int64_t feedID) {
        service->withState([&](test::ServiceState& s) {
            std::erase_if(s.feeds, [&](const json& f) { return f["id"].get<std::int64_t>() == feedID; });
            for (auto& folder : s.folders) {
                auto& ids = folder["feedIDs"];
                for (auto it = ids.begin(); it != ids.end();)
                    it = it->get<std::int64_t>() == feedID ? ids.erase(it) : it + 1;
            }
        });
        onMain([&] { app->delegate->command("refresh:")->trigger(); });
    }

    // What the window shows of the list: its rows' identifiers in order, the selected rows'
    // identifiers, and the reader's article. Main thread.
    struct Shown {
        std::vector<std::string> rows, selected;
        std::string reader;
    };
    Shown shownNow() {
        Shown s;
        auto view = store->viewContext();
        auto identifierOf = [&](const Plinth::ObjectID& id) {
            auto a = Plinth::Managed::object<Plinth::Article>(id, *view);
            return a && !a->isDeleted() ? a->identifier().value_or("?") : std::string("(gone)");
        };
        for (const auto& id : list()->model()->ids()) s.rows.push_back(identifierOf(id));
        for (const auto& index : table()->selectionModel()->selectedRows())
            s.selected.push_back(s.rows.at(static_cast<std::size_t>(index.row())));
        auto shown = app->coordinator->shownArticle();
        s.reader = shown ? shown->identifier().value_or("?") : "";
        return s;
    }
};

std::string joined(const std::vector<std::string>& items) {
    std::ostringstream out;
    for (const auto& i : items) out << i << " ";
    return out.str();
}

struct DeleteCase {
    const char* name;
    bool folder;  // the folder's list, else Unread
    bool bySync;
    std::int64_t selectedFeed;  // the feed of the selected row
};

// The deleted feed's rows leave the list shown the moment the store lets them go: the rows
// that stay keep their order, a selection among them stays with the reader on its article,
// and a selected row that left takes the selection and the reader's article with it.
TEST_F(ArticleListAppTest, ADeletedFeedsRowsLeaveTheListAtOnceWithTheSelection) {
    const DeleteCase cases[] = {
        {"Unread, a sync finds the feed gone, the selected row deleted", false, true, compiler},
        {"Unread, the sidebar's Delete, the selected row deleted", false, false, compiler},
        {"Unread, the sidebar's Delete, another row selected", false, false, aurora},
        {"a folder, the sidebar's Delete, the selected row deleted", true, false, compiler},
        {"a folder, the sidebar's Delete, another row selected", true, false, kernel},
        {"a folder, a sync finds the feed gone, another row selected", true, true, circuit},
    };
    addArticles(8);
    launch();
    auto sync = SyncTask::registered();
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.05);
        return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
    }));
    // Each case deletes Compiler Weekly; the next one has it back, here and at the service.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (onMain([&] { return !row(SidebarNodeKind::feed, compiler).isValid(); })) {
            const auto updatedBefore = onMain([&] { return app->coordinator->lastUpdated(); });
            quit(false);
            service->withState([&](test::ServiceState& s) {
                s.feeds.push_back({{"id", compiler}, {"title", "Compiler Weekly"}, {"url", "https://feeds.example/" + std::to_string(compiler)}});
                s.folders.at(0)["feedIDs"].push_back(compiler);
                s.touchFeed(compiler);
            });
            inBackground([&](Plinth::ManagedObjectContext& ctx) {
                auto feed = Plinth::FeedMO::from({{"id", compiler}, {"title", "Compiler Weekly"}, {"url", "https://feeds.example/" + std::to_string(compiler)}}, ctx);
                feed->setFolder(Plinth::FoldersStore::shared().folder(folderID, ctx));
            });
            for (std::int64_t id = firstArticle + 1; id < firstArticle + 40; id += 5)
                inBackground([&](Plinth::ManagedObjectContext& ctx) {
                    auto a = article(id, compiler, testNow().secondsSince1970 - 3600.0 * static_cast<double>(id - firstArticle + 1));
                    a["title"] = "Meldung zurück — 戻り";
                    Plinth::Article::from(a, ctx);
                });
            launch();
            // The new launch's own sync has run (it brings the service's read marks).
            sync = SyncTask::registered();
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.05);
                return !sync->isTaskRunning() && onMain([&] {
                    return app->coordinator->lastUpdated() != updatedBefore && row(SidebarNodeKind::feed, compiler).isValid();
                });
            }));
        }
        // No sync runs or is about to: the one that ends next queries the shown list again.
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return !sync->isTaskRunning() && sync->nextWakeup() > sync->now() + std::chrono::minutes(1);
        }));
        settle();
        showList([&] { return c.folder ? row(SidebarNodeKind::folder, folderID) : fixedRow(1); });
        // The rows before, those of the deleted feed among them, and the row to select: the
        // selected feed's third article in the list.
        const auto before = onMain([&] { return shownNow(); });
        const auto deleted = [&] {
            std::set<std::string> ids;
            auto ctx = store->temporaryContext("deleted-feed", false);
            ctx->performAndWait([&] {
                for (auto& a : ctx->fetch(Plinth::ArticlesStore::shared().articlesRequest(compiler))) ids.insert(a->identifier().value_or(""));
            });
            return ids;
        }();
        std::vector<std::string> expectedRows;
        std::string toSelect;
        int ofFeed = 0;
        for (const auto& id : before.rows) {
            if (!deleted.count(id)) expectedRows.push_back(id);
            const auto stored = std::stoll(id);
            const std::int64_t feeds[] = {circuit, compiler, kernel, aurora, nordlicht};
            if (stored >= firstArticle && feeds[(stored - firstArticle) % 5] == c.selectedFeed && ++ofFeed == 3) toSelect = id;
        }
        ASSERT_FALSE(toSelect.empty());
        ASSERT_LT(expectedRows.size(), before.rows.size()) << "the list holds the feed's articles";
        selectArticle(std::stoll(toSelect));
        ASSERT_EQ(joined(onMain([&] { return shownNow(); }).rows), joined(before.rows)) << "the list was queried again";
        const bool selectedGoes = deleted.count(toSelect) > 0;
        const std::vector<std::string> expectedSelection = selectedGoes ? std::vector<std::string>{} : std::vector<std::string>{toSelect};
        const std::string expectedReader = selectedGoes ? "" : toSelect;

        // What the window shows when the store tells the view the feed's articles are gone.
        std::optional<Shown> atDeletion;
        auto watch = onMain([&] {
            return store->viewContext()->addChangeObserver([&](const Plinth::ChangeNotification& note) {
                for (const auto& id : note.deleted)
                    if (!atDeletion && id.entityName() == Plinth::Article::entityName()) atDeletion = shownNow();
            });
        });
        if (c.bySync) deleteBySync(compiler);
        else deleteFromSidebar(compiler);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return onMain([&] { return atDeletion.has_value(); });
        })) << "the feed's articles were not deleted";
        onMain([&] { watch.reset(); });
        for (const auto& [when, shown] : {std::pair{"as the articles went", *atDeletion}, std::pair{"once the work queued by then had run", onMain([&] { return shownNow(); })}}) {
            SCOPED_TRACE(when);
            EXPECT_EQ(joined(shown.rows), joined(expectedRows)) << "the rows";
            EXPECT_EQ(joined(shown.selected), joined(expectedSelection)) << "the selection";
            EXPECT_EQ(shown.reader, expectedReader) << "the reader";
        }
        if (c.bySync) {
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.05);
                return !sync->isTaskRunning();
            }));
        }
        settle();
    }
}

// View › Sort By › All – Oldest First with the third article of a long feed selected: the row
// stays selected and comes on screen.
TEST_F(ArticleListAppTest, ANewOrderBringsTheSelectedRowOnScreen) {
    addArticles(60);
    Keys::feedSorting().reset();
    launch();
    showList([&] { return row(SidebarNodeKind::feed, aurora); });
    ASSERT_EQ(onMain([&] { return table()->model()->rowCount(); }), 60);
    const std::string third = std::to_string(firstArticle + 3 + 2 * 5);
    selectArticle(std::stoll(third));
    onMain([&] { app->delegate->command("setAllAscSorting:")->trigger(); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return list()->hasSnapshot() && shownNow().rows.back() == std::to_string(firstArticle + 3); });
    })) << "the list takes the new order";
    onMain([&] {
        const auto shown = shownNow();
        EXPECT_EQ(joined(shown.selected), third + " ") << "the row stays selected";
        EXPECT_EQ(shown.reader, third);
        const auto index = table()->selectionModel()->selectedRows().value(0);
        ASSERT_EQ(index.row(), 57);
        const QRect rect = table()->visualRect(index);
        EXPECT_TRUE(table()->viewport()->rect().contains(rect))
            << "row at " << rect.top() << ".." << rect.bottom() << ", the list shows 0.." << table()->viewport()->height()
            << " (scrolled to " << table()->verticalScrollBar()->value() << ")";
    });
    Keys::feedSorting().reset();
}

} // namespace

namespace {

// View › Sort By › Unread – Oldest First while an article read in this visit is shown, in the
// Unread list and in a feed's list in an unread-only order: the shown article keeps its row,
// selected and on screen, among the rest in the new order (it is read, and the new query alone
// would leave it out).
TEST_F(ArticleListAppTest, ANewUnreadOrderKeepsTheShownArticleItsReaderMarkedRead) {
    struct Case {
        const char* name;
        std::function<QModelIndex()> sidebarRow;
        std::int64_t feedOfShown;
    };
    addArticles(30);
    Keys::feedSorting().setValue(FeedSorting::unreadLatestFirst);
    Keys::unreadFeedSorting().reset();
    launch();
    // The launch's sync reads the list again when it ends: not in the middle of a case.
    ASSERT_NO_FATAL_FAILURE(waitForTheLaunchSync());
    const Case cases[] = {
        {"Unread", [&] { return fixedRow(1); }, kernel},
        {"a feed", [&] { return row(SidebarNodeKind::feed, aurora); }, aurora},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onMain([&] {
            Keys::feedSorting().setValue(FeedSorting::unreadLatestFirst);
            Keys::unreadFeedSorting().setValue(FeedSorting::unreadLatestFirst);
        });
        showList(c.sidebarRow);
        settle();
        // Two articles read in this visit, one of them the shown one, far down the list.
        const std::int64_t offset = c.feedOfShown - circuit;
        const std::int64_t readEarlier = firstArticle + offset + 5 * 3, shown = firstArticle + offset + 5 * 20;
        selectArticle(readEarlier);
        selectArticle(shown);
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] {
                auto a = app->coordinator->shownArticle();
                return a && a->metadata() && a->metadata()->isRead();
            });
        })) << "the reader does not mark its article read";
        // What the new order holds: the unread rows, and the shown one (read rows kept until
        // now, the article read before or one an earlier list showed, leave).
        std::vector<std::string> beforeRows;
        const std::size_t expected = onMain([&] {
            beforeRows = shownNow().rows;
            std::size_t unread = 0;
            for (int r = 0; r < table()->model()->rowCount(); ++r)
                if (auto a = list()->articleForRow(r); a && a->first->metadata() && !a->first->metadata()->isRead()) ++unread;
            return unread + 1;
        });
        onMain([&] { app->delegate->command("setUnreadAscSorting:")->trigger(); });
        // Oldest first: the list ends with the newest article it holds.
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] {
                const auto now = shownNow();
                return list()->hasSnapshot() && !now.rows.empty() && std::stoll(now.rows.front()) > std::stoll(now.rows.back());
            });
        })) << "the list never takes the new order";
        onMain([&] {
            const auto now = shownNow();
            EXPECT_EQ(now.rows.size(), expected) << c.name << ": the unread rows and the shown one; before: " << joined(beforeRows) << " now: " << joined(now.rows);
            EXPECT_EQ(std::count(now.rows.begin(), now.rows.end(), std::to_string(readEarlier)), 0) << c.name;
            EXPECT_EQ(now.reader, std::to_string(shown)) << "the reader keeps its article";
            EXPECT_EQ(joined(now.selected), std::to_string(shown) + " ") << "the shown article's row is selected";
            // In its place in the new order: every row above it is older.
            const auto at = std::find(now.rows.begin(), now.rows.end(), std::to_string(shown));
            ASSERT_NE(at, now.rows.end()) << "the shown article left the list";
            for (auto it = now.rows.begin(); it != now.rows.end(); ++it)
                EXPECT_EQ(std::stoll(*it) > shown, it < at) << "row " << *it << " out of order";
            const auto index = table()->selectionModel()->selectedRows().value(0);
            EXPECT_EQ(table()->currentIndex(), index) << "the keys go on from another row";
            EXPECT_TRUE(table()->viewport()->rect().contains(table()->visualRect(index))) << "the row is off screen";
        });
    }
    Keys::feedSorting().reset();
    Keys::unreadFeedSorting().reset();
}

// Rows of the list left that arrive after another list was asked for (its query out as the
// click came, such as the one a sync's end asks for) are not the new list's: the new list
// comes as any list does, the shown article's row in it not selected, the reader keeping it.
TEST_F(ArticleListAppTest, RowsOfTheListLeftArrivingLateAreNotTakenForTheNewLists) {
    addArticles(2);
    launch();
    // The launch's sync reads the list again when it ends: not in the middle of the steps.
    ASSERT_NO_FATAL_FAILURE(waitForTheLaunchSync());
    showList([&] { return row(SidebarNodeKind::feed, aurora); });
    const std::int64_t shown = firstArticle + (aurora - circuit);
    selectArticle(shown);
    // In one turn: the feed's list queried again, then Today clicked while that query is out.
    auto leftQuery = onMain([&] {
        list()->_resetupFRC();
        auto query = list()->FRC();
        click(fixedRow(2));
        return query;
    });
    ASSERT_TRUE(leftQuery);
    // The query comes back before the new list's rebuild (the clock stands still).
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return leftQuery->hasFetched(); }); }));
    test::drainMainQueue();
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return list()->hasSnapshot() && !list()->isProcessing() && table()->model()->rowCount() > 0; });
    })) << "Today is never listed";
    onMain([&] {
        const auto now = shownNow();
        EXPECT_EQ(now.rows.size(), 10u) << "Today's rows: " << joined(now.rows);
        EXPECT_EQ(now.reader, std::to_string(shown)) << "the reader keeps its article";
        EXPECT_TRUE(now.selected.empty()) << "selected in Today: " << joined(now.selected);
    });
}

} // namespace
