// The search popover in the assembled application, every background task registered: the
// account signs in, its feed and articles come from the local sync service, and the user
// types a search into the toolbar's field. What the popover paints is read from its pixels.

#include "app/account/PreferencesController.h"
#include "app/articles/ArticleRow.h"
#include "app/articles/ArticleListTableView.h"
#include "app/articles/ArticleListVC.h"
#include "app/articles/search/SearchResultsView.h"
#include "app/coordinator/ui/AppStyle.h"
#include "app/sheets/search/SearchController.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SearchPopover.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/tasks/SyncTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/system/LetterAvatar.h"
#include "platform/system/Settings.h"
#include "platform/system/SymbolPixmap.h"
#include "platform/system/WidgetCenter.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace coordinator_test;

namespace {

constexpr std::int64_t kFeedID = 9007199254740995;  // past 2^53
constexpr std::int64_t kFirstArticle = 9223372036854770001;
constexpr int kResultArticles = 12;  // more than the popover shows at once: it scrolls
const char* const kAccent = "#0A7E6E";
const QString kFeedTitle = QString::fromUtf8("Wanderwege — Ödland & Fjäll");

class SearchPopoverTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // The feed has an address but no favicon: the favicon service knows nothing of its host.
        Plinth::feedIconProxyBaseKey().setValue(service->baseURL() + "/favicon?host=");
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        const std::string longTitle = onMain([] { return titleFillingARow(); });
        service->withState([&](test::ServiceState& s) {
            s.feeds.push_back({{"id", kFeedID},
                               {"title", kFeedTitle.toStdString()},
                               {"url", "https://wanderwege.example.org/feed.xml"},
                               {"status", true},
                               {"extra", json{{"accentColor", kAccent}}.dump()}});
            // Newest first: the first article's title fills its row at the popover's full width.
            for (int i = 0; i < kResultArticles; ++i) {
                auto a = article(kFirstArticle + i, kFeedID, std::nullopt);
                a["created"] = "2026-06-15T" + QStringLiteral("%1").arg(11 - i, 2, 10, QChar('0')).toStdString() + ":00:00Z";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", "Unterwegs."}}});
                a["title"] = i == 0 ? longTitle : "Wanderung " + std::to_string(i + 1) + " — über den Fjäll";
                a["author"] = "Åsa Lindqvist";
                s.articles.push_back(a);
                s.touchArticle(kFirstArticle + i);
            }
            s.touchFeed(kFeedID);
        });
        installBackgroundTasks();
        // The program's coordinator, which the window's panes follow.
        coordinator = MacCoordinator::sharedPointer();
        app = onMain([&] { return shell::assembleApp(coordinator, {}); });
        onMain([&] {
            coordinator->processUUID("known-uuid", false, [c = coordinator](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
                if (error) return;
                c->setupUser(user, false);
                c->showMainScene();
            });
        });
        auto sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.2);
            return onMain([&] { return coordinator->lastUpdated().has_value() && feedInSidebar().isValid(); }) &&
                   !sync->isTaskRunning();
        }));
        // The keys go where the window system sends them: the active window's focus.
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.1);
            return onMain([&] { return app->controller->windowView()->isVisible(); });
        }));
        onMain([&] {
            QApplication::setQuitOnLastWindowClosed(false);
            auto* window = app->controller->windowView();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        });
    }

    void TearDown() override {
        onMain([&] { app.reset(); });
        test::waitForTasksToRest();
        BaseCoordinator::setOperationsSetup(nullptr);
        Plinth::feedIconProxyBaseKey().reset();
        WidgetCenter::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    SidebarOutlineView* sidebar() { return app->controller->windowView()->findChild<SidebarOutlineView*>(); }
    QModelIndex feedInSidebar() {
        auto* model = sidebar()->model();
        const auto found = model->match(model->index(0, 0), Qt::DisplayRole, kFeedTitle, 1, Qt::MatchFixedString | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found.first();
    }

    // A title that just fits on one line of a row as wide as the popover, and so wraps once a
    // scroll bar takes part of that width.
    static std::string titleFillingARow() {
        const ArticleRowLayout layout(QApplication::font(), 0);
        ArticleRowContent row;
        row.title = "Wanderung über den Fjäll: ";
        const int oneLine = layout.rowHeight(row, SearchResultsView::kWidth);
        for (int i = 0;; ++i) {
            ArticleRowContent longer = row;
            longer.title += char('a' + i % 26);
            if (layout.rowHeight(longer, SearchResultsView::kWidth) > oneLine) return row.title;
            row = longer;
        }
    }

    // Types `text` into the toolbar's search field and waits for the popover to list what it finds.
    SearchResultsView* search(const QString& text, int articleRows) {
        onMain([&] {
            auto* field = app->controller->toolbarDelegate()->searchField();
            field->setFocus();
            QTest::keyClicks(field, text);
        });
        SearchResultsView* view = nullptr;
        const bool listed = test::waitUntil([&] {
            advance(0.1);
            return onMain([&] {
                view = app->controller->windowView()->findChild<SearchResultsView*>();
                if (!view || !view->isVisible()) return false;
                int articles = 0;
                for (int r = 0; r < view->resultsModel()->rowCount(); ++r)
                    articles += view->resultsModel()->kind(r) == SearchResultsModel::Kind::article;
                return articles == articleRows;
            });
        });
        if (!listed) return nullptr;
        // The offscreen platform activates every window it shows; a desktop leaves the popover
        // inactive and the main window, with the field, in front.
        onMain([&] {
            auto* window = app->controller->windowView();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        });
        return view;
    }

    QLineEdit* searchField() { return app->controller->toolbarDelegate()->searchField(); }
    SearchPopover* popover() { return app->controller->windowView()->findChild<SearchPopover*>(); }
    // Presses `key` where the window system would deliver it: the widget with the keyboard focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        onMain([&] {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused) << "no widget has the keyboard focus";
            QTest::keyClick(focused, key, modifiers);
        });
    }
    // What the results have chosen: "feed", "article <identifier>", or "field" for none.
    std::string chosen(SearchResultsView* view) {
        return onMain([&]() -> std::string {
            const int row = view->selectedRow();
            if (row < 0) return "field";
            const auto& r = view->resultsModel()->rowAt(row);
            return r.kind == SearchResultsModel::Kind::feed ? "feed" : "article " + r.article->identifier;
        });
    }
    std::shared_ptr<Plinth::Article> shownArticle() {
        return onMain([&] { return std::dynamic_pointer_cast<ArticleVC>(std::dynamic_pointer_cast<SplitVC>(coordinator->splitVC())->splitViewItems[2])->representedObject(); });
    }
    ListObject shownList() {
        return onMain([&] { return std::dynamic_pointer_cast<FeedVC>(std::dynamic_pointer_cast<SplitVC>(coordinator->splitVC())->splitViewItems[1])->representedObject(); });
    }

    std::unique_ptr<shell::AssembledApp> app;
};

