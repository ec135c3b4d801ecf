// The main window offscreen: its minimum size, the split view's limits, the toolbar's items.

#include "app/coordinator/ui/AppStyle.h"
#include "app/articles/ArticleRow.h"
#include "app/articles/search/SearchResultsView.h"
#include "app/sheets/search/SearchController.h"
#include "app/coordinator/ui/DeleteConfirmation.h"
#include "app/coordinator/ui/ErrorText.h"
#include "app/sheets/opml/ImportExportFlows.h"
#include "app/coordinator/ui/MenuMnemonics.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/shell/Symbols.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/system/Settings.h"
#include "tests/support/MenuTexts.h"

#include <QDir>
#include <QLineEdit>
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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
    EXPECT_EQ(widths(), (std::vector<int>{180, 320, 1400 - 180 - 320 - 2}));
    splitter->setSizes({900, 900, 10});
    auto w = widths();
    EXPECT_EQ(w[0], 240);
    EXPECT_EQ(w[1], 375);
    EXPECT_GE(w[2], 315);
}

TEST(SplitView, HidingTheSidebarWidensTheListAndShowingItRestoresTheLimits) {
    auto split = makeSplit();
    auto* list = split->paneView(1);
    split->toggleSidebar();
    EXPECT_TRUE(split->isSidebarCollapsed());
    EXPECT_EQ(list->minimumWidth(), 500);
    EXPECT_EQ(list->maximumWidth(), 555);
    EXPECT_EQ(split->paneView(2)->minimumWidth(), 315);
    split->toggleSidebar();
    EXPECT_FALSE(split->isSidebarCollapsed());
    EXPECT_EQ(list->minimumWidth(), 320);
    EXPECT_EQ(list->maximumWidth(), 375);
}

TEST(SplitView, DividerPositionsComeBackInANewWindow) {
    {
        auto split = makeSplit();
        split->splitView()->resize(1400, 700);
        split->splitView()->show();
        split->splitView()->setSizes({200, 340, 860});
        split->saveDividerPositions();
    }
    auto split = makeSplit();
    split->splitView()->resize(1400, 700);
    split->splitView()->show();
    split->restoreDividerPositions();
    auto sizes = split->splitView()->sizes();
    EXPECT_EQ(sizes[0], 200);
    EXPECT_EQ(sizes[1], 340);
}

// What earlier versions kept (the splitter's state alone, in base64) still places the dividers
// with the sidebar shown; a state kept now brings a hidden sidebar back hidden, with the list's
// wider limits; text that is no state leaves the panes as they were made.
TEST(SplitView, EveryStoredStateRestoresWithTheListsLimitsFollowingTheSidebar) {
    auto shownSplit = [] {
        auto split = makeSplit();
        split->splitView()->resize(1400, 700);
        split->splitView()->show();
        return split;
    };
    std::string earlier, hidden;
    {
        auto split = shownSplit();
        split->splitView()->setSizes({200, 340, 860});
        earlier = split->splitView()->saveState().toBase64().toStdString();
        split->toggleSidebar();
        hidden = SettingsStore::shared().storedText(SplitViewController::autosaveName).value_or("");
    }
    struct Case {
        const char* name;
        std::string stored;
        bool hidden;
        int sidebarWidth, listWidth;  // 0: not looked at
    } cases[] = {
        {"earlier", earlier, false, 200, 340},
        {"hidden", hidden, true, 0, 0},
        {"no state", "nicht gespeichert", false, 0, 0},
        {"wrong fields", R"({"dividers": 5, "sidebarHidden": "ja"})", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore::shared().setStoredText(SplitViewController::autosaveName, c.stored);
        auto split = shownSplit();
        split->restoreDividerPositions();
        QCoreApplication::processEvents();
        EXPECT_EQ(split->isSidebarCollapsed(), c.hidden);
        auto* list = split->paneView(1);
        const int sidebar = c.hidden ? SplitViewController::sidebarMinimum : 0;
        EXPECT_EQ(list->minimumWidth(), sidebar + SplitViewController::listMinimum);
        EXPECT_EQ(list->maximumWidth(), sidebar + SplitViewController::listMaximum);
        EXPECT_GE(list->width(), list->minimumWidth());
        if (c.sidebarWidth) {
            EXPECT_EQ(split->paneView(0)->width(), c.sidebarWidth);
            EXPECT_EQ(list->width(), c.listWidth);
        }
        // Shown again, a hidden sidebar comes back at the width it had.
        if (c.hidden) {
            split->toggleSidebar();
            QCoreApplication::processEvents();
            EXPECT_EQ(split->paneView(0)->width(), 200);
        }
    }
    SettingsStore::shared().removeValue(SplitViewController::autosaveName);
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

TEST(Menus, EveryItemGetsItsOwnMnemonic) {
    QMenu menu;
    for (const char* title : {"New Feed\u2026", "New Folder\u2026", "New Smart Folder\u2026", "Import OPML\u2026",
                              "Export OPML\u2026", "Field && Lab", "&Quit Mornex"})
        menu.addAction(QString::fromUtf8(title));
    menu.addSeparator();
    auto* sub = menu.addMenu("Sort By");
    sub->addAction("Unread - Latest First");
    sub->addAction("Unread - Oldest First");
    assignMnemonics(&menu);
    EXPECT_EQ(test::mnemonicFaults(menu), std::vector<std::string>{});
    // Word starts first, a title that had one keeps it, a literal '&' ("&&") stays literal.
    EXPECT_EQ(menu.actions()[0]->text(), "&New Feed\u2026");
    EXPECT_EQ(menu.actions()[1]->text(), "New &Folder\u2026");
    EXPECT_EQ(menu.actions()[6]->text(), "&Quit Mornex");
    EXPECT_TRUE(menu.actions()[5]->text().contains("&&"));
    EXPECT_EQ(menu.actions()[5]->iconText(), "Field & Lab");
    EXPECT_NE(test::mnemonicOf(sub->actions()[0]->text()), test::mnemonicOf(sub->actions()[1]->text()));
}

// Symbols take the palette's colours when they are drawn, so they stay legible in a dark
// palette and follow a change of palette without being made again.
TEST(Symbols, AreDrawnInThePalettesTextColour) {
    const QPalette original = QApplication::palette();
    auto inkOf = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y).rgb();
        return QColor(Qt::transparent).rgb();
    };
    installAppStyle();  // as main does: the toolbar's overflow arrows are symbols too
    const std::vector<std::pair<const char*, QIcon>> icons{
        {"bookmark.fill", symbolIcon("bookmark.fill")},
        {"toolbar overflow", QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)},
        {"vertical toolbar overflow", QApplication::style()->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton)}};
    for (const auto& [name, icon] : icons) {
        ASSERT_FALSE(icon.isNull()) << name;
        for (QColor ink : {QColor(230, 230, 230), QColor(20, 20, 20)}) {
            QPalette palette = original;
            palette.setColor(QPalette::Active, QPalette::WindowText, ink);
            palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 0, 0));
            QApplication::setPalette(palette);
            EXPECT_EQ(inkOf(icon.pixmap(24, 24)), ink.rgb()) << name << " " << ink.name().toStdString();
            EXPECT_EQ(inkOf(icon.pixmap(QSize(24, 24), QIcon::Disabled)), QColor(128, 0, 0).rgb()) << name;
        }
    }
    QApplication::setPalette(original);
}

