// What the application tells a screen reader as things change under the keyboard, in the
// application as the program assembles it, with real key events: a drop-down's new value, a
// group opened or closed, a field reached by Tab before its caret, the row the keys are on as
// the keyboard enters a list, the list's scroll bar only once the keys rest, and the names of
// the popovers.

#include "app/reader/Popovers.h"
#include "app/sheets/feedinfo/FeedInfoController.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/system/SettingsKeys.h"
#include "app/coordinator/ui/AppStyle.h"
#include "tests/shell/app/AccessibilityTestSupport.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

using accessibility_test::AccessibilityAppTest;
using accessibility_test::Listening;
using accessibility_test::rowNames;

namespace accessibility_changes {

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    onMain([&] {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, key, modifiers);
    });
}

// The row of the sidebar showing `title`, anywhere in the tree.
QModelIndex sidebarRow(QTreeView* outline, const QString& title) {
    auto* model = outline->model();
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            auto index = model->index(r, 0, parent);
            if (index.data().toString() == title) return index;
            if (auto inner = find(index); inner.isValid()) return inner;
        }
        return {};
    };
    return find({});
}

// What the platform's bridge is handed of scroll bars' values: the toolkit hands each event to
// the update handler installed last, and the application's passes on what it does not hold.
struct ToldValue {
    QObject* bar;
    int value;  // as the bridge reads it then
};
std::vector<ToldValue>* bridgeHeard = nullptr;
void bridge(QAccessibleEvent* event) {
    if (!bridgeHeard || event->type() != QAccessible::ValueChanged || !qobject_cast<QScrollBar*>(event->object())) return;
    auto* value = event->accessibleInterface() ? event->accessibleInterface()->valueInterface() : nullptr;
    bridgeHeard->push_back({event->object(), value ? value->currentValue().toInt() : -1});
}

} // namespace accessibility_changes

using accessibility_changes::bridge;
using accessibility_changes::bridgeHeard;
using accessibility_changes::press;
using accessibility_changes::sidebarRow;