std::string articleID(int offset) { return std::to_string(kFirstArticle + offset); }

// Pixels of `image` inside `rect` that have exactly `colour`, to the 8 bits a pixel holds: a
// colour worked out in the palette (the readable selection) may carry finer ones.
int pixelsOf(const QImage& image, const QRect& rect, const QColor& colour) {
    const QRgb wanted = colour.rgba();
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) count += image.pixel(x, y) == wanted;
    return count;
}

// A feed without a favicon address shows the dashed square in the results (the sidebar keeps
// its letter tile); article rows are evenly spaced.
TEST_F(SearchPopoverTest, AFeedWithoutFaviconShowsTheDashedSquareAndArticleRowsAreEvenlySpaced) {
    auto* view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view) << "the popover never listed the articles";
    const QColor fill = letterAvatarColors(defaultFaviconColor(kAccent, std::nullopt)).fill;

    onMain([&] {
        auto* model = view->resultsModel();
        const QImage shot = view->viewport()->grab().toImage();
        ASSERT_TRUE(view->verticalScrollBar()->isVisible()) << "the list does not scroll: no narrower width to lay out at";

        int feedRow = -1;
        std::vector<QRect> articleRects;
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->kind(r) == SearchResultsModel::Kind::feed) feedRow = r;
            const QRect rect = view->visualRect(model->index(r));
            if (model->kind(r) == SearchResultsModel::Kind::article && rect.bottom() < view->viewport()->height())
                articleRects.push_back(rect);
        }
        ASSERT_GE(feedRow, 0);
        EXPECT_EQ(model->rowAt(feedRow).title, kFeedTitle);
        const QRect feedRect = view->visualRect(model->index(feedRow));
        EXPECT_EQ(pixelsOf(shot, feedRect, fill), 0) << "the search draws the feed's letter tile";
        // The 12-point dashed square in the secondary colour, exactly where the icon goes.
        const QRect r = feedRect.adjusted(10, 0, -10, 0);
        const QRect icon(r.left(), r.center().y() - 6, 12, 12);
        QImage expected = shot.copy();
        {
            QPainter painter(&expected);
            painter.fillRect(icon, shot.pixelColor(icon.left() - 2, icon.center().y()));
            painter.drawPixmap(icon, symbolPixmap("square.dashed", view->palette().color(QPalette::PlaceholderText), 12,
                                                  shot.devicePixelRatio()));
        }
        EXPECT_TRUE(shot.copy(icon) == expected.copy(icon)) << "the feed's icon is not the dashed square";
        QImage bare = shot.copy(icon);
        bare.fill(shot.pixelColor(icon.left() - 2, icon.center().y()));
        EXPECT_FALSE(shot.copy(icon) == bare) << "no symbol drawn";

        auto* outline = sidebar();
        const QModelIndex sidebarRow = feedInSidebar();
        ASSERT_TRUE(sidebarRow.isValid());
        const int sidebarTile = pixelsOf(outline->viewport()->grab().toImage(), outline->visualRect(sidebarRow), fill);
        EXPECT_GE(sidebarTile, 60) << "the sidebar shows no letter tile";

        // Between every two article rows the same blank lines part the last ink of one from
        // the first ink of the next.
        ASSERT_GE(articleRects.size(), 4u);
        const QRgb paper = shot.pixel(1, 1);
        auto blank = [&](int y) {
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != paper) return false;
            return true;
        };
        std::vector<int> gaps;
        for (std::size_t i = 0; i + 1 < articleRects.size(); ++i) {
            int gap = 0;
            for (int y = articleRects[i].bottom(); y >= articleRects[i].top() && blank(y); --y) ++gap;
            for (int y = articleRects[i + 1].top(); y <= articleRects[i + 1].bottom() && blank(y); ++y) ++gap;
            gaps.push_back(gap);
        }
        EXPECT_GT(gaps.back(), 6);
        EXPECT_EQ(gaps, std::vector<int>(gaps.size(), gaps.back())) << "blank lines under each article row shown";
    });
}


