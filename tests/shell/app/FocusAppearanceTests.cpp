// Where the keyboard is, as the main window shows it: the pane with the focus draws its
// selection in the active colour and the others in the inactive one, and the menu bar shows
// the title it is on and lets the keyboard go at Escape. In the application as the program
// assembles it, in the style and palettes it installs.

#include "app/articles/ArticleListTableView.h"
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/ui/AppStyle.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStop.h"
#include "app/shell/DevHooks.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/Settings.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/WidgetCenter.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/shell/app/FocusMarks.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <future>
#include <map>

using namespace coordinator_test;

// Named: the unity build puts this file beside others with helpers of the same names.
namespace focus_appearance {
namespace {

constexpr std::int64_t aurora = 9007199254740993;
constexpr std::int64_t firstArticle = 9007199254760001;

class FocusAppearanceTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // One feed of three articles, here and at the service alike, so that a sync keeps them.
        service->withState([&](test::ServiceState& s) {
            s.feeds.push_back({{"id", aurora}, {"title", "Aurora Digest — Nordlicht über Tromsø"}, {"url", "https://feeds.example/aurora"}});
            for (int i = 0; i < 3; ++i) {
                s.articles.push_back({{"id", firstArticle + i}, {"feedID", aurora}, {"title", title(i)}, {"read", false},
                                      {"created", "2026-06-1" + std::to_string(i) + "T08:00:00Z"},
                                      {"content", json::array({{{"node", "paragraph"}, {"content", "Körper"}}})}});
                s.touchArticle(firstArticle + i);
            }
        });
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
            Plinth::FeedMO::from({{"id", aurora}, {"title", "Aurora Digest — Nordlicht über Tromsø"}, {"url", "https://feeds.example/aurora"}}, ctx);
            for (int i = 0; i < 3; ++i) {
                auto a = article(firstArticle + i, aurora, 1781424000.0 + 86400.0 * i);
                a["title"] = title(i);
                Plinth::Article::from(a, ctx);
            }
        });
        SettingsStore::shared().removeValue("sidebar");
        SettingsStore::shared().removeValue(SplitViewController::autosaveName);
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        installBackgroundTasks();
        before_ = onMain([] { return QApplication::palette(); });
    }

    void TearDown() override {
        if (app) {
            auto stopped = std::async(std::launch::async, [] { return shell::stopBackgroundWork(); });
            if (!test::waitUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
                clock->advanceSeconds(10);
            EXPECT_TRUE(stopped.get());
            onMain([&] { app.reset(); });
            test::drainMainQueue();
        }
        onMain([&] { QApplication::setPalette(before_); });
        qunsetenv("MORNEX_DEV_DARK");
        BaseCoordinator::setOperationsSetup(nullptr);
        WidgetCenter::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    static std::string title(int i) { return "Polarlicht Nr. " + std::to_string(i) + " — オーロラ über dem Fjord"; }

    // The palette as `main` sets it (the dark one through the developer's switch), then the
    // application's style over it.
    void usePalette(bool dark) {
        onMain([&] {
            QApplication::setPalette(before_);
            if (dark) {
                qputenv("MORNEX_DEV_DARK", "1");
                shell::applyDevPalette();
            }
            installAppStyle();
        });
    }

    // Assembles the application as the program does, in the active window, with the feed's
    // list shown and its first row selected.
    void launchWithARowSelectedInEachList() {
        app = onMain([] { return shell::assembleApp(MacCoordinator::sharedPointer(), {}); });
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.3);
            return onMain([&] { return app->controller->windowView()->isVisible(); });
        }));
        onMain([&] {
            auto* window = app->controller->windowView();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            const QModelIndex feed = feedRow();
            ASSERT_TRUE(feed.isValid());
            outline()->scrollTo(feed);
            QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(feed).center());
        });
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.3);
            return onMain([&] { return table() && table()->isVisible() && table()->model()->rowCount() == 3; });
        }));
        onMain([&] {
            QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, table()->visualRect(table()->model()->index(0, 0)).center());
            ASSERT_EQ(table()->selectionModel()->selectedRows().size(), 1);
        });
        for (int i = 0; i < 4; ++i) advance(0.3);
    }

    SidebarOutlineView* outline() { return app->controller->windowView()->findChild<SidebarOutlineView*>(); }
    ArticleListTableView* table() { return app->controller->windowView()->findChild<ArticleListTableView*>(); }
    QWidget* readerPane() { return app->controller->splitViewController()->paneView(2); }
    QModelIndex feedRow() {
        auto* model = qobject_cast<SidebarModel*>(outline()->model());
        for (int r = 0; r < model->rowCount({}); ++r)
            if (model->nodeAt(model->index(r, 0))->id == aurora) return model->index(r, 0);
        return {};
    }

    std::unique_ptr<shell::AssembledApp> app;
    QPalette before_;
};

// A key as the window system gives it: to the widget with the focus (main thread).
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused) << "nothing has the focus";
    QTest::keyClick(focused, key, modifiers);
}