// A closed drop-down changed with the arrow keys tells its new value, as text put in that is
// all selected (the screen reader says such text); the value is kept. Once per key.
TEST_F(AccessibilityAppTest, AClosedDropDownChangedByTheKeysTellsItsNewValue) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto* preferences = openPreferences();
    ASSERT_TRUE(preferences);
    auto* refresh = onMain([&] {
        preferences->selectPane("general");
        return preferences->window()->findChild<QComboBox*>("refreshInterval");
    });
    ASSERT_TRUE(refresh);
    Listening listening;
    onMain([&] {
        QApplication::setActiveWindow(preferences->window());
        refresh->setFocus(Qt::TabFocusReason);
        refresh->setCurrentIndex(0);
        listening.told.clear();
    });
    press(Qt::Key_Down);
    onMain([&] {
        ASSERT_EQ(refresh->currentIndex(), 1);
        std::vector<QString> put;
        for (const auto& t : listening.told)
            if (t.type == QAccessible::TextInserted && t.object == refresh) put.push_back(t.text);
        ASSERT_EQ(put.size(), 1u) << "the new value is not told once";
        EXPECT_EQ(put[0].toStdString(), refresh->currentText().toStdString());
        // As the screen reader finds it: the text put in is the list's text, all of it selected.
        auto* text = QAccessible::queryAccessibleInterface(refresh)->textInterface();
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        EXPECT_EQ(text->text(start, end).toStdString(), refresh->currentText().toStdString());
        EXPECT_EQ(Keys::macKeyRefreshFeeds().value(), refresh->currentText().toStdString()) << "the value is not kept";
        preferences->window()->close();
        Keys::macKeyRefreshFeeds().reset();
    });

    // Add Feed's folder list, the same.
    auto* addFeed = onMain([&] {
        app->controller->didClickNew();
        auto found = window()->findChildren<NewFeedView*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(addFeed);
    auto* folder = onMain([&] { return addFeed->findChild<QComboBox*>(); });
    onMain([&] {
        folder->addItem(QString::fromUtf8("Später — Lesen"));
        QApplication::setActiveWindow(addFeed);
        folder->setFocus(Qt::TabFocusReason);
        listening.told.clear();
    });
    press(Qt::Key_Down);
    onMain([&] {
        QStringList put;
        for (const auto& t : listening.told)
            if (t.type == QAccessible::TextInserted && t.object == folder) put << t.text;
        EXPECT_EQ(put.join(" / ").toStdString(), folder->currentText().toStdString());
        addFeed->reject();
    });
}

// Right and Left on a folder open and close it, and its
// row is told anew each time, as expanded or collapsed; a group opened while the keyboard is
// elsewhere tells nothing.
TEST_F(AccessibilityAppTest, OpeningOrClosingASidebarGroupIsTold) {
    constexpr std::int64_t later = 9007199254740999, smart = 9007199254741001;
    const QString folder = QString::fromUtf8("Später — 後で");
    service->withState([&](test::ServiceState& s) {
        s.folders.push_back({{"id", later}, {"title", folder.toStdString()}, {"feedIDs", {kernel}}});
        s.smartFolders.push_back({{"userID", 7}, {"id", smart}, {"title", "Nordlicht"}, {"predicate", "title CONTAINS 'Nordlicht'"}});
    });
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        auto made = Plinth::FolderMO::from({{"id", later}, {"title", folder.toStdString()}}, ctx);
        Plinth::FeedMO::from({{"id", kernel}, {"title", "Nordlicht — Überblick über die Woche"}, {"url", "https://feeds.example/n"}}, ctx)
            ->setFolder(made);
        Plinth::SmartFolderMO::from({{"id", smart}, {"title", "Nordlicht"}, {"predicate", "title CONTAINS 'Nordlicht'"}}, ctx);
    });
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([&] { QApplication::setActiveWindow(window()); });
    Listening listening;
    struct Step {
        QString row;
        Qt::Key key;
        bool expanded;
    };
    const std::vector<Step> steps{{folder, Qt::Key_Right, true}, {folder, Qt::Key_Left, false}, {folder, Qt::Key_Right, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE((step.row + " " + QKeySequence(step.key).toString()).toStdString());
        onMain([&] {
            const QModelIndex row = sidebarRow(outline(), step.row);
            ASSERT_TRUE(row.isValid());
            if (outline()->currentIndex() != row) {
                outline()->setFocus(Qt::TabFocusReason);
                outline()->setCurrentIndex(row);
            }
        });
        settle();
        onMain([&] { listening.told.clear(); });
        press(step.key);
        onMain([&] {
            const QModelIndex row = sidebarRow(outline(), step.row);
            ASSERT_EQ(outline()->isExpanded(row), step.expanded);
            EXPECT_EQ(listening.focused().join(" / ").toStdString(), outline()->currentIndex().data(Qt::AccessibleTextRole).toString().toStdString());
            EXPECT_TRUE(listening.focused().value(0).startsWith(step.row)) << listening.focused().join(" / ").toStdString();
            ASSERT_FALSE(listening.told.empty());
            EXPECT_EQ(bool(listening.told.back().state.expanded), step.expanded);
            EXPECT_TRUE(listening.told.back().state.expandable);
        });
    }
    onMain([&] {
        window()->findChild<QLineEdit*>("main.search")->setFocus();
        listening.told.clear();
        outline()->collapse(sidebarRow(outline(), folder));
        outline()->expand(sidebarRow(outline(), folder));
        EXPECT_TRUE(listening.focused().isEmpty());
    });
}

// The keyboard entering the sidebar or the list by Tab, Shift+Tab or a command is told on the
// row its keys act on, after the pane itself; a click tells its own row.
TEST_F(AccessibilityAppTest, EnteringAListTellsTheRowTheKeysAreOn) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    const QString firstRow = onMain([&] { return rowNames(list()).value(0).section(" | ", 0, 0); });
    Listening listening;
    onMain([&] {
        QApplication::setActiveWindow(window());
        outline()->setFocus(Qt::TabFocusReason);
        listening.told.clear();
    });
    press(Qt::Key_Tab);
    ASSERT_TRUE(onMain([&] { return list()->hasFocus(); }));
    // After the focus-in handling: the next turn of the event loop.
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !listening.focused().isEmpty(); }); }))
        << "nothing told on entering the list";
    EXPECT_EQ(onMain([&] { return listening.focused().join(" / "); }).toStdString(), firstRow.toStdString());

    onMain([&] { listening.told.clear(); });
    press(Qt::Key_Backtab);
    ASSERT_TRUE(onMain([&] { return outline()->hasFocus(); }));
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !listening.focused().isEmpty(); }); }))
        << "nothing told on entering the sidebar";
    EXPECT_EQ(onMain([&] { return listening.focused().join(" / "); }).toStdString(),
              onMain([&] { return outline()->currentIndex().data(Qt::AccessibleTextRole).toString(); }).toStdString());
    EXPECT_TRUE(onMain([&] { return listening.focused().value(0).startsWith("Aurora Digest"); }));
}

