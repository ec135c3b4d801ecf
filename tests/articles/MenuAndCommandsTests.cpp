#include "tests/articles/ArticleListTestSupport.h"
#include "tests/support/MenuTexts.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <set>

namespace articles_test {
namespace {

using Ids = std::vector<std::string>;

// Separators become "-", so one list comparison checks the wording, the order and the grouping of
// a menu at once.
std::vector<std::string> menuItems(QMenu* menu) {
    std::vector<std::string> out;
    for (auto* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : mornex::test::plainMenuText(a->text()));
    return out;
}

// Returns the first action whose plain text equals the title exactly, or nullptr. Callers trigger
// the result directly, so the title has to be one that the menu just built for the row contains.
QAction* menuItem(QMenu* menu, const std::string& title) {
    for (auto* a : menu->actions())
        if (mornex::test::plainMenuText(a->text()) == title) return a;
    return nullptr;
}

// Records the addresses handed to the desktop for opening.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by the name "open", so this has to stay a slot taking a
    // QUrl. Renaming it means changing the setUrlHandler call too, where the compiler will not
    // notice a mismatch.
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(ArticleListTest, TheMenuFitsTheClickedArticleTheOrderAndTheSelection) {
    ui([] { Keys::feedSorting().setValue(FeedSorting::allOldestFirst); });
    show(ui([&] { return coordinator->feed(1); }));  // 102, 103, 101
    const int r101 = rowOf("101"), r102 = rowOf("102"), r103 = rowOf("103");
    ui([&] {
        auto* menu = list->menu();
        // The same QMenu is refilled by each menuNeedsUpdate call, which is why menu is fetched
        // once and its items are looked up again after every rebuild.
        list->menuNeedsUpdate(r101);
        EXPECT_EQ(menuItems(menu), (Ids{"Mark Read", "Mark Newer Read", "Mark Older Read", "Bookmark", "-",
                                        "Open in Browser", "-", "Share", "Show Feed", "Redownload"}));
        // Oldest first: newer articles lie below, older above.
        EXPECT_EQ(menuItem(menu, "Mark Newer Read")->objectName(), "arrow.down.circle.fill");
        EXPECT_EQ(menuItem(menu, "Mark Older Read")->objectName(), "arrow.up.circle.fill");
        // The article's and the feed's address: a submenu of two.
        auto* share = menuItem(menu, "Share")->menu();
        ASSERT_TRUE(share);
        EXPECT_EQ(menuItems(share), (Ids{"Article URL...", "Feed URL..."}));
        // Alt+letter reaches every item, four of them starting "Mark" included.
        EXPECT_EQ(mornex::test::mnemonicFaults(*menu), Ids{});

        // 103 is already read in the fixture, so the first entry flips to its opposite.
        list->menuNeedsUpdate(r103);
        EXPECT_EQ(menuItems(menu).front(), "Mark Unread");
        // Below the last row: nothing to offer.
        list->menuNeedsUpdate(-1);
        EXPECT_TRUE(menu->isEmpty());

        // Two selected rows: the selection menu, acting on them and not on the clicked row.
        auto* selection = list->tableView()->selectionModel();
        // Select without Clear adds to the selection, so after the second call both rows are
        // selected. 103 stays outside it and is then used as the clicked row, which shows that the
        // click does not decide the target.
        selection->select(list->model()->index(r102), QItemSelectionModel::Select);
        selection->select(list->model()->index(r101), QItemSelectionModel::Select);
        list->menuNeedsUpdate(r103);
        EXPECT_EQ(menuItems(menu), (Ids{"Mark Read", "Bookmark", "-", "Mark Unread", "Unbookmark", "-", "Redownload"}));
        EXPECT_EQ(mornex::test::mnemonicFaults(*menu), Ids{});
        menuItem(menu, "Mark Read")->trigger();
    });
    settle();
    EXPECT_TRUE(storedFlag(101));
    EXPECT_TRUE(storedFlag(102));
    // 104 is an unread article of the same feed that the list filters out. Marking a selection
    // must not reach it, unlike the newer and older marks.
    EXPECT_FALSE(storedFlag(104));
    EXPECT_EQ(readTask->read, (Ids{"102", "101"}));
    // The feed's counter starts at 2, for 101 and 102, and does not include the filtered 104. Two
    // marks therefore bring it to 0 although 104 is still unread in the store.
    EXPECT_EQ(ui([&] { return coordinator->feed(1)->unread(); }), 0u);
}

TEST_F(ArticleListTest, MarkingBookmarkingAndShowingTheFeedGoThroughTheCoordinator) {
    // The integer form shows a list across feeds; for 1 its rows are 201, 101, 102, 301 and 302,
    // in that order.
    show(std::int64_t(1));
    const int r201 = rowOf("201"), r101 = rowOf("101"), r301 = rowOf("301");
    ui([&] {
        list->menuNeedsUpdate(r201);
        menuItem(list->menu(), "Mark Read")->trigger();
    });
    settle();
    EXPECT_TRUE(storedFlag(201));
    // Five unread articles are counted at the start, so marking 201 leaves four.
    EXPECT_EQ(ui([&] { return coordinator->totalUnread(); }), 4u);

    ui([&] {
        list->menuNeedsUpdate(r101);
        menuItem(list->menu(), "Bookmark")->trigger();
    });
    // A bookmark depends on the service's answer, so the counter is polled before the store is
    // checked.
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return coordinator->totalBookmarks() == 2; }); }));
    // The second argument asks for the bookmark flag; without it storedFlag reports the read flag.
    EXPECT_TRUE(storedFlag(101, true));

    ui([&] {
        list->menuNeedsUpdate(r301);
        menuItem(list->menu(), "Show Feed")->trigger();
    });
    advance(0.1);
    ui([&] {
        // A failed ASSERT leaves only this lambda, not the test. That is enough here, as it keeps
        // std::get from throwing on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Plinth::FeedMO>>(list->representedObject()));
        EXPECT_EQ(std::get<std::shared_ptr<Plinth::FeedMO>>(list->representedObject())->feedID(), 3);

        // An action whose sender carries nothing beeps and does nothing.
        QAction empty;
        list->markRead(&empty);
        list->bookmark(&empty);
        list->redownload(&empty);
        list->markNewerRead(&empty);
    });
    // One beep for each of the four calls with the empty sender; the menu actions triggered
    // earlier must have added none.
    EXPECT_EQ(beeps, 4);
    EXPECT_EQ(errors, 0);
}

