// The sidebar in the application as the program assembles it, every background task
// registered, driven as a user drives it: the place of a renamed row, and a hidden sidebar
// across launches over the same settings.

#include "tests/shell/app/AppWindowTestSupport.h"
#include "tests/shell/app/FocusMarks.h"

#include "app/sheets/feedinfo/FeedInfoController.h"

#include <QCheckBox>
#include <QComboBox>

#include "app/coordinator/ui/AppStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <map>
#include <sstream>

using namespace app_window_test;

namespace {

// The folder the service lists each feed in (0 for none).
std::map<std::int64_t, std::int64_t> serviceFolders(test::LocalSyncService& service) {
    return service.withState([](test::ServiceState& s) {
        std::map<std::int64_t, std::int64_t> folderOf;
        for (const auto& feed : s.feeds) folderOf[feed["id"].get<std::int64_t>()] = 0;
        for (const auto& folder : s.folders)
            for (const auto& id : folder["feedIDs"]) folderOf[id.get<std::int64_t>()] = folder["id"].get<std::int64_t>();
        return folderOf;
    });
}

// Refresh Feeds, Refresh All, and the two in a row: once each command's sync has ended, every
// stored feed is in the folder the service lists it in, and each folder row of the sidebar
// counts the unread articles of the feeds the store holds in it. Repeated, since what went
// wrong depended on the order in which the lists and the tree caught up with the sync.
TEST_F(SidebarAppTest, ResyncsKeepEveryFeedInItsFolder) {
    constexpr std::int64_t second = 9223372036854770001, pain = 9223372036854770101, tofu = pain + 1;
    service->withState([&](test::ServiceState& s) {
        s.feeds.push_back({{"id", pain}, {"title", "Pain d’épices — 香辛料のパン"}, {"url", "https://feeds.example/pain"}});
        s.feeds.push_back({{"id", tofu}, {"title", "Tōfu & Co. — Küche ohne Grenzen"}, {"url", "https://feeds.example/tofu"}});
        s.folders.push_back({{"id", second}, {"title", "Küche — 台所"}, {"feedIDs", {pain, tofu}}});
        // Names the user gave, on feeds changed since: every page of a sync from the start
        // carries them and stores them again.
        s.customNames[compiler] = "Übersetzer-Wochenschau";
        s.customNames[tofu] = "豆腐 & Co.";
        s.touchFeed(compiler);
        s.touchFeed(tofu);
        // Enough articles for several pages, each page's store moving the feeds list on.
        std::int64_t article = 9007199254750001;
        for (auto feed : {circuit, compiler, kernel, aurora, pain, tofu})
            for (int i = 0; i < 40; ++i, ++article) {
                s.articles.push_back({{"id", article}, {"feedID", feed}, {"title", "Artikel " + std::to_string(article) + " — 記事"},
                                      {"read", i == 0 && feed == kernel}, {"created", "2026-06-14T08:00:00Z"},
                                      {"content", json::array({{{"node", "paragraph"}, {"content", "Körper"}}})}});
                s.touchArticle(article);
            }
    });
    const auto expected = serviceFolders(*service);
    launch();
    auto sync = SyncTask::registered();
    ASSERT_TRUE(sync);
    // The launch's own sync first.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.05);
        return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
    }));
    // What disagrees ("" when nothing): each feed's folder in the store against the service's
    // folders, each folder row's count against the unread articles of the feeds the store
    // holds in that folder.
    auto disagreement = [&] {
        std::ostringstream out;
        auto ctx = store->temporaryContext("resync-check", false);
        std::map<std::int64_t, std::uint64_t> perFolder;
        ctx->performAndWait([&] {
            const auto unread = Plinth::ArticlesStore::shared().unreadCounts(*ctx).perFeed;
            std::map<std::int64_t, std::int64_t> stored;
            for (auto& feed : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx)) {
                auto folder = feed->folder();
                stored[feed->feedID()] = folder ? folder->folderID() : 0;
                if (auto it = unread.find(feed->feedID()); folder && it != unread.end()) perFolder[folder->folderID()] += it->second;
            }
            for (const auto& [feed, folder] : expected)
                if (!stored.count(feed)) out << "feed " << feed << " is not stored; ";
                else if (stored[feed] != folder) out << "feed " << feed << " is stored in folder " << stored[feed] << ", not " << folder << "; ";
        });
        onMain([&] {
            for (auto folder : {folderID, second}) {
                const auto index = row(SidebarNodeKind::folder, folder);
                const auto shown = model()->data(index, SidebarModel::CounterRole).toULongLong();
                if (!index.isValid()) out << "no row for folder " << folder << "; ";
                else if (shown != perFolder[folder]) {
                    out << "folder " << folder << " shows " << shown << ", the store has " << perFolder[folder] << "; ";
                    auto* node = model()->nodeAt(index);
                    for (const auto& f : app->coordinator->folders())
                        if (f->folderID() == folder)
                            out << "(the listed record counts " << f->unread() << (node && node->representedObject.get() == f.get() ? ", the row's own" : ", not the row's")
                                << (node && node->representedObject ? ", the row's record counts " + std::to_string(static_cast<Plinth::FolderMO*>(node->representedObject.get())->unread()) : std::string()) << ") ";
                }
            }
        });
        return out.str();
    };
    // Gives the command as the menu does, moves the clock in small steps until the sync it
    // started has ended, then gives the lists, the tree and the counts three seconds of the
    // clock to agree; answers what still disagrees.
    auto resync = [&](const char* identifier) {
        const auto before = onMain([&] { return app->coordinator->lastUpdated(); });
        onMain([&] { app->delegate->command(identifier)->trigger(); });
        EXPECT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated(); }) != before;
        })) << identifier << ": no sync ended";
        const auto until = clock->now() + std::chrono::seconds(3);
        std::string wrong;
        test::waitUntil([&] {
            if (clock->now() < until) advance(0.05);
            else test::drainMainQueue();
            return (wrong = disagreement()).empty();
        });
        return wrong;
    };
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* command : {"refreshFeeds:", "refreshAll:"}) ASSERT_EQ(resync(command), "") << command;
    }
    EXPECT_EQ(resync("refreshAll:"), "") << "a full resync on its own";
}

