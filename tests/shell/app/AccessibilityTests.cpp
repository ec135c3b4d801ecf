// The application as a screen reader finds it, through the toolkit's accessibility interface
// (what the desktop's accessibility bus hands on): rows say what they show, the reader gives
// the open article as text, every control has a name, windows are windows with their titles.

#include "tests/shell/app/AccessibilityTestSupport.h"

using accessibility_test::AccessibilityAppTest;
using accessibility_test::controlsUnder;
using accessibility_test::heldText;
using accessibility_test::Listening;
using accessibility_test::rowNames;
using accessibility_test::spokenName;

// A sidebar row says its name and its count; an article row its title, feed, age, unread or
// read, and bookmarked, with the summary it shows (two preview lines here) as its description.
TEST_F(AccessibilityAppTest, RowsSayWhatTheyShow) {
    onMain([] { Keys::summaryPreviewLines().setValue(2); });
    ASSERT_NO_FATAL_FAILURE(launch());
    const QStringList sidebar = onMain([&] { return rowNames(outline()); });
    for (const char* expected : {"Unread, 1 unread | ", "Bookmarks, 1 article | ", "Aurora Digest, 1 unread | "})
        EXPECT_TRUE(sidebar.contains(expected)) << expected << " not among: " << sidebar.join("; ").toStdString();
    EXPECT_TRUE(sidebar.contains("Nordlicht — Überblick über die Woche | ")) << "no count where none shows";

    ASSERT_NO_FATAL_FAILURE(showAurora());
    const QStringList rows = onMain([&] { return rowNames(list()); });
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toStdString(),
              "Polarlicht über Tromsø — オーロラ, Åsa Lindqvist — Aurora Digest, 3 hours ago, unread | Ein Himmel in Grün.");
    EXPECT_EQ(rows[1].toStdString(), "Sonnenwind, gelesen, Aurora Digest, 2 days ago, read, bookmarked | ");

    // What the rows don't show, they don't say: relax mode hides the counts, no preview
    // lines hide the summary.
    onMain([] {
        Keys::relaxMode().setValue(true);
        Keys::summaryPreviewLines().setValue(0);
    });
    settle();
    EXPECT_TRUE(onMain([&] { return rowNames(outline()); }).contains("Aurora Digest | "));
    EXPECT_TRUE(onMain([&] { return rowNames(list()); }).value(0).endsWith(", unread | "));
}

// The reader hands the open article to a screen reader as text, feed and headline first, the
// body and the notes after, in a pane that has a name.
TEST_F(AccessibilityAppTest, TheReaderGivesTheOpenArticlesText) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    onMain([&] {
        auto index = list()->model()->index(0, 0);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(index).center());
    });
    auto readerText = [&] {
        auto* iface = QAccessible::queryAccessibleInterface(reader());
        auto* text = iface ? iface->textInterface() : nullptr;
        return text ? text->text(0, text->characterCount()) : QString();
    };
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return readerText().contains("Der Himmel"); });
    })) << "the reader gives: " << onMain(readerText).toStdString();
    const QString text = onMain(readerText);
    EXPECT_TRUE(text.startsWith("Aurora Digest\nPolarlicht über Tromsø — オーロラ\nÅsa Lindqvist")) << text.toStdString();
    EXPECT_LT(text.indexOf("Der Himmel über Tromsø leuchtete die ganze Nacht."), text.indexOf("Gemessen um 02:14 Uhr."));
    onMain([&] {
        auto* iface = QAccessible::queryAccessibleInterface(reader());
        EXPECT_EQ(iface->role(), QAccessible::EditableText);
        EXPECT_TRUE(iface->state().readOnly);
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
    });
}