// A reader that records being asked to draw an article again.
class RedrawingReader : public ArticleVC {
public:
    // Records the id before handing on to the base class, so the reader still behaves as usual. A
    // null article or one without an identifier is recorded as an empty string instead of being
    // dereferenced.
    void redownload(const std::shared_ptr<Plinth::Article>& article) override {
        shownAgain.push_back(article ? article->identifier().value_or("") : "");
        ArticleVC::redownload(article);
    }
    std::vector<std::string> shownAgain;
};

TEST_F(ArticleListTest, RedownloadingTheShownArticleHasTheReaderDrawItAgain) {
    // The service has the two articles whole, with new content.
    service->withState([](test::ServiceState& s) {
        for (auto& a : s.articles) {
            // Entries without an id read as 0 and are skipped with the rest, so only 101 and 102
            // are replaced.
            const int id = a.value("id", 0);
            if (id != 101 && id != 102) continue;
            a = article(id, 1, testNow().secondsSince1970 - 3600);
            a["content"] = nlohmann::json::array({{{"node", "paragraph"}, {"content", "Downloaded again"}}});
        }
    });
    show(std::int64_t(1));
    auto redrawing = std::make_shared<RedrawingReader>();
    ui([&] {
        // The reader is swapped into the split view before 101 is shown in it, so the list meets
        // the recording reader when a download finishes.
        split->splitViewItems[2] = redrawing;
        redrawing->setRepresentedObject(Plinth::ArticlesStore::shared().findArticle("101", false, *store->viewContext()));
    });
    const int r101 = rowOf("101"), r102 = rowOf("102");
    // A menu built for row -1 is empty and would leave no Redownload item to trigger, so a missing
    // row has to stop the test here.
    ASSERT_GE(r102, 0);
    // Another article first: the reader is left alone.
    ui([&] {
        list->menuNeedsUpdate(r102);
        menuItem(list->menu(), "Redownload")->trigger();
    });
    // The request shows that downloading 102 got under way. That it caused no redraw is settled at
    // the end, where shownAgain must hold 101 alone.
    ASSERT_TRUE(test::waitUntil([&] { return service->requests("GET", "/2026.2/article/102").size() == 1u; }));
    ui([&] {
        list->menuNeedsUpdate(r101);
        menuItem(list->menu(), "Redownload")->trigger();
    });
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return !redrawing->shownAgain.empty(); }); }));
    settle();
    ui([&] {
        EXPECT_EQ(redrawing->shownAgain, Ids{"101"});
        EXPECT_EQ(redrawing->representedObject()->identifier(), "101");
    });
    EXPECT_EQ(errors, 0);
}