// A rename with the edit key puts the row where the sidebar's order wants it at once, among the
// feeds of its folder as among the feeds in no folder; the folder stays open and the renamed
// row stays the one selected and shown.
TEST_F(SidebarAppTest, ARenamedFeedTakesItsPlaceInTheOrderAtOnce) {
    launch();
    // The user opens the folder.
    onMain([&] {
        click(row(SidebarNodeKind::folder, folderID));
        QTest::keyClick(outline(), Qt::Key_Right);
        ASSERT_TRUE(outline()->isExpanded(row(SidebarNodeKind::folder, folderID)));
        EXPECT_EQ(titlesUnder(row(SidebarNodeKind::folder, folderID)),
                  (std::vector<std::string>{"Circuit Ledger", "Compiler Weekly", "The Kernel Desk"}));
    });
    struct Case {
        std::int64_t feed;
        const char* typed;
        bool inFolder;
        std::vector<std::string> order;
    } cases[] = {
        {circuit, "Zzz Circuit Ledger", true, {"Compiler Weekly", "The Kernel Desk", "Zzz Circuit Ledger"}},
        {aurora, "Zeitschau", false,
         {"Unread", "Today", "Bookmarks", "Smart Folders", "Systeme & Werkzeuge", "Nordlicht — Überblick über die Woche",
          "Zeitschau"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        onMain([&] {
            click(row(SidebarNodeKind::feed, c.feed));
            outline()->setFocus();
            QTest::keyClick(outline(), Qt::Key_F2);
            auto* editor = outline()->viewport()->findChild<QLineEdit*>();
            ASSERT_TRUE(editor && editor->isVisible());
            editor->selectAll();
            QTest::keyClicks(editor, c.typed);
            QTest::keyClick(editor, Qt::Key_Return);
        });
        ASSERT_TRUE(test::waitUntil([&] {
            return service->withState([&](test::ServiceState& s) { return s.customNames[c.feed] == c.typed; });
        }));
        // The name is stored, the lists follow, the tree is rebuilt and the outline reloads.
        auto shownOrder = [&] { return titlesUnder(c.inFolder ? row(SidebarNodeKind::folder, folderID) : QModelIndex()); };
        test::waitUntil([&] {
            settle();
            return onMain(shownOrder) == c.order;
        });
        onMain([&] {
            const auto folder = row(SidebarNodeKind::folder, folderID);
            EXPECT_EQ(shownOrder(), c.order);
            EXPECT_TRUE(outline()->isExpanded(folder)) << "the folder stays open";
            const auto rows = outline()->selectedRowsInOrder();
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(model()->nodeAt(rows.front())->id, c.feed) << "the renamed row stays selected";
            EXPECT_EQ(outline()->currentIndex(), rows.front());
            ASSERT_TRUE(articleList());
            const auto* shown = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&articleList()->representedObject());
            ASSERT_TRUE(shown && *shown);
            EXPECT_EQ((*shown)->feedID(), c.feed) << "the list still shows the renamed feed";
        });
    }
}

// How far the tile drawn at `rect` of `shot` is from the letter tile of `title`: the pixels
// that differ clearly from that tile painted there as the views paint it.
int tileDistance(const QImage& shot, const QRect& rect, const std::string& title, qreal ratio) {
    QImage expected = shot.copy();
    {
        QPainter painter(&expected);
        painter.fillRect(rect, shot.pixelColor(rect.left() - 2, rect.center().y()));
        FeedIconSource feed;
        feed.displayTitle = title;
        paintFeedIcon(painter, rect, defaultFavicon(feed, rect.size(), ratio));
    }
    int differing = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor a = shot.pixelColor(x, y), b = expected.pixelColor(x, y);
            differing += std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) > 40;
        }
    return differing;
}

