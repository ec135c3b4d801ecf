// What a screen reader hears of a control, once: a drop-down that takes typing says its name,
// kind and value once as the keyboard comes in. In the application as the program assembles it,
// with real key events.

#include "platform/system/SettingsKeys.h"
#include "tests/shell/app/AccessibilityTestSupport.h"

using accessibility_test::AccessibilityAppTest;
using accessibility_test::Listening;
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

// Tab into a drop-down that takes typing: the list takes the focus and is said with its value;
// its field holds the value selected, as any field reached by Tab (typing replaces it), but that
// selection is not told of the field as well: the screen reader said "1.4 selected" besides
// "Line spacing: editable combo box. 1.4." (and "Text unselected" as the keyboard left).
TEST_F(AccessibilityAppTest, ADropDownThatTakesTypingIsSaidOnceAsTheKeyboardComesIn) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto* preferences = onMain([&] {
        app->delegate->preferencesMenuItemActionHandler();
        return std::dynamic_pointer_cast<account::PreferencesWindowController>(
                   app->coordinator->preferencesWindowController.lock()).get();
    });
    ASSERT_TRUE(preferences);
    auto* heading = onMain([&] {
        preferences->selectPane("article");
        return preferences->window()->findChild<QComboBox*>("headingFont");
    });
    ASSERT_TRUE(heading);
    Listening listening;
    onMain([&] {
        QApplication::setActiveWindow(preferences->window());
        heading->setFocus(Qt::TabFocusReason);
    });
    // From the list before, Tab to each of the two that take typing in turn.
    for (const char* name : {"lineSpacing", "fontSize"}) {
        SCOPED_TRACE(name);
        auto* box = onMain([&] { return preferences->window()->findChild<QComboBox*>(name); });
        ASSERT_TRUE(box && onMain([&] { return box->isEditable(); }));
        int toldSelections = 0;
        // The toolkit tells a screen reader of a field's selection as it signals it.
        auto watch = onMain([&] {
            return QObject::connect(box->lineEdit(), &QLineEdit::selectionChanged, [&] { ++toldSelections; });
        });
        pressOnFocus(Qt::Key_Tab);
        test::drainMainQueue();
        onMain([&] {
            ASSERT_TRUE(box->hasFocus());
            QObject::disconnect(watch);
            EXPECT_EQ(box->lineEdit()->selectedText().toStdString(), box->currentText().toStdString())
                << "the value is not selected for typing over";
            EXPECT_EQ(toldSelections, 0) << "the field's selection is told besides the list";
            // What the screen reader says of the list: name, kind and value, and the field
            // inside it gives the same selection to whoever asks.
            auto* list = QAccessible::queryAccessibleInterface(box);
            EXPECT_EQ(list->role(), QAccessible::ComboBox);
            EXPECT_TRUE(spokenName(list).startsWith(name == std::string("lineSpacing") ? "Line spacing" : "Font size"))
                << spokenName(list).toStdString();
            EXPECT_EQ(list->text(QAccessible::Value).toStdString(), box->currentText().toStdString());
            auto* field = QAccessible::queryAccessibleInterface(box->lineEdit())->textInterface();
            ASSERT_TRUE(field);
            int start = -1, end = -1;
            field->selection(0, &start, &end);
            EXPECT_EQ(end - start, box->currentText().size());
        });
    }
    // Typing goes over the value selected.
    auto* fontSize = onMain([&] { return preferences->window()->findChild<QComboBox*>("fontSize"); });
    onMain([&] { QTest::keyClicks(fontSize->lineEdit(), "17"); });
    EXPECT_EQ(onMain([&] { return fontSize->lineEdit()->text(); }).toStdString(), "17");
    onMain([&] {
        preferences->window()->close();
        Keys::fontSize().reset();
        Keys::useSystemFontSize().reset();
    });
}