TEST_F(ArticleListTest, BookmarkingStopsAtTheFirstFailure) {
    show(std::int64_t(1));
    // The service knows no article 102: its bookmark fails.
    service->withState([](test::ServiceState& s) {
        auto& articles = s.articles;
        articles.erase(std::remove_if(articles.begin(), articles.end(), [](const auto& a) { return a.value("id", 0) == 102; }),
                       articles.end());
    });
    // The rows are 0, 2 and 3: one article before the failing one, the failing one, and one after
    // it. The list is already showing when the service loses 102, so its row is still there to
    // select.
    const std::vector<int> selected = {rowOf("201"), rowOf("102"), rowOf("301")};
    ui([&] {
        auto* selection = list->tableView()->selectionModel();
        for (int r : selected) selection->select(list->model()->index(r), QItemSelectionModel::Select);
        // Row 0 is only the clicked row; with three rows selected the action works on the
        // selection.
        list->menuNeedsUpdate(0);
        menuItem(list->menu(), "Bookmark")->trigger();
    });
    ASSERT_TRUE(test::waitUntil([&] { return errors == 1; }));
    settle();
    // Work done before the failure is kept: 201 stays bookmarked, 102 failed, and 301 after it is
    // left untouched. A single error is reported for the whole command.
    EXPECT_TRUE(storedFlag(201, true));
    EXPECT_FALSE(storedFlag(102, true));
    EXPECT_FALSE(storedFlag(301, true));
}

TEST_F(ArticleListTest, NewerAndOlderMarksIncludeTheClickedArticleAndHiddenOnes) {
    ui([] { Keys::feedSorting().setValue(FeedSorting::allLatestFirst); });
    show(ui([&] { return coordinator->feed(1); }));  // 101 (1 h), 103 (2 h, read), 102 (25 h); 104 (3 h) is filtered
    const int r103 = rowOf("103"), r101 = rowOf("101");
    ui([&] {
        list->menuNeedsUpdate(r103);
        // Older than 103 (2 h) are 104 (3 h) and 102 (25 h), while 101 (1 h) is newer and must
        // stay unread.
        menuItem(list->menu(), "Mark Older Read")->trigger();
    });
    ASSERT_TRUE(test::waitUntil([&] { return storedFlag(102); }));
    settle();
    // 104 has no row, so the mark has to reach further than the rows on screen.
    EXPECT_TRUE(storedFlag(104));
    EXPECT_FALSE(storedFlag(101));

    ui([&] {
        list->menuNeedsUpdate(r101);
        // 101 is the newest article of the feed, so it can only become read here if the clicked
        // article itself is included.
        menuItem(list->menu(), "Mark Newer Read")->trigger();
    });
    ASSERT_TRUE(test::waitUntil([&] { return storedFlag(101); }));
    settle();
    EXPECT_FALSE(storedFlag(201));  // another feed
    EXPECT_EQ(ui([&] { return coordinator->feed(1)->unread(); }), 0u);
}