// A feed renamed with the edit key shows the letters of its new name at once, in its sidebar
// row (which keeps its place) and in every row of the article list, without another list being
// chosen.
TEST_F(SidebarAppTest, ARenamedFeedsLetterTileFollowsItsNameInTheSidebarAndTheArticleRows) {
    // The favicon service knows none of these hosts: every feed shows its letter tile.
    Plinth::feedIconProxyBaseKey().setValue(service->baseURL() + "/favicon?host=");
    service->withState([&](test::ServiceState& s) {
        for (std::int64_t i = 0; i < 3; ++i) {
            const std::int64_t id = 9007199254760001 + i;
            s.articles.push_back({{"id", id}, {"feedID", kernel}, {"title", "Schritt " + std::to_string(i + 1) + " — 小径"},
                                  {"created", "2026-06-14T0" + std::to_string(8 - i) + ":00:00Z"},
                                  {"content", json::array({{{"node", "paragraph"}, {"content", "Körper"}}})}});
            s.touchArticle(id);
        }
    });
    launch();
    auto sync = SyncTask::registered();
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.05);
        return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
    }));
    auto list = [&] { return dynamic_cast<ArticleListVC*>(split().splitViewItems[1].get()); };
    onMain([&] {
        click(row(SidebarNodeKind::folder, folderID));
        QTest::keyClick(outline(), Qt::Key_Right);
        click(row(SidebarNodeKind::feed, kernel));
    });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return list() && list()->model()->rowCount() == 3 && list()->model()->row(2); });
    }));
    // The tile of the sidebar row and of each article row, by the old and the new name.
    struct Distances {
        int sidebarOld, sidebarNew;
        std::vector<int> rowsOld, rowsNew;
    };
    // Main thread.
    auto tilesNow = [&] {
        Distances d{};
        const qreal ratio = qApp->devicePixelRatio();
        const QRect r = outline()->visualRect(row(SidebarNodeKind::feed, kernel));
        const QRect icon(r.left() + 4, r.center().y() - 8 + 1, 16, 16);
        const QImage side = outline()->viewport()->grab().toImage();
        d.sidebarOld = tileDistance(side, icon, "The Kernel Desk", ratio);
        d.sidebarNew = tileDistance(side, icon, "Quiet Paths", ratio);
        auto* table = list()->tableView();
        const QImage rows = table->viewport()->grab().toImage();
        for (int i = 0; i < list()->model()->rowCount(); ++i) {
            const auto* content = list()->model()->row(i);
            if (!content) continue;
            QRect rect = table->visualRect(list()->model()->index(i));
            rect.setHeight(rect.height() - static_cast<int>(ArticleRowLayout::kGap));
            const QRect favicon = list()->rowDelegate()->rowLayout().layout(*content, rect, 0).favicon.toAlignedRect();
            d.rowsOld.push_back(tileDistance(rows, favicon, "The Kernel Desk", ratio));
            d.rowsNew.push_back(tileDistance(rows, favicon, "Quiet Paths", ratio));
        }
        return d;
    };
    auto tiles = [&] { return onMain(tilesNow); };
    const Distances before = tiles();
    ASSERT_EQ(before.rowsOld.size(), 3u);
    EXPECT_LE(before.sidebarOld, 4) << "the sidebar row shows the feed's tile";
    for (int distance : before.rowsOld) EXPECT_LE(distance, 4) << "an article row shows the feed's tile";

    // The service stores the name at once and answers when let.
    service->injectReply("POST", "/2025.7/feeds/" + std::to_string(kernel) + "/customName", test::ServiceReply::lateAfterWork(), 1);
    onMain([&] {
        outline()->setFocus();
        QTest::keyClick(outline(), Qt::Key_F2);
        auto* editor = outline()->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor && editor->isVisible());
        editor->selectAll();
        QTest::keyClicks(editor, "Quiet Paths");
        QTest::keyClick(editor, Qt::Key_Return);
    });
    ASSERT_TRUE(test::waitUntil([&] {
        return service->withState([&](test::ServiceState& s) { return s.customNames[kernel] == "Quiet Paths"; });
    }));
    // The row shows the new name before the service has answered: its tile too.
    onMain([&] {
        EXPECT_EQ(model()->nodeAt(row(SidebarNodeKind::feed, kernel))->title, "Quiet Paths");
        const Distances atOnce = tilesNow();
        EXPECT_LE(atOnce.sidebarNew, 4) << "the sidebar row draws " << (atOnce.sidebarOld <= 4 ? "the old tile TK" : "something else")
                                        << " beside its new name";
    });
    service->releaseStalledReplies();
    // The name is stored and the article rows' bylines follow it.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] {
            const auto* first = list()->model()->row(0);
            return first && first->feedTitle == "Quiet Paths";
        });
    }));
    onMain([&] {
        EXPECT_EQ(titlesUnder(row(SidebarNodeKind::folder, folderID)),
                  (std::vector<std::string>{"Circuit Ledger", "Compiler Weekly", "Quiet Paths"}))
            << "the row keeps its place";
    });
    const Distances after = tiles();
    EXPECT_LE(after.sidebarNew, 4) << "the sidebar row still draws " << (after.sidebarOld <= 4 ? "TK" : "something else");
    ASSERT_EQ(after.rowsNew.size(), 3u);
    for (std::size_t i = 0; i < after.rowsNew.size(); ++i)
        EXPECT_LE(after.rowsNew[i], 4) << "article row " << i << " still draws "
                                       << (after.rowsOld[i] <= 4 ? "the old tile TK" : "something else");
}

