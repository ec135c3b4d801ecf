// The main window and its sheets from the keyboard alone, in the assembled application with
// real key events where the window system delivers them: every toolbar button in the Tab chain
// as drawn, each popover taking the keyboard and giving it back, Shift+Tab walking back into the
// reader as Tab left it, and a smart-folder row that keeps the keyboard on the control changed.

#include "tests/shell/app/AppWindowTestSupport.h"

#include "app/reader/Popovers.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "platform/MornexArticleReader/ArticleTableView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QToolButton>

using namespace app_window_test;

namespace {

constexpr std::int64_t kLinked = 9007199254790001;
namespace T = ToolbarItem;

class KeyboardReachTest : public SidebarAppTest {
protected:
    void SetUp() override {
        SidebarAppTest::SetUp();
        // One article with two links and enough headings for the headings list, in a feed of its own.
        const json content = json::array({
            {{"node", "paragraph"},
             {"content", "Der Himmel über Tromsø und die Karte."},
             {"ranges", json::array({{{"element", "a"}, {"range", "{4, 6}"}, {"url", "https://example.org/himmel"}},
                                     {{"element", "a"}, {"range", "{30, 5}"}, {"url", "https://example.org/karte"}}})}},
            {{"node", "h2"}, {"content", "Anmerkungen — 注記"}},
            {{"node", "paragraph"}, {"content", "Gemessen um 02:14 Uhr."}},
            {{"node", "h3"}, {"content", "Messungen über dem Fjord"}},
            {{"node", "paragraph"}, {"content", "Grün, dann Violett."}},
            {{"node", "h2"}, {"content", "Quellen"}},
        });
        addArticlesHereAndAtService({{{"id", kLinked}, {"feedID", aurora}, {"title", "Polarlicht über Tromsø — オーロラ"},
                                      {"url", "https://example.org/polarlicht"}, {"read", false}, {"created", testNow().secondsSince1970 - 3600}, {"content", content}}});
    }

    MornexArticleReader::ArticleTableView* reader() {
        return app->controller->windowView()->findChild<MornexArticleReader::ArticleTableView*>();
    }
    MainToolbarDelegate* toolbar() { return app->controller->toolbarDelegate(); }
    // The toolbar item whose widget has the keyboard, or what else has it.
    std::string focused() {
        return onMain([&]() -> std::string {
            QWidget* focus = QApplication::focusWidget();
            if (!focus) return "(nothing)";
            for (const auto& id : toolbar()->itemIdentifiers())
                if (toolbar()->itemWidget(id) == focus) return id;
            if (focus == reader()) return "reader, link " + std::to_string(reader()->focusedLink());
            return focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString();
        });
    }
    // Presses `key` where the window system delivers it: the widget with the keyboard.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        onMain([&] {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus) << "no widget has the keyboard";
            QTest::keyClick(focus, key, modifiers);
        });
    }

    // Shows the article in the reader, as clicks on its feed and its row do, with the keyboard
    // in the reader on its text, its two links drawn and its read mark in (the feed has nothing
    // left to mark read, so the toolbar's buttons stay as they are).
    void readTheArticle() {
        ASSERT_NO_FATAL_FAILURE(launch());
        onMain([&] { click(row(SidebarNodeKind::feed, aurora)); });
        auto* table = onMain([&] { return app->controller->windowView()->findChild<ArticleListTableView*>(); });
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] { return table->model()->rowCount() == 1; });
        }));
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] {
                auto* text = QAccessible::queryAccessibleInterface(reader())->textInterface();
                if (text && text->text(0, text->characterCount()).contains("Der Himmel") &&
                    toolbar()->item(T::headings)->isEnabled() && reader()->links().size() == 2 &&
                    !toolbar()->item(T::markRead)->isEnabled())
                    return true;
                // Clicked again until the row, laid out, takes the click.
                const QModelIndex first = table->model()->index(0, 0);
                QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(first).center());
                return false;
            });
        })) << onMain([&] {
            auto* text = QAccessible::queryAccessibleInterface(reader())->textInterface();
            return "the reader shows \"" + (text ? text->text(0, text->characterCount()).left(200).toStdString() : "") +
                   "\" with " + std::to_string(reader()->links().size()) + " links; Headings is " +
                   (toolbar()->item(T::headings)->isEnabled() ? "enabled" : "disabled") + ", Mark All as Read " +
                   (toolbar()->item(T::markRead)->isEnabled() ? "enabled" : "disabled");
        });
        onMain([&] {
            table->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(table, Qt::Key_Tab);
        });
        ASSERT_EQ(focused(), "reader, link -1");
    }
};

// Tab goes from the reader's text through its links, then through every toolbar button that is
// enabled in the order they are drawn, each named for a screen reader, to the search field.
// Shift+Tab walks back the same way, into the reader at its last link.
TEST_F(KeyboardReachTest, TabReachesEveryToolbarButtonInTheOrderDrawnAndShiftTabWalksBack) {
    ASSERT_NO_FATAL_FAILURE(readTheArticle());
    std::vector<std::string> expected{"reader, link 0", "reader, link 1"};
    onMain([&] {
        for (const auto& id : toolbar()->itemIdentifiers()) {
            QWidget* widget = toolbar()->itemWidget(id);
            if (!widget || !widget->isEnabled() || id == T::flexibleSpace || id == T::space ||
                id == T::sidebarTrackingSeparator || id == T::trackingSplit)
                continue;
            expected.push_back(id);
            auto* named = QAccessible::queryAccessibleInterface(widget);
            EXPECT_FALSE(named->text(QAccessible::Name).isEmpty()) << id << " has no name";
        }
    });
    for (const char* id : {T::newFeed, T::headings, T::appearance, T::share, T::browser, T::search})
        EXPECT_NE(std::find(expected.begin(), expected.end(), id), expected.end()) << id << " is not enabled";
    std::vector<std::string> reached;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        press(Qt::Key_Tab);
        reached.push_back(focused());
    }
    EXPECT_EQ(reached, expected);

    // Back from the first toolbar button: the reader's last link, the one before, the text.
    for (int i = 0; i < 20 && focused() != T::newFeed; ++i) press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(focused(), T::newFeed);
    std::vector<std::string> back;
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        back.push_back(focused());
    }
    EXPECT_EQ(back, (std::vector<std::string>{"reader, link 1", "reader, link 0", "reader, link -1"}));
}