TEST_F(ArticleListTest, OnlyWebAddressesOpenInTheBrowser) {
    UrlCatcher catcher;
    const char* schemes[] = {"http", "https", "file", "javascript", "mornex"};
    ui([&] {
        // Handlers are registered for the schemes that must be refused as well. A wrong opening is
        // then recorded by the catcher instead of reaching the desktop.
        for (const char* scheme : schemes) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    });
    show(ui([&] { return coordinator->feed(1); }));
    const int r101 = rowOf("101");
    ui([&] {
        auto article = Plinth::ArticlesStore::shared().findArticle("101", false, *store->viewContext());
        for (std::optional<std::string> address : {std::optional<std::string>("https://example.com/a"),
                                                   std::optional<std::string>("http://example.com/b"),
                                                   std::optional<std::string>("file:///etc/passwd"),
                                                   std::optional<std::string>("javascript:alert(1)"),
                                                   std::optional<std::string>("mornex://feed?id=1"),
                                                   std::optional<std::string>()}) {
            // The address is changed on the article in the view context and the menu rebuilt
            // afterwards, so each pass triggers an action made for the new address. Nothing is
            // saved; the rollback below drops the changes.
            article->setURL(address);
            list->menuNeedsUpdate(r101);
            menuItem(list->menu(), "Open in Browser")->trigger();
        }
        // URL handlers apply to the whole process, and the catcher lives on this test's stack, so
        // they are removed before it goes out of scope.
        for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
        store->viewContext()->rollback();
    });
    // Six triggers give two openings, http and https. The other three schemes and the missing
    // address are dropped without a beep.
    ASSERT_EQ(catcher.opened.size(), 2u);
    EXPECT_EQ(catcher.opened[0].toString(), "https://example.com/a");
    EXPECT_EQ(catcher.opened[1].toString(), "http://example.com/b");
    EXPECT_EQ(beeps, 0);
}

TEST_F(ArticleListTest, MarkAllReadAsksFirstWhenSetAndReturnCancels) {
    ui([] { Keys::showMarkReadPrompt().setValue(true); });
    show(std::int64_t(1));
    auto answer = [&](bool clickMark) {
        ui([&] {
            // Armed before markAllRead, because a modal box can keep that call from returning
            // until it is answered. The timer then fires in the event loop that runs while the box
            // is up.
            QTimer::singleShot(0, [clickMark] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_TRUE(box);
                EXPECT_EQ(box->text(), "Mark All Read?");
                EXPECT_EQ(box->defaultButton()->text(), "Cancel");
                // Return presses the default button, which is Cancel, so a hasty key press marks
                // nothing. keyClick returns void, which lets this serve as an early exit from a
                // lambda that ASSERT needs to be void.
                if (!clickMark) return QTest::keyClick(box, Qt::Key_Return);
                for (auto* b : box->buttons())
                    if (b->text() == "Mark All Read") b->click();
            });
            list->markAllRead();
        });
    };
    answer(false);
    settle();
    EXPECT_EQ(ui([&] { return coordinator->totalUnread(); }), 5u);

    const auto bookmarks = ui([&] { return coordinator->totalBookmarks(); });
    ui([&] {
        // Row 2 is 102. The same row must still be current after marking, which would fail if the
        // list were rebuilt and lost its selection.
        list->tableView()->selectionModel()->setCurrentIndex(list->model()->index(2), QItemSelectionModel::ClearAndSelect);
        coordinator->setTotalBookmarks(bookmarks + 9);  // a counter only a recount puts right
    });
    answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return coordinator->totalUnread() == 0; }); }));
    settle();
    // Every unread article of the store, filtered ones too; the rows stay, redrawn, and so does the selection.
    for (int id : {101, 102, 104, 201, 203, 301, 302}) EXPECT_TRUE(storedFlag(id)) << id;
    // The service hears of them too, once the counters are done.
    auto queued = [&] {
        // The queue is copied under its mutex, since it can be filled while the test polls. A set
        // makes the comparison independent of the order in which ids arrive.
        std::lock_guard lock(readTask->mutex);
        return std::set<std::string>(readTask->read.begin(), readTask->read.end());
    };
    // Seven ids against a counter of five: the extra two, 104 and 203, are unread in the store but
    // filtered from the list.
    ASSERT_TRUE(test::waitUntil([&] { return queued().size() == 7; }));
    EXPECT_EQ(queued(), (std::set<std::string>{"101", "102", "104", "201", "203", "301", "302"}));
    EXPECT_EQ(rows(), (Ids{"201", "101", "102", "301", "302"}));
    EXPECT_EQ(row(0).state, 0);
    EXPECT_EQ(ui([&] { return list->tableView()->selectionModel()->currentIndex().row(); }), 2);
    EXPECT_EQ(window->subtitle(), "");
    EXPECT_EQ(ui([&] { return coordinator->feed(1)->unread(); }), 0u);
    // Each poll also moves the test's time on by half a second, as the recount comes with a delay.
    // It must bring the bookmark total back from the inflated value, nine too high, to the one
    // noted before.
    EXPECT_TRUE(test::waitUntil([&] {
        advance(0.5);
        return ui([&] { return coordinator->totalBookmarks(); }) == bookmarks;
    })) << "counters recounted afterwards";
}