// The search field keeps the keyboard focus while the arrows, Tab and Escape choose among the
// feeds and articles of both sections; the chosen row is drawn in the selection's colours.
TEST_F(SearchPopoverTest, TheKeysMoveThroughFeedsAndArticlesFromTheField) {
    auto* view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view) << "the popover never listed the articles";
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::string chosen;
    };
    const std::vector<Step> steps{
        {Qt::Key_Down, Qt::NoModifier, "feed"},
        {Qt::Key_Down, Qt::NoModifier, "article " + articleID(0)},  // over the "Articles" title
        {Qt::Key_Down, Qt::NoModifier, "article " + articleID(1)},
        {Qt::Key_Up, Qt::NoModifier, "article " + articleID(0)},
        {Qt::Key_Up, Qt::NoModifier, "feed"},
        {Qt::Key_Up, Qt::NoModifier, "field"},  // past the first row, back to the field
        {Qt::Key_Up, Qt::NoModifier, "field"},
        {Qt::Key_Tab, Qt::NoModifier, "feed"},
        {Qt::Key_Tab, Qt::NoModifier, "article " + articleID(0)},
        {Qt::Key_Backtab, Qt::ShiftModifier, "feed"},
        {Qt::Key_Escape, Qt::NoModifier, "field"},  // back to the field, the popover stays
        {Qt::Key_Down, Qt::NoModifier, "feed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString() + " → " + step.chosen);
        press(step.key, step.modifiers);
        EXPECT_EQ(chosen(view), step.chosen);
        onMain([&] {
            EXPECT_EQ(QApplication::focusWidget(), searchField()) << "the field lost the typing focus";
            EXPECT_TRUE(popover()->isVisible());
        });
    }
    EXPECT_EQ(onMain([&] { return searchField()->text().toStdString(); }), "Wanderung") << "a key reached the text";

    // Down to the last article: the list scrolls it into view and goes no further.
    for (int i = 0; i < kResultArticles + 2; ++i) press(Qt::Key_Down);
    EXPECT_EQ(chosen(view), "article " + articleID(kResultArticles - 1));
    onMain([&] {
        const QRect last = view->visualRect(view->resultsModel()->index(view->resultsModel()->rowCount() - 1));
        EXPECT_TRUE(view->viewport()->rect().contains(last)) << "the chosen row is scrolled out of sight";
    });

    // The chosen row, and only it, is filled with the selection's colour, on a light and on a
    // dark palette: a feed row and an article row, each drawn as the article list draws its
    // selection.
    // In the style and palettes `main` installs, where a list without the keyboard draws its
    // selection in another colour (the results never take the keyboard from the field) and the
    // fill is darkened until its text reads.
    const QPalette before = onMain([] { return QApplication::palette(); });
    const QPalette light = withReadableSelection(before);
    QPalette dark = before;
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 110, 210));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark = withReadableSelection(dark);
    onMain([] { installAppStyle(); });
    for (const auto& [palette, downs] : std::vector<std::pair<QPalette, int>>{{light, 1}, {light, 2}, {dark, 1}, {dark, 2}}) {
        onMain([&] { QApplication::setPalette(palette); });
        press(Qt::Key_Escape);
        for (int i = 0; i < downs; ++i) press(Qt::Key_Down);
        SCOPED_TRACE(chosen(view) + (palette == dark ? ", dark" : ", light"));
        onMain([&] {
            view->viewport()->repaint();
            const QImage shot = view->viewport()->grab().toImage();
            const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
            ASSERT_EQ(highlight, palette.color(QPalette::Active, QPalette::Highlight)) << "the popover keeps another palette";
            const int selected = view->selectedRow();
            ASSERT_GE(selected, 0);
            for (int r = 0; r < view->resultsModel()->rowCount(); ++r) {
                const QRect rect = view->visualRect(view->resultsModel()->index(r)).intersected(view->viewport()->rect());
                if (rect.isEmpty()) continue;
                const int filled = pixelsOf(shot, rect, highlight);
                // Other rows have the colour only in their unread dot.
                if (r == selected) EXPECT_GT(filled, rect.width() * rect.height() / 2) << "the chosen row is not drawn as selected";
                else EXPECT_LT(filled, rect.width() * rect.height() / 20) << "row " << r << " is drawn as selected";
            }
        });
    }
    onMain([&] { QApplication::setPalette(before); });
}