TEST(MainWindow, CannotBeMadeSmallerThanItsMinimum) {
    auto controller = std::make_shared<shell::MainWindowController>(nullptr);
    auto* window = controller->windowView();
    window->show();
    window->resize(800, 400);
    QCoreApplication::processEvents();
    // The three panes' minimums and their two dividers.
    EXPECT_EQ(window->width(), 817);
    EXPECT_EQ(window->height(), 640);

    // The list shares that width with the reader so its rows stay readable: a byline of a
    // name and a feed keeps both beside the date, under a row with a cover.
    const int listWidth = controller->splitViewController()->splitView()->sizes()[1];
    ArticleRowLayout layout(QApplication::font(), 0);
    ArticleRowContent row;
    row.title = "Harbor lights in winter";
    row.author = "Daniel Okafor";
    row.feedTitle = "Harbor Gazette";
    row.timestamp = 1000 - 3 * 3600;
    row.coverAddress = "https://example.com/cover.jpg";
    const auto g = layout.layout(row, QRectF(0, 0, listWidth, layout.rowHeight(row, listWidth)), 1000);
    EXPECT_EQ(g.bylineText.toStdString(), row.byline()) << listWidth;
}

// A delete is asked with a question naming the item, "Delete" and "Cancel"; a stray Return
// or Escape cancels, and a short question is not squeezed into a thin column.
TEST(DeleteConfirmation, NamesTheItemAndOnlyTheDeleteButtonDeletes) {
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        std::unique_ptr<QMessageBox> box(
            makeDeleteConfirmation(nullptr, "Delete the feed \u201cDaily\u201d?", "Are you sure you want to delete this feed?"));
        std::vector<std::string> buttons;
        for (auto* b : box->buttons()) buttons.push_back(b->text().toStdString());
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "Delete"}));
        EXPECT_EQ(box->text().toStdString(), "Delete the feed \u201cDaily\u201d?");
        EXPECT_FALSE(box->windowTitle().contains("Delete")) << "a short title, not the question cut short";
        box->show();
        QCoreApplication::processEvents();
        EXPECT_GE(box->width(), 380);
        QTest::keyClick(box.get(), static_cast<Qt::Key>(key));
        ASSERT_TRUE(box->clickedButton());
        EXPECT_EQ(box->clickedButton()->text(), "Cancel");
    }
}