TEST_F(ArticleListTest, MarkAllReadOfAFeedWithNothingLeftResetsItsCounter) {
    ui([&] {
        Keys::feedSorting().setValue(FeedSorting::allLatestFirst);
        // Empties feed 3 of unread articles first, which also puts 301 and 302 in the service
        // queue.
        coordinator->userMarkedArticles(std::vector<std::string>{"301", "302"}, true);
    });
    settle();
    ui([&] { coordinator->feed(3)->setUnread(4); });  // a counter the store no longer backs
    show(ui([&] { return coordinator->feed(3); }));
    ui([&] { list->_markAllRead(); });
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return coordinator->feed(3)->unread() == 0; }); }));
    // Only the two ids from the setup are queued. Correcting the stale counter from 4 to 0 tells
    // the service nothing new.
    EXPECT_EQ(readTask->read, (Ids{"301", "302"}));
    EXPECT_EQ(beeps, 0) << "the count shown dropped: something was done";
}

// Mark All Read on a smart folder just asked for, before its rows are queried: its own
// articles are marked, not every unread article (nor those of the list left).
TEST_F(ArticleListTest, MarkAllReadOfASmartFolderNotQueriedYetMarksItsArticles) {
    // Feed 3 is shown first so that the list holds unread rows, 301 and 302, which a command
    // working on stale rows would mark by mistake.
    show(ui([&] { return coordinator->feed(3); }));
    ui([&] {
        // Both calls share one ui() block, so the command runs straight after the switch, before
        // the new rows can be queried.
        list->updateRepresentedObject(coordinator->smartFolders().at(0));
        list->_markAllRead();
    });
    ASSERT_TRUE(test::waitUntil([&] { return storedFlag(201); })) << "the smart folder's unread article is not marked";
    // The service hears of it too, once the counters are done.
    auto queued = [&] {
        std::lock_guard lock(readTask->mutex);
        return readTask->read;
    };
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.5);
        return !queued().empty();
    }));
    settle();
    // The exact comparison also rules out duplicates and any article from the list that was left.
    EXPECT_EQ(queued(), (Ids{"201"}));
    for (int id : {101, 102, 301, 302}) EXPECT_FALSE(storedFlag(id)) << id;
}

// The store cannot read which articles are unread (its unread table is gone from the file,
// through a connection of its own): the list shows the failure and no counter moves.
TEST_F(ArticleListTest, MarkAllReadThatCannotReadTheStoreShowsTheErrorAndMovesNoCounter) {
    show(std::int64_t(1));
    auto exec = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store->storeFile().c_str(), &db), SQLITE_OK);
        // Waits up to five seconds for a lock held by the store's own connection instead of
        // failing at once with a busy error.
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    };
    // Renaming keeps the table's rows, so the same data is back when the name is restored further
    // down.
    exec("ALTER TABLE ArticleUnread RENAME TO ArticleUnreadAside");
    // Remembers the log's length so that the search below covers only what this command writes. A
    // failed read must not be logged as if there were simply nothing to mark.
    const auto logged = test::logText().size();
    ui([&] { list->_markAllRead(); });
    ASSERT_TRUE(test::waitUntil([&] { return errors == 1; }));
    settle();
    EXPECT_EQ(ui([&] { return coordinator->feed(1)->unread(); }), 2u);
    EXPECT_EQ(ui([&] { return coordinator->totalUnread(); }), 5u);
    EXPECT_TRUE(readTask->read.empty());
    EXPECT_EQ(test::logText().substr(logged).find("No items to be marked read"), std::string::npos);

    // The store mended, the same command marks the feed's articles.
    exec("ALTER TABLE ArticleUnreadAside RENAME TO ArticleUnread");
    ui([&] { list->_markAllRead(); });
    ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return coordinator->feed(1)->unread() == 0; }); }));
    EXPECT_TRUE(storedFlag(101));
    EXPECT_TRUE(storedFlag(102));
    // Still the one error from the first attempt; the second run added none.
    EXPECT_EQ(errors, 1);
}