// Hidden with the shortcut, the sidebar stays hidden at the next launch, also after an end that
// kept nothing of the window, with the list's wider limits, and the Go menu still selects its
// rows. Shown again and quit, it is shown at the launch after.
TEST_F(SidebarAppTest, AHiddenSidebarStaysHiddenAtTheNextLaunch) {
    launch();
    onMain([&] {
        QTest::keyClick(app->controller->windowView(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        ASSERT_TRUE(split().isSidebarCollapsed());
    });
    quit(false);

    launch();
    onMain([&] {
        expectSidebarHidden(true);
        QTest::keyClick(app->controller->windowView(), Qt::Key_2, Qt::ControlModifier);
    });
    settle();
    onMain([&] {
        ASSERT_TRUE(articleList());
        EXPECT_EQ(articleList()->representedObject(), ListObject(std::int64_t(2))) << "Go > Today reaches the hidden sidebar";
        app->controller->toolbarDelegate()->item("toggleSidebar")->trigger();
        ASSERT_FALSE(split().isSidebarCollapsed());
    });
    quit(true);

    launch();
    onMain([&] {
        expectSidebarHidden(false);
        EXPECT_TRUE(row(SidebarNodeKind::folder, folderID).isValid());
    });
}

// A key as the window system gives it: to the widget with the focus (main thread).
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused) << "nothing has the focus";
    QTest::keyClick(focused, key, modifiers);
}