// Return opens the chosen result as a click does and closes the popover; with no row chosen, a
// first Escape closes the popover and the text stays.
TEST_F(SearchPopoverTest, ReturnOpensTheChosenResultAndEscapeClosesThePopover) {
    auto* view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view) << "the popover never listed the articles";
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(chosen(view), "article " + articleID(1));
    press(Qt::Key_Return);
    test::drainMainQueue();
    ASSERT_TRUE(shownArticle()) << "Return opened nothing";
    EXPECT_EQ(shownArticle()->identifier(), articleID(1));
    auto list = shownList();
    auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list);
    ASSERT_TRUE(feed && *feed);
    EXPECT_EQ((*feed)->feedID(), kFeedID);
    onMain([&] {
        EXPECT_FALSE(popover()->isVisible());
        EXPECT_EQ(sidebar()->currentIndex(), feedInSidebar());
    });

    // The feed row opens the feed.
    onMain([&] { searchField()->clear(); });
    view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view);
    onMain([&] { coordinator->showArticle(nullptr); });
    press(Qt::Key_Tab);
    ASSERT_EQ(chosen(view), "feed");
    press(Qt::Key_Enter, Qt::KeypadModifier);
    test::drainMainQueue();
    EXPECT_FALSE(onMain([&] { return popover()->isVisible(); }));
    EXPECT_FALSE(shownArticle());
    list = shownList();
    feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list);
    ASSERT_TRUE(feed && *feed);
    EXPECT_EQ((*feed)->feedID(), kFeedID);

    // Escape twice: back to the field, then the popover closes; the search text stays.
    onMain([&] { searchField()->clear(); });
    view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view);
    press(Qt::Key_Down);
    press(Qt::Key_Escape);
    EXPECT_EQ(chosen(view), "field");
    EXPECT_TRUE(onMain([&] { return popover()->isVisible(); }));
    press(Qt::Key_Escape);
    onMain([&] {
        EXPECT_FALSE(popover()->isVisible());
        EXPECT_EQ(searchField()->text().toStdString(), "Wanderung");
        EXPECT_EQ(QApplication::focusWidget(), searchField());
    });
}