// With the shown article the list's first row, marked but not selected (Ctrl+2 shows Today
// with it), the first Down selects it and tells it.
TEST_F(AccessibilityAppTest, TheFirstDownOnTheMarkedRowTellsIt) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    const QString firstRow = onMain([&] { return rowNames(list()).value(0).section(" | ", 0, 0); });
    onMain([&] {
        QApplication::setActiveWindow(window());
        auto index = list()->model()->index(0, 0);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(index).center());
        list()->setFocus(Qt::MouseFocusReason);
    });
    settle();
    press(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] {
            return outline()->currentIndex().data().toString() == "Today" && list()->model()->rowCount() == 1 &&
                   list()->currentIndex().row() == 0 && !list()->selectionModel()->hasSelection();
        });
    })) << "Today does not show the article marked: " << listState();
    ASSERT_TRUE(onMain([&] { return list()->hasFocus(); }));
    Listening listening;
    press(Qt::Key_Down);
    settle();
    onMain([&] {
        EXPECT_TRUE(list()->selectionModel()->isRowSelected(0, {}));
        EXPECT_FALSE(listening.focused().isEmpty()) << "the row was selected silently";
    });
}

// The keys stopping on an unread row: the reader shows its article and marks it read, and the
// row is told again, once, as read.
TEST_F(AccessibilityAppTest, TheRowTheKeysStopOnIsToldReadOnceItsArticleIsShown) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showAurora());
    ASSERT_NO_FATAL_FAILURE(keysOnListRow(1));
    const QString unread = onMain([&] { return rowNames(list()).value(0).section(" | ", 0, 0); });
    ASSERT_TRUE(unread.endsWith(", unread")) << unread.toStdString();
    const QString read = unread.chopped(QString(", unread").size()) + ", read";
    Listening listening;
    press(Qt::Key_Up);
    const bool told = test::waitUntil([&] {
        advance(0.1);
        return onMain([&] { return listening.focused().contains(read); });
    });
    EXPECT_TRUE(told) << "never told \"" << read.toStdString() << "\"; told as focused: "
                      << onMain([&] { return listening.focused().join(" / "); }).toStdString();
    settle();
    EXPECT_EQ(onMain([&] { return listening.focused().join(" / "); }).toStdString(), read.toStdString());
    onMain([&] {
        EXPECT_EQ(list()->currentIndex().row(), 0);
        EXPECT_TRUE(list()->hasFocus());
    });
}