// From the list, Tab gives the keyboard to the reader, whose caret Down moves a line at a
// time; Tab then goes to the article's link and, past it, on out of the reader.
TEST_F(AccessibilityAppTest, TheKeyboardReadsTheArticleAndReachesItsLinks) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    onMain([&] {
        QApplication::setActiveWindow(window());
        auto index = list()->model()->index(0, 0);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(index).center());
        list()->setFocus(Qt::MouseFocusReason);
    });
    auto text = [&] { return QAccessible::queryAccessibleInterface(reader())->textInterface(); };
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return text()->text(0, text()->characterCount()).contains("Der Himmel"); });
    }));
    auto press = [&](Qt::Key key) {
        onMain([&] {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            QTest::keyClick(focus, key);
        });
    };
    press(Qt::Key_Tab);
    EXPECT_TRUE(onMain([&] { return reader()->hasFocus(); })) << "Tab from the list goes to the reader";
    press(Qt::Key_Down);
    onMain([&] {
        int start = 0, end = 0;
        EXPECT_EQ(text()->textAtOffset(text()->cursorPosition(), QAccessible::LineBoundary, &start, &end).trimmed().toStdString(),
                  "Polarlicht über Tromsø — オーロラ");
    });
    press(Qt::Key_Tab);
    onMain([&] {
        EXPECT_TRUE(reader()->hasFocus());
        auto* link = QAccessible::queryAccessibleInterface(reader())->child(0);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->role(), QAccessible::Link);
        EXPECT_EQ(link->text(QAccessible::Name).toStdString(), "Himmel");
        EXPECT_TRUE(link->state().focused);
    });
    press(Qt::Key_Tab);
    EXPECT_FALSE(onMain([&] { return reader()->hasFocus(); })) << "Tab past the last link leaves the reader";
}

// Every control of the toolbar and of each Preferences pane has a name that says what it
// does (a drop-down list its label, not the value it shows), and Preferences is a window named
// by its title.
TEST_F(AccessibilityAppTest, EveryToolbarAndPreferencesControlIsNamed) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto toolbar = onMain([&] {
        return controlsUnder(QAccessible::queryAccessibleInterface(window()->findChild<QToolBar*>("mainToolbar")));
    });
    EXPECT_GE(toolbar.size(), 8u);
    std::map<QString, QString> named;
    for (const auto& c : toolbar) {
        EXPECT_FALSE(c.name.isEmpty()) << "toolbar control " << c.object.toStdString() << " (role " << c.role << ")";
        named[c.object] = c.name;
    }
    EXPECT_EQ(named["main.sorting"].toStdString(), "Sort");
    EXPECT_EQ(named["main.search"].toStdString(), "Search");
    // The search field's clear button, which shows over text.
    toolbar = onMain([&] {
        window()->findChild<QLineEdit*>("main.search")->setText("Polarlicht");
        return controlsUnder(QAccessible::queryAccessibleInterface(window()->findChild<QToolBar*>("mainToolbar")));
    });
    for (const auto& c : toolbar) EXPECT_FALSE(c.name.isEmpty()) << "toolbar control " << c.object.toStdString() << " (role " << c.role << ")";
    onMain([&] { window()->findChild<QLineEdit*>("main.search")->clear(); });

    auto* preferences = openPreferences();
    ASSERT_TRUE(preferences);
    for (const auto& pane : onMain([&] {
             std::vector<std::string> ids;
             for (const auto& p : preferences->panes()) ids.push_back(p->paneIdentifier());
             return ids;
         })) {
        onMain([&] {
            preferences->selectPane(pane);
            auto* window = QAccessible::queryAccessibleInterface(preferences->window());
            EXPECT_EQ(window->role(), QAccessible::Window) << pane;
            EXPECT_EQ(window->text(QAccessible::Name).toStdString(), preferences->window()->windowTitle().toStdString()) << pane;
            const auto controls = controlsUnder(window);
            EXPECT_GE(controls.size(), 6u) << pane;
            for (const auto& c : controls) {
                EXPECT_FALSE(c.name.isEmpty()) << pane << ": " << c.object.toStdString() << " (role " << c.role << ")";
                if (c.role == QAccessible::ComboBox) {
                    EXPECT_NE(c.name.toStdString(), c.value.toStdString()) << pane << ": " << c.object.toStdString() << " is named by its value";
                }
            }
        });
    }
}

