// The main window offscreen: its minimum size, the split view's limits, the toolbar's items.

#include "app/articles/search/SearchResultsView.h"
#include "app/sheets/search/SearchController.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/MornexModel.h"

#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace mornex;

namespace {

// The sidebar pane reads the coordinator's lists: an empty store in memory serves them.
class EmptyStore : public ::testing::Environment {
public:
    void SetUp() override {
        Plinth::PersistenceController::setShared(std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), true));
    }
};
const auto* const emptyStore = ::testing::AddGlobalTestEnvironment(new EmptyStore);

std::unique_ptr<SplitViewController> makeSplit() {
    return std::make_unique<SplitViewController>(makeSidebarPane(), makeArticleListPane(), makeReaderPane());
}

} // namespace

TEST(SplitView, PanesStayWithinTheirLimitsWhateverTheDividersAsk) {
    auto split = makeSplit();
    auto* splitter = split->splitView();
    splitter->resize(1400, 700);
    splitter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splitter));
    ASSERT_EQ(split->splitViewItems.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<SidebarVC>(split->splitViewItems[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<FeedVC>(split->splitViewItems[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<ArticleVC>(split->splitViewItems[2]));

    auto widths = [&] {
        QCoreApplication::processEvents();
        return std::vector<int>{split->paneView(0)->width(), split->paneView(1)->width(), split->paneView(2)->width()};
    };
    splitter->setSizes({20, 20, 1360});
    EXPECT_EQ(widths(), (std::vector<int>{180, 260, 1400 - 180 - 260 - 2}));
    splitter->setSizes({900, 900, 10});
    auto w = widths();
    EXPECT_EQ(w[0], 240);
    EXPECT_EQ(w[1], 375);
    EXPECT_GE(w[2], 375);
}

TEST(SplitView, HidingTheSidebarWidensTheListAndShowingItRestoresTheLimits) {
    auto split = makeSplit();
    auto* list = split->paneView(1);
    split->toggleSidebar();
    EXPECT_TRUE(split->isSidebarCollapsed());
    EXPECT_EQ(list->minimumWidth(), 440);
    EXPECT_EQ(list->maximumWidth(), 555);
    EXPECT_EQ(split->paneView(2)->minimumWidth(), 375);
    split->toggleSidebar();
    EXPECT_FALSE(split->isSidebarCollapsed());
    EXPECT_EQ(list->minimumWidth(), 260);
    EXPECT_EQ(list->maximumWidth(), 375);
}

TEST(SplitView, DividerPositionsComeBackInANewWindow) {
    {
        auto split = makeSplit();
        split->splitView()->resize(1400, 700);
        split->splitView()->show();
        split->splitView()->setSizes({200, 300, 900});
        split->saveDividerPositions();
    }
    auto split = makeSplit();
    split->splitView()->resize(1400, 700);
    split->splitView()->show();
    split->restoreDividerPositions();
    auto sizes = split->splitView()->sizes();
    EXPECT_EQ(sizes[0], 200);
    EXPECT_EQ(sizes[1], 300);
}

TEST(MainToolbar, TrackingSeparatorGoesBackToIndexSix) {
    using V = std::vector<std::string>;
    const auto defaults = MainToolbarDelegate::defaultItemIdentifiers();
    ASSERT_EQ(defaults.size(), 15u);
    EXPECT_EQ(defaults[6], "trackingSplitItem");
    EXPECT_EQ(MainToolbarDelegate::allowedItemIdentifiers().size(), 16u);

    struct Case {
        V items, expected;
    } cases[] = {
        {{"a", "trackingSplitItem", "b", "c", "d", "e", "f", "g"}, {"a", "b", "c", "d", "e", "f", "trackingSplitItem", "g"}},
        {{"a", "b", "c", "d", "e", "f", "g"}, {"a", "b", "c", "d", "e", "f", "trackingSplitItem", "g"}},
        {{"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d", "e", "f", "trackingSplitItem"}},
        {{"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
        {defaults, defaults},
    };
    for (auto& c : cases) {
        auto items = c.items;
        MainToolbarDelegate::fixTrackingSeparator(items);
        EXPECT_EQ(items, c.expected);
    }
}

TEST(MainWindow, CannotBeMadeSmallerThanItsMinimum) {
    auto controller = std::make_shared<shell::MainWindowController>(nullptr);
    auto* window = controller->windowView();
    window->show();
    window->resize(800, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->width(), 1166);
    EXPECT_EQ(window->height(), 640);
}

TEST(MainWindow, TheSearchPopoverClosesOnEscapeAndOnAClickElsewhere) {
    auto controller = std::make_shared<shell::MainWindowController>(nullptr);
    auto results = std::make_shared<SearchResultsViewModel>();
    controller->makeSearchResultsView = [results] { return new SearchResultsView(results, nullptr, nullptr); };
    auto* window = controller->windowView();
    window->show();
    auto* field = controller->toolbarDelegate()->searchField();
    ASSERT_TRUE(field);
    field->setFocus();
    QTest::keyClicks(field, "ab");
    ASSERT_TRUE(controller->isSearchPopoverShown());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(controller->isSearchPopoverShown());
    EXPECT_EQ(field->text(), "ab");

    QTest::keyClicks(field, "c");
    ASSERT_TRUE(controller->isSearchPopoverShown());
    QTest::mouseClick(field, Qt::LeftButton);  // its own field keeps it
    EXPECT_TRUE(controller->isSearchPopoverShown());
    QTest::mouseClick(window->centralWidget(), Qt::LeftButton, {}, window->centralWidget()->rect().center());
    EXPECT_FALSE(controller->isSearchPopoverShown());
}