// The items of the next menu to open, which is then closed (main thread; the menu may run a
// loop of its own).
std::shared_ptr<std::vector<std::string>> collectNextMenu() {
    auto items = std::make_shared<std::vector<std::string>>();
    QTimer::singleShot(0, [items] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (auto* action : menu->actions())
            if (!action->isSeparator()) items->push_back(action->text().toStdString());
        menu->close();
    });
    return items;
}

// The "Smart Folders" heading as the keys reach it, in a fresh home where its section starts
// closed: Down from Bookmarks stops on the heading, which shows it has the keyboard while the
// list shown stays; Right and Left, or Return, open and close the section; once it is open, Down
// goes on to its smart folder, and with it closed, past it to the folder. Shift+F10 opens the
// current row's menu, the one a right-click on it opens.
TEST_F(SidebarAppTest, TheSmartFoldersHeadingTakesTheKeysAndOpensItsSection) {
    constexpr std::int64_t smart = 9223372036854771234;
    const std::string smartTitle = "Lange Wörter — 長い言葉";
    service->withState([&](test::ServiceState& s) {
        s.smartFolders.push_back({{"userID", 7}, {"id", smart}, {"title", smartTitle}, {"predicate", "title CONTAINS 'x'"}});
    });
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        Plinth::SmartFolderMO::from({{"id", smart}, {"title", smartTitle}, {"predicate", "title CONTAINS 'x'"}}, ctx);
    });
    launch();
    auto titleAt = [&](const QModelIndex& index) { return index.isValid() ? model()->nodeAt(index)->title : std::string("(none)"); };
    auto topRow = [&](const std::string& title) {
        for (int r = 0; r < model()->rowCount({}); ++r)
            if (model()->nodeAt(model()->index(r, 0))->title == title) return model()->index(r, 0);
        return QModelIndex();
    };
    auto selected = [&] { return titleAt(outline()->selectedRowsInOrder().value(0)); };
    onMain([&] {
        installAppStyle();  // as main does
        const auto heading = topRow("Smart Folders");
        ASSERT_TRUE(heading.isValid());
        EXPECT_FALSE(outline()->isExpanded(heading)) << "a fresh home opens the section";
        click(topRow("Bookmarks"));
        outline()->setFocus();
        const QImage plain = outline()->viewport()->grab().toImage();
        pressKey(Qt::Key_Down);
        EXPECT_EQ(titleAt(outline()->currentIndex()), "Smart Folders") << "Down passes over the heading";
        EXPECT_EQ(selected(), "Bookmarks") << "the heading is selected";
        const QImage marked = outline()->viewport()->grab().toImage();
        EXPECT_GT(focus_marks::markPixels(plain, marked, outline()->visualRect(heading)), 2 * outline()->visualRect(heading).height())
            << "nothing shows the heading has the keyboard";
        {
            // The mark is a ring round the title, clear of its letters on every side (the ring
            // round the whole row ran through the title's foot).
            const QRect row = outline()->visualRect(heading);
            const QColor paper = plain.pixelColor(row.right() - 2, row.top() + 2);
            QRect ink;
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = row.left(); x <= row.right(); ++x)
                    if (qAbs(plain.pixelColor(x, y).lightness() - paper.lightness()) > 40) ink |= QRect(x, y, 1, 1);
            ASSERT_FALSE(ink.isEmpty()) << "the heading shows no title";
            EXPECT_EQ(focus_marks::markPixels(plain, marked, ink.adjusted(-2, -2, 2, 2)), 0) << "the ring runs through the title";
            const QRect round = ink.adjusted(-12, -10, 12, 10);
            EXPECT_EQ(focus_marks::markPixels(plain, marked, row) - focus_marks::markPixels(plain, marked, round), 0)
                << "the ring is not round the title but round the row, its title at the ring's foot";
            const struct {
                const char* side;
                QRect area;
            } sides[] = {{"above", QRect(QPoint(ink.left(), row.top()), QPoint(ink.right(), ink.top() - 1))},
                         {"below", QRect(QPoint(ink.left(), ink.bottom() + 1), QPoint(ink.right(), row.bottom()))},
                         {"left", QRect(QPoint(row.left(), ink.top()), QPoint(ink.left() - 1, ink.bottom()))},
                         {"right", QRect(QPoint(ink.right() + 1, ink.top()), QPoint(row.right(), ink.bottom()))}};
            for (const auto& s : sides) EXPECT_GT(focus_marks::markPixels(plain, marked, s.area), 0) << "no ring " << s.side << " the title";
        }

        const struct {
            Qt::Key key;
            bool open;
        } toggles[] = {{Qt::Key_Right, true}, {Qt::Key_Left, false}, {Qt::Key_Return, true}, {Qt::Key_Return, false}};
        for (const auto& t : toggles) {
            SCOPED_TRACE(QKeySequence(t.key).toString().toStdString());
            pressKey(t.key);
            EXPECT_EQ(outline()->isExpanded(heading), t.open);
            EXPECT_EQ(titleAt(outline()->currentIndex()), "Smart Folders");
            EXPECT_EQ(selected(), "Bookmarks");
        }
        pressKey(Qt::Key_Down);
        EXPECT_EQ(selected(), "Systeme & Werkzeuge") << "closed, Down goes past the section";
        pressKey(Qt::Key_Up);
        EXPECT_EQ(titleAt(outline()->currentIndex()), "Smart Folders");
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Down);
        EXPECT_EQ(selected(), smartTitle) << "open, Down reaches its smart folder";
        EXPECT_EQ(titleAt(outline()->currentIndex()), smartTitle);
    });
    settle();
    onMain([&] {
        ASSERT_TRUE(articleList());
        auto* shown = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&articleList()->representedObject());
        EXPECT_TRUE(shown && *shown && (*shown)->id() == std::uint64_t(smart)) << "the list follows the keys";
        // The folder's menu, by a right-click on its row and by Shift+F10 on it as the current row.
        const auto folder = row(SidebarNodeKind::folder, folderID);
        click(folder);
        auto clicked = collectNextMenu();
        emit outline()->customContextMenuRequested(outline()->visualRect(folder).center());
        QApplication::setActiveWindow(outline()->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(outline()->window()));
        outline()->setFocus();
        auto keyed = collectNextMenu();
        pressKey(Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_FALSE(clicked->empty());
        EXPECT_EQ(*keyed, *clicked);
        EXPECT_EQ(outline()->selectedRowsInOrder().value(0), folder) << "the menu changes no selection";
    });
}