// The onboarding is a window named by its title, and the notifications sheet a dialog with
// a name.
TEST_F(AccessibilityAppTest, TheOnboardingAndItsNotificationsSheetAreNamedWindows) {
    ASSERT_NO_FATAL_FAILURE(launch(false));
    auto onboarding = [&]() -> std::shared_ptr<account::OnboardingController> {
        for (const auto& c : app->controller->splitViewController()->presentedViewControllers())
            if (auto o = std::dynamic_pointer_cast<account::OnboardingController>(c)) return o;
        return nullptr;
    };
    onMain([&] {
        auto o = onboarding();
        ASSERT_TRUE(o);
        auto* window = QAccessible::queryAccessibleInterface(o->view());
        EXPECT_EQ(window->role(), QAccessible::Window);
        EXPECT_EQ(window->text(QAccessible::Name).toStdString(), "Mornex");
        // Its text is read as it opens, with its name.
        auto* welcome = o->view()->findChild<QLabel*>("welcome");
        ASSERT_TRUE(welcome);
        EXPECT_EQ(window->text(QAccessible::Description).toStdString(), welcome->text().toStdString());
        for (const auto& c : controlsUnder(window)) EXPECT_FALSE(c.name.isEmpty()) << c.object.toStdString();
        o->setShowPushNotificationsSheet(true);
        ASSERT_TRUE(o->view()->pushSheet());
        auto* sheet = QAccessible::queryAccessibleInterface(o->view()->pushSheet());
        EXPECT_EQ(sheet->role(), QAccessible::Dialog);
        auto* heading = o->view()->pushSheet()->findChild<QLabel*>();
        ASSERT_TRUE(heading);
        EXPECT_EQ(sheet->text(QAccessible::Name).toStdString(), heading->text().toStdString());
        o->setShowPushNotificationsSheet(false);
    });
}

// A pane is described once, possibly before a window takes it in (a screen reader hears of it
// as it is made): it is a window only while it is one.
TEST_F(AccessibilityAppTest, APlainWidgetIsAWindowOnlyWhileItIsOne) {
    onMain([] {
        installAccessibleInterfaces();  // as the assembly does
        QWidget holder;
        holder.setWindowTitle("Nordlicht — Überblick");
        auto* pane = new QWidget;
        pane->setAccessibleName("Reader");
        auto* described = QAccessible::queryAccessibleInterface(pane);
        EXPECT_EQ(described->role(), QAccessible::Window);
        pane->setParent(&holder);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(pane), described);
        EXPECT_EQ(described->role(), QAccessible::Client);
        EXPECT_EQ(described->text(QAccessible::Name).toStdString(), "Reader");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&holder)->role(), QAccessible::Window);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&holder)->text(QAccessible::Name).toStdString(), "Nordlicht — Überblick");
    });
}

// Ctrl+D and Mark as Read/Unread, on the row that has the keyboard: its new state is told at
// once, as the row taking the focus anew with its new name (the screen reader passes over a
// changed name of a list's row).
TEST_F(AccessibilityAppTest, TheFocusedRowTellsItsNewStateAfterTheKey) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    const QString title = QString::fromUtf8("Sonnenwind, gelesen, Aurora Digest, 2 days ago");
    ASSERT_NO_FATAL_FAILURE(keysOnListRow(1));
    Listening listening;
    struct Step {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        QString heard;
    };
    const std::vector<Step> steps{
        {Qt::ControlModifier, Qt::Key_D, title + ", read"},
        {Qt::ControlModifier, Qt::Key_D, title + ", read, bookmarked"},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_U, title + ", unread, bookmarked"},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_U, title + ", read, bookmarked"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
        onMain([&] { listening.told.clear(); });
        onMain([&] { QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers); });
        const bool told = test::waitUntil([&] {
            advance(0.1);
            return onMain([&] { return listening.focused().contains(step.heard); });
        });
        EXPECT_TRUE(told) << "never told \"" << step.heard.toStdString() << "\"; told as focused: "
                          << onMain([&] { return listening.focused().join(" / "); }).toStdString();
        // Once, and nothing else took the screen reader's focus.
        EXPECT_EQ(onMain([&] { return listening.focused().join(" / "); }).toStdString(), step.heard.toStdString());
        EXPECT_EQ(onMain([&] { return rowNames(list()).value(1); }).toStdString(), (step.heard + " | ").toStdString());
        onMain([&] { EXPECT_TRUE(list()->hasFocus()); });
    }

    // A row that changes while the keyboard is elsewhere takes no focus.
    onMain([&] {
        window()->findChild<QLineEdit*>("main.search")->setFocus();
        listening.told.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::ControlModifier);
    });
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] { return rowNames(list()).value(1) == title + ", read | "; });
    }));
    settle();
    EXPECT_TRUE(onMain([&] { return listening.focused(); }).isEmpty());
}