// How a selected row looks: the colour most of its pixels have (its fill), and how far its
// text stands out from that fill (the largest contrast ratio of any of its pixels).
struct RowLook {
    QColor fill;
    double textContrast = 1;
};

RowLook lookOfRow(QAbstractItemView& view, const QModelIndex& index) {
    const QImage image = view.viewport()->grab().toImage();
    QRect rect = view.visualRect(index) & image.rect();
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    RowLook look;
    int most = 0;
    for (const auto& [rgb, count] : counts)
        if (count > most) most = count, look.fill = QColor::fromRgb(rgb);
    for (const auto& [rgb, count] : counts) look.textContrast = std::max(look.textContrast, test::contrastRatio(QColor::fromRgb(rgb), look.fill));
    return look;
}

// Tab from the sidebar on, as a user goes from pane to pane: the pane with the focus shows its
// selection in the palette's active highlight, a list without it in the inactive one, which
// is another colour; the selected rows' texts read on their fill in every state.
TEST_F(FocusAppearanceTest, TheFocusedListAloneShowsItsSelectionInTheActiveColour) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark palette" : "light palette");
        usePalette(dark);
        if (!app) launchWithARowSelectedInEachList();
        onMain([&] {
            const QPalette palette = QApplication::palette();
            const QColor active = palette.color(QPalette::Active, QPalette::Highlight);
            const QColor inactive = palette.color(QPalette::Inactive, QPalette::Highlight);
            EXPECT_NE(active, inactive) << "the palette's inactive selection is its active one";
            outline()->setFocus(Qt::MouseFocusReason);
            const struct {
                const char* pane;
                std::function<bool()> reached;
                bool sidebarActive, listActive;
            } panes[] = {{"sidebar", [&] { return outline()->hasFocus(); }, true, false},
                         {"article list", [&] { return table()->hasFocus(); }, false, true},
                         {"reader", [&] { return readerPane()->isAncestorOf(QApplication::focusWidget()); }, false, false}};
            for (const auto& p : panes) {
                SCOPED_TRACE(p.pane);
                for (int i = 0; i < 10 && !p.reached(); ++i) pressKey(Qt::Key_Tab);
                ASSERT_TRUE(p.reached()) << "Tab does not reach the " << p.pane;
                const RowLook sidebar = lookOfRow(*outline(), feedRow());
                const RowLook list = lookOfRow(*table(), table()->model()->index(0, 0));
                EXPECT_EQ(sidebar.fill.name(), (p.sidebarActive ? active : inactive).name()) << "the sidebar's selection";
                EXPECT_EQ(list.fill.name(), (p.listActive ? active : inactive).name()) << "the list's selection";
                // The active pair is the palette's own (3.7:1 in the toolkit's light one); the
                // inactive pair reads as body text does.
                EXPECT_GE(sidebar.textContrast, p.sidebarActive ? 3.0 : 4.5) << "the sidebar's selected title on its fill";
                EXPECT_GE(list.textContrast, p.listActive ? 3.0 : 4.5) << "the list's selected title on its fill";
            }
        });
    }
}

// Alt+H opens Help; Escape closes it and gives the keyboard back to the list it came from, so
// the next Down moves in the list and opens no menu. Alt alone puts the menu bar in charge
// of the keys, and the title it is on is drawn highlighted.
TEST_F(FocusAppearanceTest, EscapeFromAMenuGivesTheKeyboardBackAndTheMenuBarShowsItsTitle) {
    usePalette(false);
    launchWithARowSelectedInEachList();
    onMain([&] {
        QMenuBar* bar = app->delegate->menuBar();
        ASSERT_TRUE(bar);
        table()->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(table(), Qt::Key_H, Qt::AltModifier);
        auto* help = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(help) << "Alt+H opens no menu";
        EXPECT_EQ(help->menuAction(), bar->actions().back());
        QTest::keyClick(help, Qt::Key_Escape);
        EXPECT_FALSE(QApplication::activePopupWidget()) << "Escape leaves a menu open";
        EXPECT_EQ(bar->activeAction(), nullptr) << "the menu bar keeps a title after Escape: "
                                                << bar->activeAction()->text().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), table()) << "the keyboard stays with the menu bar";
        pressKey(Qt::Key_Down);
        EXPECT_FALSE(QApplication::activePopupWidget()) << "the Down after Escape opens a menu";
        if (auto* open = QApplication::activePopupWidget()) open->close();
        EXPECT_EQ(table()->selectionModel()->selectedRows().value(0).row(), 1) << "the Down moves in the list";

        // Alt pressed and let go alone: the menu bar takes the keys, on its first title.
        const QImage plain = bar->grab().toImage();
        QTest::keyPress(table(), Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(table(), Qt::Key_Alt);
        ASSERT_EQ(bar->activeAction(), bar->actions().front()) << "Alt alone leaves the menu bar alone";
        const QImage keyed = bar->grab().toImage();
        const QRect title = bar->actionGeometry(bar->actions().front());
        int changed = 0;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x) changed += keyed.pixel(x, y) != plain.pixel(x, y);
        EXPECT_GT(changed, title.width() * title.height() / 2) << "the title the menu bar is on looks as it did";
        pressKey(Qt::Key_Escape);
        EXPECT_EQ(bar->activeAction(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), table());
    });
}

