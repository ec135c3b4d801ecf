// What a screen reader finds and is told in the smart-folder sheet, in the application as the
// program assembles it, with real key events.

#include "app/sheets/folder/NewFolderView.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "tests/shell/app/AccessibilityTestSupport.h"

#include <QLabel>
#include <QLineEdit>

using accessibility_test::AccessibilityAppTest;
using accessibility_test::Listening;
using accessibility_test::rowNames;
using accessibility_test::spokenName;

namespace speech_sheets {

// The texts under `root` that label nothing and lie in no control, as a screen reader gathers
// them to describe a dialog that has no description of its own: shown, related to nothing, of
// three words or more, and not already the dialog's name.
QStringList strayLabels(QAccessibleInterface* root) {
    QStringList found;
    const QString rootName = root->text(QAccessible::Name);
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        if (!node || node->state().invisible) return;
        if (node->role() == QAccessible::ComboBox || node->role() == QAccessible::List) return;
        if (node->role() == QAccessible::StaticText && node->relations().isEmpty()) {
            const QString text = node->text(QAccessible::Name);
            if (text.split(' ', Qt::SkipEmptyParts).size() >= 3 && !rootName.contains(text)) found << text;
        }
        for (int i = 0; i < node->childCount(); ++i) visit(node->child(i));
    };
    visit(root);
    return found;
}

SmartFolderSheet* openNewSmartFolder(shell::AssembledApp& app) {
    app.controller->didClickNewSmartFolder();
    auto found = app.controller->windowView()->findChildren<SmartFolderSheet*>();
    if (found.isEmpty()) return nullptr;
    QApplication::setActiveWindow(found.first());
    return found.first();
}

} // namespace speech_sheets

// The sheet is a dialog named by its title, and the text after the match drop-down ("of the
// following are true") labels that drop-down: told as the sheet's description, it read as a
// stray phrase after the sheet's name.
TEST_F(AccessibilityAppTest, TheSmartFolderSheetIsNamedAndDescribedForWhatItIs) {
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([&] {
        auto* sheet = speech_sheets::openNewSmartFolder(*app);
        ASSERT_TRUE(sheet);
        auto* dialog = QAccessible::queryAccessibleInterface(sheet);
        EXPECT_EQ(dialog->role(), QAccessible::Dialog);
        EXPECT_EQ(dialog->text(QAccessible::Name).toStdString(), "New Smart Folder");
        EXPECT_TRUE(dialog->text(QAccessible::Description).isEmpty()) << dialog->text(QAccessible::Description).toStdString();
        EXPECT_EQ(speech_sheets::strayLabels(dialog).join(" / ").toStdString(), "");

        auto* match = sheet->rowsEditor()->findChild<QComboBox*>("match");
        ASSERT_TRUE(match);
        EXPECT_EQ(spokenName(QAccessible::queryAccessibleInterface(match)).toStdString(), "of the following are true");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(match)->text(QAccessible::Value).toStdString(), "All");
        sheet->didClickClose();
    });
}

// The Value field of a title row, reached by Tab or Shift+Tab, selects its text only after the
// toolkit has told the field's focus: told the selection first, the screen reader said the
// text, then the field with its text again.
TEST_F(AccessibilityAppTest, ASmartFoldersValueReachedByTabIsToldOnce) {
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([] { setAccessibilityListener([](QAccessibleEvent&) {}); });  // something hears
    auto* sheet = onMain([&] { return speech_sheets::openNewSmartFolder(*app); });
    ASSERT_TRUE(sheet);
    auto* value = onMain([&] { return sheet->rowsEditor()->findChild<QLineEdit*>("value"); });
    ASSERT_TRUE(value);
    onMain([&] {
        value->setText(QString::fromUtf8("Polarlicht über Tromsø — オーロラ"));
        value->setFocus(Qt::OtherFocusReason);
    });
    for (Qt::Key key : {Qt::Key_Backtab, Qt::Key_Tab}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        onMain([&] {
            // From its neighbour on the side the key comes from.
            QTest::keyClick(QApplication::focusWidget(), key == Qt::Key_Tab ? Qt::Key_Backtab : Qt::Key_Tab);
            ASSERT_NE(QApplication::focusWidget(), value);
            QTest::keyClick(QApplication::focusWidget(), key);
            ASSERT_EQ(QApplication::focusWidget(), value);
            EXPECT_FALSE(value->hasSelectedText()) << "the text was selected before the focus was told";
        });
        EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return value->hasSelectedText(); }); }))
            << "the key no longer selects the value";
    }
    onMain([&] {
        sheet->didClickClose();
        setAccessibilityListener(nullptr);
    });
}

// After New Folder's Return the keys are back in the list, and the screen reader is told the
// list's row, not the sidebar's: the sidebar reloads its rows for the new folder and keeps its
// row current, which it tells only while it has the keyboard. There, Down tells the row reached.
TEST_F(AccessibilityAppTest, AfterNewFolderTheRowToldIsWhereTheKeysAre) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    onMain([&] {
        QApplication::setActiveWindow(window());
        outline()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(outline(), Qt::Key_Tab);
    });
    settle();
    ASSERT_TRUE(onMain([&] { return list()->hasFocus(); }));
    Listening listening;
    auto* sheet = onMain([&] {
        app->controller->didClickNewFolder();
        auto found = window()->findChildren<NewFolderView*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(sheet);
    onMain([&] {
        QApplication::setActiveWindow(sheet);
        QTest::keyClicks(QApplication::focusWidget(), "Later reading");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    // The sheet leaves once the service made the folder; the window takes the keyboard back,
    // as the desktop gives it, and the sidebar lists the folder.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return window()->findChildren<NewFolderView*>().isEmpty(); });
    })) << "the sheet stayed";
    onMain([&] { QApplication::setActiveWindow(window()); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return rowNames(outline()).join("\n").contains("Later reading"); });
    })) << "the sidebar does not list the new folder";
    settle();
    onMain([&] {
        ASSERT_TRUE(list()->hasFocus());
        // The sidebar's rows by what they tell (a row's cell names no widget).
        QStringList sidebarRows;
        for (const QString& row : rowNames(outline())) sidebarRows << row.section(" | ", 0, 0);
        QStringList sidebar;
        QString last;
        for (const auto& t : listening.told)
            if (t.type == QAccessible::Focus) {
                if (sidebarRows.contains(t.name)) sidebar << t.name;
                last = t.name;
            }
        EXPECT_EQ(sidebar.join(" / ").toStdString(), "") << "the sidebar was told while the keys were in the list";
        EXPECT_EQ(last.toStdString(), list()->currentIndex().data(Qt::AccessibleTextRole).toString().toStdString());
        EXPECT_FALSE(last.isEmpty()) << "the list's row was not told";

        // In the sidebar, the keys' row is told as they move.
        outline()->setFocus(Qt::BacktabFocusReason);
        listening.told.clear();
        QTest::keyClick(outline(), Qt::Key_Down);
        QStringList told;
        for (const auto& t : listening.told)
            if (t.type == QAccessible::Focus) told << t.name;
        EXPECT_EQ(told.join(" / ").toStdString(), outline()->currentIndex().data(Qt::AccessibleTextRole).toString().toStdString());
    });
}