// The article list as the keyboard reaches it: Tab from the sidebar marks the first row and
// Down selects that row and shows its article; a new order from View › Sort By keeps the
// shown article's row selected, without showing it again.
TEST_F(SidebarAppTest, TheListsFirstDownSelectsTheMarkedRowAndANewOrderKeepsTheShownRow) {
    constexpr std::int64_t first = 9007199254760001;
    service->withState([&](test::ServiceState& s) {
        for (int i = 0; i < 4; ++i) {
            s.articles.push_back({{"id", first + i}, {"feedID", aurora}, {"title", "Polarlicht Nr. " + std::to_string(i) + " — オーロラ"},
                                  {"read", false}, {"created", "2026-06-1" + std::to_string(i) + "T08:00:00Z"},
                                  {"content", json::array({{{"node", "paragraph"}, {"content", "Körper"}}})}});
            s.touchArticle(first + i);
        }
    });
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        for (int i = 0; i < 4; ++i) {
            auto a = article(first + i, aurora, 1781424000.0 + 86400.0 * i);
            a["title"] = "Polarlicht Nr. " + std::to_string(i) + " — オーロラ";
            Plinth::Article::from(a, ctx);
        }
    });
    Keys::feedSorting().reset();
    launch();
    auto table = [&] { return app->controller->windowView()->findChild<ArticleListTableView*>(); };
    auto shownID = [&] {
        auto shown = app->coordinator->shownArticle();
        return shown ? shown->identifier().value_or("") : std::string();
    };
    onMain([&] { click(row(SidebarNodeKind::feed, aurora)); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return table() && table()->isVisible() && table()->model()->rowCount() == 4; });
    }));
    onMain([&] {
        // Tab from the sidebar to the list, in the active window as a user's.
        QApplication::setActiveWindow(outline()->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(outline()->window()));
        outline()->setFocus();
        for (int i = 0; i < 10 && QApplication::focusWidget() != table(); ++i) pressKey(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), table()) << "Tab reaches the list";
        ASSERT_FALSE(table()->selectionModel()->hasSelection());
        pressKey(Qt::Key_Down);
        const auto rows = table()->selectionModel()->selectedRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front().row(), 0) << "the first Down selects the first row";
        pressKey(Qt::Key_Down);
        EXPECT_EQ(table()->selectionModel()->selectedRows().value(0).row(), 1);
    });
    settle();
    const std::string shown = onMain(shownID);
    EXPECT_EQ(shown, std::to_string(first + 2)) << "the second row, latest first";
    onMain([&] { app->delegate->command("setAllAscSorting:")->trigger(); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return table()->model()->index(0, 0).data().toString().startsWith("Polarlicht Nr. 0"); });
    })) << "the list takes the new order";
    onMain([&] {
        EXPECT_EQ(shownID(), shown) << "the reader keeps its article";
        const auto rows = table()->selectionModel()->selectedRows();
        ASSERT_EQ(rows.size(), 1) << "the shown article's row stays selected";
        EXPECT_EQ(rows.front().row(), 2);
        EXPECT_EQ(table()->currentIndex().row(), 2);
    });
    Keys::feedSorting().reset();
}

} // namespace