// Where no row shows it, the pane with the keyboard shows it by a mark of its own, in the
// palette's colours: the list reached by Tab before any row is current marks its first row,
// the reader with the keyboard is ringed, and so is an empty list's line ("No bookmarks").
TEST_F(FocusAppearanceTest, APaneWithTheKeyboardShowsItWhereNoSelectionDoes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark palette" : "light palette");
        usePalette(dark);
        if (!app) {
            app = onMain([] { return shell::assembleApp(MacCoordinator::sharedPointer(), {}); });
            ASSERT_TRUE(test::waitUntil([&] {
                advance(0.3);
                return onMain([&] { return app->controller->windowView()->isVisible(); });
            }));
        }
        onMain([&] {
            auto* window = app->controller->windowView();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(feedRow()).center());
        });
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.3);
            return onMain([&] { return table() && table()->isVisible() && table()->model()->rowCount() == 3; });
        }));
        onMain([&] {
            ASSERT_FALSE(table()->selectionModel()->hasSelection());
            ASSERT_FALSE(table()->currentIndex().isValid());
            // Tab from the sidebar into the list: its first row is where Down starts.
            outline()->setFocus(Qt::MouseFocusReason);
            const QRect first = table()->visualRect(table()->model()->index(0, 0));
            const QImage plain = table()->viewport()->grab().toImage();
            for (int i = 0; i < 10 && !table()->hasFocus(); ++i) pressKey(Qt::Key_Tab);
            ASSERT_TRUE(table()->hasFocus()) << "Tab does not reach the list";
            ASSERT_FALSE(table()->selectionModel()->hasSelection());
            EXPECT_GT(focus_marks::markPixels(plain, table()->viewport()->grab().toImage(), first), 2 * first.height())
                << "the list shows no sign of the keyboard";

            // Down opens the first article; Tab goes on into the reader.
            pressKey(Qt::Key_Down);
            ASSERT_TRUE(table()->selectionModel()->hasSelection());
        });
        for (int i = 0; i < 3; ++i) advance(0.3);
        onMain([&] {
            QWidget* reader = readerPane();
            const QImage plain = reader->grab().toImage();
            for (int i = 0; i < 10 && !reader->isAncestorOf(QApplication::focusWidget()); ++i) pressKey(Qt::Key_Tab);
            ASSERT_TRUE(reader->isAncestorOf(QApplication::focusWidget())) << "Tab does not reach the reader";
            const QImage marked = reader->grab().toImage();
            EXPECT_GT(focus_marks::markPixels(plain, marked, QRect(0, 0, reader->width(), 6)), reader->width())
                << "the reader shows no sign of the keyboard along its top";
            EXPECT_GT(focus_marks::markPixels(plain, marked, QRect(0, 0, 6, reader->height())), reader->height())
                << "the reader shows no sign of the keyboard along its side";

            // An empty list: Bookmarks holds none.
            const auto* model = qobject_cast<SidebarModel*>(outline()->model());
            const auto bookmarks = model->match(model->index(0, 0), Qt::DisplayRole, "Bookmarks", 1, Qt::MatchFixedString).value(0);
            ASSERT_TRUE(bookmarks.isValid());
            QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(bookmarks).center());
        });
        auto* list = onMain([&] { return dynamic_cast<ArticleListVC*>(app->controller->splitViewController()->splitViewItems[1].get()); });
        ASSERT_TRUE(list);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.3);
            return onMain([&] { return list->hasSnapshot() && list->state() == ArticleListVC::ViewState::empty; });
        })) << onMain([&] {
            return "Bookmarks: " + std::string(list->hasSnapshot() ? "queried" : "not queried") + ", state " +
                   std::to_string(static_cast<int>(list->state())) + ", " + std::to_string(list->model()->rowCount()) + " rows, \"" +
                   list->emptyText().toStdString() + "\"";
        });
        onMain([&] {
            QWidget* pane = app->controller->splitViewController()->paneView(1);
            outline()->setFocus(Qt::MouseFocusReason);
            const QImage plain = pane->grab().toImage();
            pressKey(Qt::Key_Tab);
            ASSERT_TRUE(pane->isAncestorOf(QApplication::focusWidget())) << "Tab passes over the empty list";
            const QImage marked = pane->grab().toImage();
            EXPECT_GT(focus_marks::markPixels(plain, marked, QRect(0, 0, pane->width(), 6)), pane->width())
                << "the empty list shows no sign of the keyboard";
            EXPECT_EQ(list->emptyText().toStdString(), "No bookmarks");
            // Back to the feed for the next palette.
            QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(feedRow()).center());
        });
    }
}

} // namespace
} // namespace focus_appearance