// The search results are a named list whose chosen row takes the screen reader's focus while
// the field keeps the typing, an article named as the article list names its row; the field
// takes the focus back when no row is chosen.
TEST_F(AccessibilityAppTest, TheChosenSearchResultIsTold) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    const QString row = onMain([&] { return rowNames(list()).value(0).section(" | ", 0, 0); });
    ASSERT_TRUE(row.startsWith(QString::fromUtf8("Polarlicht über Tromsø"))) << row.toStdString();
    auto* field = onMain([&] { return app->controller->toolbarDelegate()->searchField(); });
    onMain([&] {
        QApplication::setActiveWindow(window());
        field->setFocus();
        QTest::keyClicks(field, QString::fromUtf8("Polarlicht"));
    });
    SearchResultsView* results = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        advance(0.1);
        return onMain([&] {
            results = window()->findChild<SearchResultsView*>();
            if (!results || !results->isVisible()) return false;
            for (int r = 0; r < results->resultsModel()->rowCount(); ++r)
                if (results->resultsModel()->kind(r) == SearchResultsModel::Kind::article) return true;
            return false;
        });
    })) << "the popover never listed the article";
    onMain([&] {
        // A desktop leaves the popover inactive and the window, with the field, in front.
        QApplication::setActiveWindow(window());
        auto* list = QAccessible::queryAccessibleInterface(results);
        EXPECT_EQ(list->role(), QAccessible::List);
        EXPECT_FALSE(list->text(QAccessible::Name).isEmpty());
    });
    Listening listening;
    auto press = [&](Qt::Key key) { onMain([&] { QTest::keyClick(QApplication::focusWidget(), key); }); };
    press(Qt::Key_Down);  // the feed
    press(Qt::Key_Down);  // the article, past the "Articles" title
    onMain([&] {
        EXPECT_EQ(QApplication::focusWidget(), field) << "the field lost the typing";
        EXPECT_EQ(listening.focused().join(" / ").toStdString(), ("Aurora Digest / " + row).toStdString());
        // The chosen row is the list's current item: focused, selected.
        auto* chosen = accessibleItem(*results, results->currentIndex());
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->text(QAccessible::Name).toStdString(), row.toStdString());
        EXPECT_TRUE(chosen->state().focused);
        EXPECT_TRUE(chosen->state().selected);
        listening.told.clear();
    });
    press(Qt::Key_Up);
    press(Qt::Key_Up);  // back to the field
    onMain([&] {
        EXPECT_EQ(listening.focused().join(" / ").toStdString(), "Aurora Digest / Search");
    });
}