// What an export or a failure tells is as wide as the delete question: a path is not wrapped
// into a thin column.
TEST(Alerts, TellingBoxesGetTheDeleteQuestionsWidth) {
    const std::string path = QDir::homePath().toStdString() + "/Mornex Subscriptions.opml";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"an export's confirmation",
         [&] { WidgetImportExportHost(nullptr).showMessage("Subscriptions exported.", "Saved as \u201c" + path + "\u201d."); }},
        {"an error", [&] { showErrorAlert(nullptr, ErrorText{"No application is set to open web links.", "Try again."}); }},
    };
    for (const auto& [name, show] : cases) {
        SCOPED_TRACE(name);
        show();
        QCoreApplication::processEvents();
        QMessageBox* box = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(widget); b && b->isVisible()) box = b;
        ASSERT_TRUE(box);
        EXPECT_GE(box->width(), 380);
        box->close();
        QCoreApplication::processEvents();
    }
}

TEST(MainWindow, TheSearchPopoverClosesOnEscapeAndOnAClickElsewhere) {
    auto controller = std::make_shared<shell::MainWindowController>(nullptr);
    auto results = std::make_shared<SearchResultsViewModel>();
    controller->makeSearchResultsView = [results] { return new SearchResultsView(results, nullptr, {}); };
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

    // A click outside the application's windows takes the focus from it: the popover closes.
    QTest::keyClicks(field, "d");
    ASSERT_TRUE(controller->isSearchPopoverShown());
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    QCoreApplication::sendEvent(qApp, &active);
    EXPECT_TRUE(controller->isSearchPopoverShown());
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QCoreApplication::sendEvent(qApp, &inactive);
    EXPECT_FALSE(controller->isSearchPopoverShown());
}

// The search field's clear button comes with its first text and empties the field.
TEST(MainWindow, TheSearchFieldsClearButtonComesWithTextAndClearsIt) {
    auto controller = std::make_shared<shell::MainWindowController>(nullptr);
    auto* field = controller->toolbarDelegate()->searchField();
    ASSERT_TRUE(field);
    controller->windowView()->show();
    field->setFocus();
    QTest::keyClicks(field, "Zugv");
    field->insert(QString::fromUtf8("ögel"));
    EXPECT_TRUE(field->isClearButtonEnabled());
    auto* clear = field->findChild<QAction*>("_q_qlineeditclearaction");
    ASSERT_TRUE(clear);
    QToolButton* button = nullptr;
    for (auto* b : field->findChildren<QToolButton*>())
        if (b->defaultAction() == clear) button = b;
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();  // the field clears on its next turn
    EXPECT_EQ(field->text(), "");
}

// A window's first show has its backing store sized and present before the first paint, so
// the paint does not fault in every page of it.
TEST(MainWindow, TheFirstShowHasTheBackingStoreInPlaceBeforeThePaint) {
    QMainWindow window;
    window.resize(1280, 800);
    shell::MainWindowAdapter adapter(&window);
    adapter.makeKeyAndOrderFront();
    // Nothing has been painted yet: no event has been processed since the show.
    auto* store = window.backingStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->size(), window.size());
    auto* device = store->paintDevice();
    ASSERT_TRUE(device && device->devType() == QInternal::Image);
    const auto* image = static_cast<const QImage*>(device);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(image->constBits());
    const auto begin = first & ~(page - 1);
    const auto length = first + static_cast<std::uintptr_t>(image->sizeInBytes()) - begin;
    std::vector<unsigned char> present((length + page - 1) / page);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(begin), length, present.data()), 0);
    const auto missing = std::count_if(present.begin(), present.end(), [](unsigned char p) { return !(p & 1); });
    EXPECT_EQ(missing, 0) << "of " << present.size() << " pages";
}

// A store warmed before the show holds the same first frame as one that was not, whether the
// warm-up ran to its end before the show or the show stopped it: it only rewrites the bytes it
// reads, and writes nothing once the show has begun.
TEST(MainWindow, AStoreWarmedBeforeTheShowHoldsTheSameFirstFrame) {
    enum class Warm { no, toItsEnd, stoppedByTheShow };
    auto firstFrame = [](Warm warm) {
        QMainWindow window;
        window.resize(1280, 800);
        window.setCentralWidget(new QLabel(QStringLiteral("Über die Brücke — 9223372036854775807 – 東京")));
        shell::MainWindowAdapter adapter(&window);
        if (warm != Warm::no) {
            adapter.warmFirstFrame();
            EXPECT_NE(window.backingStore()->size(), QSize()) << "the warm-up made no store";
        }
        if (warm == Warm::toItsEnd) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return adapter.firstFrameWarmUpEnded(); }, 10000));
        }
        adapter.makeKeyAndOrderFront();
        // The thread has ended before the store is read: a write after the show would be in it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return adapter.firstFrameWarmUpEnded(); }, 10000));
        auto* device = window.backingStore()->paintDevice();
        return device && device->devType() == QInternal::Image ? static_cast<const QImage*>(device)->copy() : QImage();
    };
    const QImage plain = firstFrame(Warm::no);
    ASSERT_FALSE(plain.isNull());
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(firstFrame(Warm::toItsEnd), plain) << "run " << run;
        EXPECT_EQ(firstFrame(Warm::stoppedByTheShow), plain) << "run " << run;
    }
}