// Reset App signs the account out: its search leaves the field, the popover and the results,
// and the window that comes back with the next sign-in shows none of it.
TEST_F(SearchPopoverTest, ResetAppEmptiesTheSearchFieldAndClosesThePopover) {
    auto* view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view) << "the popover never listed the articles";
    press(Qt::Key_Down);

    onMain([&] {
        app->delegate->preferencesMenuItemActionHandler();
        auto preferences = std::dynamic_pointer_cast<account::PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        ASSERT_TRUE(preferences);
        auto* reset = preferences->window()->findChild<QPushButton*>("resetApp");
        ASSERT_TRUE(reset);
        reset->click();
    });
    const bool answered = onMain([] {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                for (auto* button : box->buttons())
                    if (button->text() == "Yes") {
                        button->click();
                        return true;
                    }
        return false;
    });
    ASSERT_TRUE(answered) << "no question before the reset";
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->isPresentingOnboarding(); }); }));

    auto nothingOfTheOldSearch = [&] {
        onMain([&] {
            EXPECT_EQ(searchField()->text().toStdString(), "");
            EXPECT_FALSE(app->controller->searchText());
            EXPECT_FALSE(popover()->isVisible()) << "the old account's results still show";
            EXPECT_TRUE(app->searchResults->feeds().empty());
            EXPECT_TRUE(app->searchResults->articles().empty());
            for (int r = 0; r < view->resultsModel()->rowCount(); ++r)
                EXPECT_FALSE(SearchResultsModel::isChoosable(view->resultsModel()->kind(r))) << "row " << r;
        });
    };
    {
        SCOPED_TRACE("after the reset");
        nothingOfTheOldSearch();
    }

    onMain([&] {
        coordinator->processUUID("known-uuid", false, [c = coordinator](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr error) {
            if (error) return;
            c->setupUser(user, false);
            c->showMainScene();
        });
    });
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.2);
        return onMain([&] { return app->controller->windowView()->isVisible(); });
    }));
    SCOPED_TRACE("signed in again");
    nothingOfTheOldSearch();
}