TEST_F(ArticleListTest, NavigationMovesTheSelectionAndBeepsAtTheEnds) {
    show(std::int64_t(1));
    ui([&] {
        auto current = [&] { return list->tableView()->selectionModel()->currentIndex().row(); };
        // Items are recognised either by title or by action name. With nothing selected yet, Next
        // is enabled and Previous is not, and an unknown title is disabled.
        EXPECT_TRUE(list->validateArticleNavigationItem({"", "Next Article", ""}));
        EXPECT_FALSE(list->validateArticleNavigationItem({"", "Previous Article", ""}));
        EXPECT_FALSE(list->validateArticleNavigationItem({"", "Something Else", ""}));
        EXPECT_TRUE(list->validateArticleNavigationItem({"goToNextArticle:", "", ""}));
        EXPECT_FALSE(list->validateArticleNavigationItem({"goToPrevArticle:", "", ""}));
        list->selectPreviousArticle();
        EXPECT_EQ(beeps, 1);
        // From no selection, Next lands on row 0 and does not skip it, and the reader follows to
        // 201.
        list->selectNextArticle();
        EXPECT_EQ(current(), 0);
        EXPECT_EQ(reader->representedObject()->identifier(), "201");
        list->selectNextArticle();
        EXPECT_TRUE(list->validateArticleNavigationItem({"", "Previous Article", ""}));
        list->selectPreviousArticle();
        EXPECT_EQ(current(), 0);
        // Five rows, so four steps from row 0 end on row 4, the last one. One step more only
        // beeps.
        for (int i = 0; i < 4; ++i) list->selectNextArticle();
        EXPECT_EQ(current(), 4);
        EXPECT_FALSE(list->validateArticleNavigationItem({"", "Next Article", ""}));
        list->selectNextArticle();
        EXPECT_EQ(beeps, 2);
    });

    // A single row: both beep and both are disabled.
    ui([] { Keys::feedSorting().setValue(FeedSorting::allLatestFirst); });
    show(std::int64_t(3));
    ui([&] {
        // The beep count goes on from 2, so one beep for each direction makes 4.
        list->selectNextArticle();
        list->selectPreviousArticle();
        EXPECT_EQ(beeps, 4);
        EXPECT_FALSE(list->validateArticleNavigationItem({"", "Next Article", ""}));
    });
}

// A reader pane whose items are enabled while it shows an article.
class ValidatingReader : public ArticleVC, public ReaderCommands {
public:
    // Ignores which item is asked about, so the test can switch the answer just by giving the
    // reader an article.
    bool validateToolbarItem(UserInterfaceItem&) override { return representedObject() != nullptr; }
};

TEST_F(ArticleListTest, ToolbarItemsFollowTheCountAndTheReader) {
    show(std::int64_t(1));
    auto article = viewArticle(101);
    ui([&] {
        EXPECT_FALSE(list->validateToolbarItem({"main.read", "", ""}));  // a reader without validation
        reader = std::make_shared<ValidatingReader>();
        // Changed in the split view as well as in the fixture's pointer, so the list and the
        // checks below deal with the same reader.
        split->splitViewItems[2] = reader;
        // Marking read follows the unread count and not the reader: it is enabled while the reader
        // is still empty, and goes off once the count is 0 even though an article is shown.
        EXPECT_TRUE(list->validateToolbarItem({"main.markRead", "", ""}));
        EXPECT_FALSE(list->validateToolbarItem({"main.read", "", ""}));
        reader->setRepresentedObject(article);
        EXPECT_TRUE(list->validateToolbarItem({"main.read", "", ""}));
        list->setUnreadCount(0);
        EXPECT_FALSE(list->validateToolbarItem({"main.markRead", "", ""}));
        // Sorting stays available, so an unread-only order can be left.
        EXPECT_TRUE(list->validateToolbarItem({"main.sorting", "", ""}));
        EXPECT_TRUE(list->validateToolbarItem({"main.search", "", ""}));
        EXPECT_TRUE(list->validateToolbarItem({"main.new", "", ""}));
    });
}

} // namespace
} // namespace articles_test

#include "MenuAndCommandsTests.moc"