// Every drop-down says what it holds, every check box what it switches, a placeholder is a
// description that says it is an example, and the lists and the smart-folder editor's
// controls have names.
TEST_F(AccessibilityAppTest, ControlsSayWhatTheyAreAndHold) {
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([&] {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(outline())->text(QAccessible::Name).toStdString(), "Sidebar");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(list())->text(QAccessible::Name).toStdString(), "Articles");
    });

    auto* preferences = openPreferences();
    ASSERT_TRUE(preferences);
    int boxes = 0, checks = 0;
    for (const char* pane : {"general", "images", "article", "misc"}) {
        onMain([&] {
            preferences->selectPane(pane);
            for (auto* box : preferences->window()->findChildren<QComboBox*>()) {
                if (!box->isVisible()) continue;
                ++boxes;
                auto* iface = QAccessible::queryAccessibleInterface(box);
                EXPECT_EQ(heldText(iface).toStdString(), box->currentText().toStdString()) << pane << ": " << box->objectName().toStdString();
                EXPECT_NE(spokenName(iface).toStdString(), box->currentText().toStdString()) << pane << ": " << box->objectName().toStdString();
            }
            for (auto* check : preferences->window()->findChildren<QCheckBox*>()) {
                if (!check->isVisible()) continue;
                ++checks;
                EXPECT_EQ(spokenName(QAccessible::queryAccessibleInterface(check)).toStdString(), check->text().toStdString())
                    << pane << ": " << check->objectName().toStdString();
            }
        });
    }
    EXPECT_GE(boxes, 7);
    EXPECT_GE(checks, 10);

    // Add Feed: the address field's placeholder is an example, said as one; the folder list
    // says "None".
    auto* addFeed = onMain([&] {
        app->controller->didClickNew();
        auto found = window()->findChildren<NewFeedView*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(addFeed);
    onMain([&] {
        auto fields = addFeed->findChildren<QLineEdit*>();
        ASSERT_FALSE(fields.isEmpty());
        auto* url = QAccessible::queryAccessibleInterface(fields.first());
        EXPECT_EQ(url->text(QAccessible::Name).toStdString(), "Feed URL");
        EXPECT_EQ(url->text(QAccessible::Description).toStdString(), "Enter a web address, such as https://example.com/feed.xml.");
        EXPECT_EQ(heldText(url).toStdString(), "");
        auto* folder = QAccessible::queryAccessibleInterface(addFeed->findChild<QComboBox*>());
        EXPECT_EQ(spokenName(folder).toStdString(), "Folder");
        EXPECT_EQ(heldText(folder).toStdString(), "None");
        addFeed->reject();
    });

    // The New Smart Folder sheet: every control named by what it is, none by its value.
    auto* smart = onMain([&] {
        app->controller->didClickNewSmartFolder();
        auto found = window()->findChildren<SmartFolderSheet*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(smart);
    onMain([&] {
        for (auto* box : smart->findChildren<QComboBox*>()) {
            auto* iface = QAccessible::queryAccessibleInterface(box);
            EXPECT_FALSE(spokenName(iface).isEmpty()) << box->objectName().toStdString();
            EXPECT_NE(spokenName(iface).toStdString(), box->currentText().toStdString()) << box->objectName().toStdString() << " is named by its value";
            EXPECT_EQ(heldText(iface).toStdString(), box->currentText().toStdString()) << box->objectName().toStdString();
        }
        for (auto* field : smart->findChildren<QLineEdit*>())
            EXPECT_FALSE(spokenName(QAccessible::queryAccessibleInterface(field)).isEmpty()) << field->objectName().toStdString();
        const auto buttons = smart->findChildren<QToolButton*>();
        EXPECT_GE(buttons.size(), 2);
        for (auto* button : buttons) {
            const QString name = spokenName(QAccessible::queryAccessibleInterface(button));
            EXPECT_TRUE(name.contains("Condition")) << button->objectName().toStdString() << " says \"" << name.toStdString() << "\"";
        }
        static_cast<QDialog*>(smart)->reject();
    });
}

// A text field's characters each lie in a text run that covers them: a screen reader reads a
// line run by run, and runs of no length lost the last character ("rive" for "river").
TEST_F(AccessibilityAppTest, EveryCharacterOfATextFieldLiesInARun) {
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([&] {
        auto* field = app->controller->toolbarDelegate()->searchField();
        field->setText(QString::fromUtf8("river Tromsø"));
        auto* iface = QAccessible::queryAccessibleInterface(field);
        auto* text = iface->textInterface();
        ASSERT_TRUE(text);
        // As the screen reader reads it: from each offset to its run's end.
        QString read;
        for (int offset = 0; offset < text->characterCount();) {
            int start = -1, end = -1;
            text->attributes(offset, &start, &end);
            EXPECT_LE(start, offset);
            EXPECT_GT(end, offset) << "the run at " << offset << " does not cover it";
            end = std::max(end, offset + 1);
            read += text->text(offset, end);
            offset = end;
        }
        EXPECT_EQ(read.toStdString(), "river Tromsø");
        int start = -1, end = -1;
        EXPECT_EQ(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end).toStdString(), "river Tromsø");
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), "Search");
        EXPECT_EQ(iface->text(QAccessible::Value).toStdString(), "river Tromsø");
        EXPECT_TRUE(iface->state().editable);
        field->clear();
    });
}