// An article result opened with Return is selected in the list, which takes the keyboard, so
// Down goes on from it. Ctrl+F then brings the results back under the field with the search
// chosen, each article drawn and named as it is now (the two opened are read), where the next
// search typed replaces it; the popover stays under the field wherever the window system
// reports it (a late report of its last showing put it in the screen's corner).
TEST_F(SearchPopoverTest, AnOpenedResultIsTheListsRowAndFindBringsTheResultsBackUnderTheField) {
    auto* view = search(QString::fromUtf8("Wanderung"), kResultArticles);
    ASSERT_TRUE(view) << "the popover never listed the articles";
    for (int i = 0; i < 3; ++i) press(Qt::Key_Down);
    ASSERT_EQ(chosen(view), "article " + articleID(1));
    press(Qt::Key_Return);
    auto* table = onMain([&] { return app->controller->windowView()->findChild<ArticleListTableView*>(); });
    auto* list = onMain([&] { return dynamic_cast<ArticleListVC*>(std::dynamic_pointer_cast<SplitVC>(coordinator->splitVC())->splitViewItems[1].get()); });
    ASSERT_TRUE(table && list);
    auto selectedArticle = [&] {
        return onMain([&]() -> std::string {
            const auto rows = table->selectionModel()->selectedRows();
            if (rows.size() != 1) return "(" + std::to_string(rows.size()) + " rows selected)";
            auto found = list->articleForRow(rows.front().row());
            return found ? found->first->identifier().value_or("?") : "?";
        });
    };
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] { return list->hasSnapshot() && !list->isProcessing() && table->model()->rowCount() == kResultArticles; });
    }));
    EXPECT_EQ(shownArticle()->identifier(), articleID(1));
    EXPECT_EQ(selectedArticle(), articleID(1)) << "the opened article's row is not selected";
    onMain([&] {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, table) << "the keyboard stays in " << (focused ? focused->metaObject()->className() : "nothing") << " "
                                  << (focused ? focused->objectName().toStdString() : "");
        EXPECT_EQ(table->currentIndex(), table->selectionModel()->selectedRows().value(0)) << "the list's keys start elsewhere";
    });
    press(Qt::Key_Down);
    EXPECT_EQ(selectedArticle(), articleID(2)) << "Down does not go on from the opened article";
    test::drainMainQueue();
    EXPECT_EQ(shownArticle()->identifier(), articleID(2));

    auto underTheField = [&](const char* when) {
        onMain([&] {
            ASSERT_TRUE(popover()->isVisible()) << when << ": the results do not show";
            const QPoint fieldCorner = searchField()->mapToGlobal(QPoint(searchField()->width(), searchField()->height()));
            EXPECT_EQ(popover()->frameGeometry().topRight() + QPoint(1, 0), fieldCorner)
                << when << ": the popover is at " << popover()->x() << "," << popover()->y() << ", the field's corner at "
                << fieldCorner.x() << "," << fieldCorner.y();
        });
    };
    // The reader marks the two articles it showed read.
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] {
            int read = 0;
            for (int r = 0; r < table->model()->rowCount(); ++r)
                if (auto found = list->articleForRow(r); found && found->first->metadata() && found->first->metadata()->isRead()) ++read;
            return read == 2;
        });
    }));
    press(Qt::Key_F, Qt::ControlModifier);
    test::drainMainQueue();
    onMain([&] {
        // The offscreen platform activates every window it shows; a desktop leaves the popover
        // inactive and the main window, with the field, in front.
        QApplication::setActiveWindow(app->controller->windowView());
        ASSERT_TRUE(QTest::qWaitForWindowActive(app->controller->windowView()));
        EXPECT_EQ(QApplication::focusWidget(), searchField());
        EXPECT_EQ(searchField()->selectedText().toStdString(), "Wanderung") << "Find does not choose the search";
        // Each result as the article is now: the two opened are read, the others unread.
        auto* results = popover()->findChild<SearchResultsView*>();
        ASSERT_TRUE(results);
        const double now = Plinth::ArticlesStore::shared().now().secondsSince1970;
        int articles = 0;
        for (int r = 0; r < results->resultsModel()->rowCount(); ++r) {
            const auto* row = results->resultsModel()->articleRow(r);
            if (!row) continue;
            ++articles;
            const bool opened = row->identifier == articleID(1) || row->identifier == articleID(2);
            EXPECT_EQ(row->isRead, opened) << row->identifier << " is drawn " << (row->isRead ? "read" : "unread");
            EXPECT_EQ(row->accessibleText(now).contains("unread", Qt::CaseInsensitive), !opened)
                << row->identifier << " is said as " << row->accessibleText(now).toStdString();
        }
        EXPECT_EQ(articles, kResultArticles);
    });
    underTheField("Ctrl+F");

    // The window system reports the popover in the screen's corner.
    onMain([&] { popover()->windowHandle()->setPosition(0, 0); });
    test::drainMainQueue();
    underTheField("reported in the corner");

    // The next search replaces the text, its results in the same place.
    onMain([&] { QTest::keyClicks(searchField(), "Wanderwege"); });
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] { return searchField()->text() == "Wanderwege" && popover()->isVisible(); });
    })) << "typed after Find: " << onMain([&] { return searchField()->text().toStdString(); });
    underTheField("the next search");
}

} // namespace