// Arrowing down a long list scrolls it at nearly every key; the list's scroll bar, which has no
// keyboard, tells its value once the keys rest, at the value it rests on, not at every step (the
// screen reader says nothing of it, and each step cost a round of messages per listener).
TEST_F(AccessibilityAppTest, TheListsScrollBarTellsItsValueOnceTheKeysRest) {
    std::vector<json> articles;
    const double now = testNow().secondsSince1970;
    for (int i = 0; i < 40; ++i)
        articles.push_back({{"id", std::int64_t{9007199254780001} + i}, {"feedID", kernel},
                            {"title", "Nordlicht Nr. " + std::to_string(i) + " — Überblick über die Woche, ganz ausführlich"},
                            {"read", false}, {"created", now - 60.0 * (i + 1)}});
    service->withState([&](test::ServiceState& s) {
        for (const auto& a : articles) {
            s.articles.push_back(a);
            s.touchArticle(a["id"].get<std::int64_t>());
        }
    });
    inBackground([&](Plinth::ManagedObjectContext& ctx) {
        for (const auto& a : articles) Plinth::Article::from(a, ctx);
    });
    std::vector<accessibility_changes::ToldValue> heard;
    // Stands for the platform's bridge, installed before the application's handler.
    struct StandIn {
        explicit StandIn(std::vector<accessibility_changes::ToldValue>& heard) {
            onMain([&] {
                bridgeHeard = &heard;
                QAccessible::installUpdateHandler(bridge);
            });
        }
        ~StandIn() {
            onMain([] {
                QAccessible::installUpdateHandler(nullptr);
                bridgeHeard = nullptr;
            });
        }
    } standIn(heard);
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([&] {
        const QModelIndex feed = sidebarRow(outline(), "Nordlicht — Überblick über die Woche");
        ASSERT_TRUE(feed.isValid());
        outline()->scrollTo(feed);
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(feed).center());
    });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return list() && list()->isVisible() && list()->model()->rowCount() == 40; });
    })) << "the feed's 40 articles are not listed";
    QScrollBar* bar = onMain([&] { return list()->verticalScrollBar(); });
    // The toolkit tells the handler each step of the value while a bridge is active, which the
    // offscreen platform never is: told here as it would be.
    QMetaObject::Connection steps = onMain([&] {
        return QObject::connect(bar, &QAbstractSlider::valueChanged, bar, [bar](int value) {
            QAccessibleValueChangeEvent step(bar, value);
            const auto handler = QAccessible::installUpdateHandler(nullptr);
            QAccessible::installUpdateHandler(handler);
            if (handler) handler(&step);
        });
    });
    onMain([&] {
        QApplication::setActiveWindow(window());
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(list()->model()->index(0, 0));
    });
    settle();
    // The keys faster than the value rests: all of them in one turn of the event loop.
    const auto [stepsTold, scrolled] = onMain([&] {
        heard.clear();
        const int before = bar->value();
        for (int i = 0; i < 30; ++i) QTest::keyClick(list(), Qt::Key_Down);
        return std::pair{static_cast<int>(heard.size()), bar->value() - before};
    });
    EXPECT_GT(scrolled, 0) << "the list did not scroll";
    EXPECT_EQ(stepsTold, 0) << "the scroll bar's value was told at " << stepsTold << " steps while the keys moved";
    EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return !heard.empty(); }); }))
        << "the value the keys rest on is never told";
    settle();
    onMain([&] {
        EXPECT_EQ(list()->currentIndex().row(), 30);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].bar, bar);
        EXPECT_EQ(heard[0].value, bar->value());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(bar)->valueInterface()->currentValue().toInt(), bar->value());
        QObject::disconnect(steps);
    });
}

// A text field reached by Tab selects its text only after the toolkit has told the focus (which
// it does as the key moves the focus): told the selection first, the screen reader took the
// field silently or said its text twice. Add Feed's address, back from Name, and Preferences'
// Account ID; the text is selected on the next turn, as before.
TEST_F(AccessibilityAppTest, AFieldReachedByTabSelectsItsTextAfterItsFocusIsTold) {
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([] { setAccessibilityListener([](QAccessibleEvent&) {}); });  // something hears
    auto* addFeed = onMain([&] {
        app->controller->didClickNew();
        auto found = window()->findChildren<NewFeedView*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(addFeed);
    auto fields = onMain([&] { return addFeed->findChildren<QLineEdit*>(); });
    ASSERT_GE(fields.size(), 2);
    onMain([&] {
        QApplication::setActiveWindow(addFeed);
        fields[0]->setFocus(Qt::OtherFocusReason);
        fields[0]->setText(QString::fromUtf8("https://feeds.example/nordlicht-über-tromsø"));
        QTest::keyClick(fields[0], Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), fields[1]);
        QTest::keyClick(fields[1], Qt::Key_Backtab);
        ASSERT_EQ(QApplication::focusWidget(), fields[0]);
        EXPECT_FALSE(fields[0]->hasSelectedText()) << "the text was selected before the focus was told";
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return fields[0]->hasSelectedText(); }); }))
        << "Shift+Tab no longer selects the address";
    EXPECT_EQ(onMain([&] { return fields[0]->selectedText(); }).toStdString(), "https://feeds.example/nordlicht-über-tromsø");
    onMain([&] { addFeed->reject(); });

    auto* preferences = openPreferences();
    auto* accountID = onMain([&] {
        preferences->selectPane("general");
        auto* field = preferences->window()->findChild<QLineEdit*>("accountID");
        field->setText(QString::fromUtf8("9007199254740993-ünïcode-ID"));
        return field;
    });
    onMain([&] {
        QApplication::setActiveWindow(preferences->window());
        // The control before it in the Tab order.
        QWidget* before = accountID->previousInFocusChain();
        while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible()) before = before->previousInFocusChain();
        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), accountID);
        EXPECT_FALSE(accountID->hasSelectedText()) << "the text was selected before the focus was told";
    });
    EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return accountID->hasSelectedText(); }); }))
        << "Tab no longer selects the Account ID";
    onMain([&] {
        preferences->window()->close();
        setAccessibilityListener(nullptr);
    });
}

