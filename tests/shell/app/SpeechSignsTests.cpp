// What a screen reader hears of a command or a control, once and where the keys are: a drop-down
// that takes typing or a spin box says its name, kind and value once as the keyboard comes in,
// and Mark All as Read from the keyboard is heard on the row with the keys, or beeps when nothing
// was unread. In the application as the program assembles it, with real key events.

#include "app/articles/ArticleListVC.h"
#include "tests/shell/app/AccessibilityTestSupport.h"

using accessibility_test::AccessibilityAppTest;
using accessibility_test::Listening;
using accessibility_test::rowNames;
using accessibility_test::spokenName;

namespace speech_signs {

void pressOnFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    onMain([&] {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, key, modifiers);
    });
}

} // namespace speech_signs

using speech_signs::pressOnFocus;

// Tab into a drop-down that takes typing, or a spin box: the control takes the focus and is
// said with its value; its field holds the value selected, as any field reached by Tab (typing
// replaces it), but that selection is not told of the field as well: the screen reader said
// "1.4 selected" besides "Line spacing: editable combo box. 1.4." (and "Text unselected" as the
// keyboard left).
TEST_F(AccessibilityAppTest, AControlThatTakesTypingIsSaidOnceAsTheKeyboardComesIn) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto* preferences = openPreferences();
    ASSERT_TRUE(preferences);
    Listening listening;
    onMain([&] { QApplication::setActiveWindow(preferences->window()); });
    const struct {
        const char* pane;
        const char* control;
        const char* spoken;
    } cases[] = {{"article", "lineSpacing", "Line spacing"},
                 {"article", "fontSize", "Font size"},
                 {"misc", "previewLines", "Summary preview lines"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* control = onMain([&] {
            preferences->selectPane(c.pane);
            return preferences->window()->findChild<QWidget*>(c.control);
        });
        ASSERT_TRUE(control);
        QLineEdit* field = onMain([&] { return control->findChild<QLineEdit*>(); });
        ASSERT_TRUE(field);
        int toldSelections = 0;
        // The toolkit tells a screen reader of a field's selection as it signals it.
        auto watch = onMain([&] {
            // From the control before it, by Tab.
            QWidget* before = control->previousInFocusChain();
            while (before && (control->isAncestorOf(before) || before == control || !before->isVisible() ||
                              !(before->focusPolicy() & Qt::TabFocus)))
                before = before->previousInFocusChain();
            if (before) before->setFocus(Qt::TabFocusReason);
            return QObject::connect(field, &QLineEdit::selectionChanged, [&] { ++toldSelections; });
        });
        pressOnFocus(Qt::Key_Tab);
        test::drainMainQueue();
        onMain([&] {
            QObject::disconnect(watch);
            ASSERT_TRUE(control->hasFocus());
            EXPECT_EQ(field->selectedText().toStdString(), field->text().toStdString()) << "the value is not selected for typing over: " << c.control;
            EXPECT_EQ(toldSelections, 0) << "the field's selection is told besides the control: " << c.control;
            // What the screen reader says of the control: its name and value; the field inside
            // it gives the selection to whoever asks.
            auto* iface = QAccessible::queryAccessibleInterface(control);
            EXPECT_TRUE(spokenName(iface).startsWith(c.spoken)) << spokenName(iface).toStdString();
            EXPECT_EQ(iface->text(QAccessible::Value).toStdString(), field->text().toStdString());
            auto* text = QAccessible::queryAccessibleInterface(field)->textInterface();
            ASSERT_TRUE(text);
            int start = -1, end = -1;
            text->selection(0, &start, &end);
            EXPECT_EQ(end - start, field->text().size());
        });
    }
    onMain([&] { preferences->window()->close(); });
}

// Mark All as Read by its keys (no prompt set) with the keyboard on a row already read: the
// other row is marked read and the row with the keys is heard anew, read; a second time nothing
// is left to mark and it beeps, as a command with nothing to act on does.
TEST_F(AccessibilityAppTest, MarkAllAsReadByTheKeysIsHeardOnTheRowOrBeeps) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    auto* listVC = onMain([&] { return dynamic_cast<ArticleListVC*>(app->controller->splitViewController()->splitViewItems[1].get()); });
    ASSERT_TRUE(listVC);
    int beeps = 0;
    onMain([&] {
        listVC->beep = [&] { ++beeps; };
        // The bookmarked article, read already, shown with the keys on its row.
        auto index = list()->model()->index(1, 0);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(index).center());
    });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return list()->hasFocus() && list()->currentIndex().row() == 1 && rowNames(list()).value(0).contains(", unread"); });
    }));
    Listening listening;
    onMain([&] { QApplication::setActiveWindow(window()); });
    pressOnFocus(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const bool marked = test::waitUntil([&] {
        settle();
        return onMain([&] { return rowNames(list()).value(0).contains(", read"); });
    });
    ASSERT_TRUE(marked) << "the unread row is not marked read: " << onMain([&] { return rowNames(list()).join("; "); }).toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return !listening.focused().isEmpty(); });
    })) << "nothing is heard of Mark All as Read";
    const QStringList heard = onMain([&] { return listening.focused(); });
    EXPECT_EQ(heard.size(), 1) << heard.join(" / ").toStdString();
    EXPECT_EQ(heard.value(0).toStdString(), "Sonnenwind, gelesen, Aurora Digest, 2 days ago, read, bookmarked");
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(onMain([&] { return list()->currentIndex().row(); }), 1) << "the keys stay on their row";

    // Nothing unread is left: the keys beep, and nothing is said.
    onMain([&] { listening.told.clear(); });
    pressOnFocus(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return beeps; }) == 1;
    })) << "no beep when nothing was left to mark";
    EXPECT_TRUE(onMain([&] { return listening.focused(); }).isEmpty());
}