namespace {

// Feed Info from the keyboard: Shift+F10 on a feed's row and the menu's first item. The popover
// takes the keyboard on its first switch, Tab goes round its controls and stays in it, Ctrl+Q
// still quits, and Escape closes it and gives the keyboard back to the feed's row, where Down
// goes on in the sidebar.
TEST_F(SidebarAppTest, FeedInfoFromTheKeyboardTakesTheKeysAndGivesThemBackToTheRow) {
    launch();
    auto* quits = new int(0);
    onMain([&] {
        QAction* quit = app->delegate->quitAction();
        ASSERT_TRUE(quit);
        // Counted here in place of ending the test program.
        QObject::disconnect(quit, nullptr, qApp, nullptr);
        QObject::connect(quit, &QAction::triggered, [quits] { ++*quits; });
        const auto feed = row(SidebarNodeKind::feed, aurora);
        ASSERT_TRUE(feed.isValid());
        click(feed);
        outline()->setFocus();
        // The menu runs a loop of its own: its first item is chosen from within it.
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        pressKey(Qt::Key_F10, Qt::ShiftModifier);
    });
    FeedInfoController* info = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        info = onMain([] {
            for (auto* w : QApplication::topLevelWidgets())
                if (auto* i = qobject_cast<FeedInfoController*>(w); i && i->isVisible()) return i;
            return static_cast<FeedInfoController*>(nullptr);
        });
        return info != nullptr;
    })) << "Feed Info did not open";
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return QApplication::activeWindow() == info; }); }))
        << "the popover never takes the keyboard";
    onMain([&] {
        EXPECT_EQ(QApplication::focusWidget(), info->notificationSwitch()) << "the keyboard is not on the first control";
        const QWidget* round[] = {info->autoFullTextSwitch(), info->opensInBrowserSwitch(), info->folderPicker(),
                                  info->notificationSwitch()};
        for (const QWidget* next : round) {
            pressKey(Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), next) << "Tab leaves the popover for "
                                                         << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        }
        pressKey(Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(*quits, 1) << "Ctrl+Q does not quit from the popover";
        pressKey(Qt::Key_Escape);
    });
    ASSERT_TRUE(test::waitUntil([&] {
        return onMain([&] { return QApplication::activeWindow() == app->controller->windowView() && QApplication::focusWidget() == outline(); });
    })) << "Escape does not give the keyboard back to the sidebar";
    onMain([&] {
        EXPECT_EQ(outline()->currentIndex(), row(SidebarNodeKind::feed, aurora)) << "the keyboard is back on another row";
        EXPECT_FALSE(app->controller->windowView()->findChild<FeedInfoController*>() &&
                     app->controller->windowView()->findChild<FeedInfoController*>()->isVisible());
        pressKey(Qt::Key_Down);
        EXPECT_EQ(outline()->selectedRowsInOrder().value(0), row(SidebarNodeKind::feed, nordlicht)) << "Down does not go on from the row";
    });
    delete quits;
}

} // namespace