// Space or Return on a toolbar button does what a click does: the headings and appearance
// popovers open with the keyboard in them and give it back to their button when they close;
// Share's menu takes the keys and gives them back too.
TEST_F(KeyboardReachTest, ThePopoversOfTheToolbarTakeTheKeyboardAndGiveItBack) {
    ASSERT_NO_FATAL_FAILURE(readTheArticle());
    auto tabTo = [&](const char* id) {
        for (int i = 0; i < 20 && focused() != id; ++i) press(Qt::Key_Tab);
        ASSERT_EQ(focused(), id);
    };
    // Headings: Space opens the list with the keyboard; Down and Return choose the heading,
    // which closes the popover.
    ASSERT_NO_FATAL_FAILURE(tabTo(T::headings));
    press(Qt::Key_Space);
    auto* headings = onMain([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? qobject_cast<QListView*>(focus) : nullptr;
    });
    ASSERT_TRUE(headings) << "the headings popover does not have the keyboard: " << focused();
    onMain([&] {
        EXPECT_TRUE(headings->window()->isVisible());
        EXPECT_EQ(headings->model()->rowCount(), 3);
    });
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_FALSE(onMain([&] { return headings->window()->isVisible(); })) << "choosing a heading leaves the popover open";
    EXPECT_EQ(focused(), T::headings);

    // Appearance: Return opens the form on its first control; Escape closes it.
    ASSERT_NO_FATAL_FAILURE(tabTo(T::appearance));
    press(Qt::Key_Return);
    auto* systemSize = onMain([&] { return qobject_cast<QCheckBox*>(QApplication::focusWidget()); });
    ASSERT_TRUE(systemSize) << "the appearance popover does not have the keyboard: " << focused();
    EXPECT_TRUE(onMain([&] { return qobject_cast<AppearanceView*>(systemSize->parentWidget()->parentWidget()) != nullptr; }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(onMain([&] { return systemSize->window()->isVisible(); })) << "Escape leaves the popover open";
    EXPECT_EQ(focused(), T::appearance);

    // Share: its menu, with what it copies, has the keys until it closes.
    ASSERT_NO_FATAL_FAILURE(tabTo(T::share));
    int entries = -1;
    onMain([&] {
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                entries = int(menu->actions().size());
                menu->close();
            }
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    EXPECT_GE(entries, 1) << "Space on Share opens no menu";
    // The offscreen platform leaves no window active once a menu closes, where a desktop gives
    // the window back its activation: the window's own keyboard widget is the one it gets back.
    onMain([&] { QApplication::setActiveWindow(app->controller->windowView()); });
    EXPECT_EQ(focused(), T::share);
}

// New Smart Folder: Down on a row's Field drop-down (Title to Folder) makes the row a folder
// row, and the keyboard stays on that drop-down.
TEST_F(KeyboardReachTest, ChangingARowsFieldKeepsTheKeyboardOnIt) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto* sheet = onMain([&] {
        app->controller->didClickNewSmartFolder();
        auto found = app->controller->windowView()->findChildren<SmartFolderSheet*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(sheet);
    onMain([&] {
        QApplication::setActiveWindow(sheet->window());
        for (int i = 0; i < 10 && QApplication::focusWidget() && QApplication::focusWidget()->objectName() != "field"; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* field = qobject_cast<QComboBox*>(QApplication::focusWidget());
        ASSERT_TRUE(field && field->objectName() == "field") << "Tab does not reach the row's field";
        ASSERT_EQ(field->currentText().toStdString(), "Title");
        QTest::keyClick(field, Qt::Key_Down);
    });
    test::drainMainQueue();
    onMain([&] {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        auto* field = qobject_cast<QComboBox*>(focus);
        ASSERT_TRUE(field && field->objectName() == "field")
            << "the keyboard went to " << focus->metaObject()->className() << " \"" << focus->objectName().toStdString()
            << "\" (" << QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name).toStdString() << ")";
        EXPECT_EQ(field->currentText().toStdString(), "Folder");
        EXPECT_TRUE(field->isVisible());
        auto* value = field->parentWidget()->findChild<QComboBox*>("value");
        ASSERT_TRUE(value) << "the row is not a folder row";
        EXPECT_EQ(value->currentText().toStdString(), "Systeme & Werkzeuge");
        // The rebuilt row keeps its place in the Tab order: back to the Any/All choice, on
        // through the row as drawn.
        const auto name = [] {
            QWidget* at = QApplication::focusWidget();
            if (!at) return std::string("nothing");
            if (!at->objectName().isEmpty()) return at->objectName().toStdString();
            return "\"" + QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name).toStdString() + "\"";
        };
        std::string walked;
        QTest::keyClick(field, Qt::Key_Backtab);
        walked += name();
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked += " → " + name();
        }
        EXPECT_EQ(walked, "match → field → operator → value → remove → add");
        static_cast<QDialog*>(sheet)->reject();
    });
}

} // namespace