// Feed Info and a footnote's popover are windows named for what they show.
TEST_F(AccessibilityAppTest, PopoversAreNamedForWhatTheyShow) {
    ASSERT_NO_FATAL_FAILURE(launch());
    onMain([&] {
        auto feed = app->coordinator->feed(aurora);
        ASSERT_TRUE(feed);
        auto* info = new FeedInfoController(Plinth::TUFeed::with(*feed), app->coordinator, window());
        auto* iface = QAccessible::queryAccessibleInterface(info);
        EXPECT_EQ(iface->role(), QAccessible::Window);
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), "Aurora Digest — Feed Info");
        info->close();
        delete info;

        Popover popover;
        popover.setContent(new FootnoteVC);
        auto* note = QAccessible::queryAccessibleInterface(popover.window());
        EXPECT_EQ(note->role(), QAccessible::Window);
        EXPECT_EQ(note->text(QAccessible::Name).toStdString(), "Footnote");
    });
}

// Add Feed's buttons are reached by Tab as they are drawn, Cancel then Add.
TEST_F(AccessibilityAppTest, AddFeedsTabOrderFollowsItsButtons) {
    ASSERT_NO_FATAL_FAILURE(launch());
    auto* addFeed = onMain([&] {
        app->controller->didClickNew();
        auto found = window()->findChildren<NewFeedView*>();
        return found.isEmpty() ? nullptr : found.first();
    });
    ASSERT_TRUE(addFeed);
    onMain([&] {
        QApplication::setActiveWindow(addFeed);
        addFeed->findChildren<QLineEdit*>().first()->setText("https://feeds.example/aurora");  // Add takes it
        addFeed->findChild<QComboBox*>()->setFocus(Qt::OtherFocusReason);
        QStringList reached;
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            reached << (button ? button->text() : QString("?"));
        }
        EXPECT_EQ(reached.join(" → ").toStdString(), "Cancel → Add");
        addFeed->reject();
    });
}

// The selection's text reads on its fill at 4.5:1 or more, a row's fainter text too, in the
// style's light palette and in the dark one (the toolkit's own blue gave 3.69:1).
TEST_F(AccessibilityAppTest, TheSelectionsTextReadsOnItsFill) {
    onMain([] {
        installAppStyle("Fusion");
        QPalette light = QApplication::style()->standardPalette();
        QApplication::style()->polish(light);
        QPalette dark = light;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(42, 110, 210));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::style()->polish(dark);
        for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}})
            for (auto group : {QPalette::Active, QPalette::Inactive}) {
                SCOPED_TRACE(std::string(name) + (group == QPalette::Active ? ", active" : ", inactive"));
                const QColor fill = palette.color(group, QPalette::Highlight), text = palette.color(group, QPalette::HighlightedText);
                EXPECT_GE(contrastRatio(fill, text), 4.5) << fill.name().toStdString() << " under " << text.name().toStdString();
                const QColor faint = secondaryTextColor(text, fill);
                const double a = faint.alphaF();
                const QColor drawn = QColor::fromRgbF(text.redF() * a + fill.redF() * (1 - a), text.greenF() * a + fill.greenF() * (1 - a),
                                                      text.blueF() * a + fill.blueF() * (1 - a));
                EXPECT_GE(contrastRatio(fill, drawn), 4.5);
            }
        EXPECT_NEAR(contrastRatio(QColor(0x30, 0x8c, 0xc6), Qt::white), 3.69, 0.01);
    });
}
