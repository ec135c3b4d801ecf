/*
 * Exercises the settings window as a user would: opening it, moving between its panes, changing
 * controls and answering its questions, then reading what was stored, shown or sent. The fixture's
 * factory builds a new window from a PreferencesEnvironment each time open() runs, so anything a
 * pane reads while being built has to be set before that call. Widgets are touched inside onMain,
 * while service answers and window placement are waited for from the test. The account tests
 * follow a click through its alert to the service and on to the coordinator, which drops the user
 * and presents onboarding when the account goes.
 */
#include "tests/account/AccountWindowsTestSupport.h"

#include "app/account/ArticlePreferenceViewController.h"
#include "app/account/GeneralPreferenceViewController.h"
#include "app/account/MiscPreferenceViewController.h"
#include "app/account/PreferencesController.h"
#include "app/account/SignInSettings.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/AppServices.h"
#include "platform/system/DockTile.h"
#include "platform/system/SettingsKeys.h"
#include "tests/account/TestKeys.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolBar>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace account_test {
namespace {

using mornex::account::PreferencesWindowController;

// Starts the coordinator signed out; tests that need an account call signInToMain(). The updater,
// the reset sheet and the quit counter live here, so tests can change or read them around an open
// window.
class PreferencesTest : public AccountWindowsTest {
protected:
    void SetUp() override {
        AccountWindowsTest::SetUp();
        // Held weakly because the factory is stored inside the coordinator; a shared pointer would
        // keep the coordinator alive through itself.
        std::weak_ptr<MacCoordinator> weak = coordinator;
        onMain([&] {
            coordinator->makePreferencesWindowController = [weak, this]() -> std::shared_ptr<mornex::PreferencesWindowController> {
                // resetSheet is read when a window is built: one assigned after open() reaches
                // only the next window.
                mornex::account::PreferencesEnvironment environment{weak.lock(), &updater, resetSheet, {}};
                return mornex::account::PreferencesController(std::move(environment)).preferencesWindowController();
            };
            // Counts the notice instead of showing it, so a test can tell that it came exactly
            // once or not at all.
            coordinator->accountDeletedAlert = [this] { ++quitNotices; };
        });
        split = startCoordinator();
    }
    void TearDown() override {
        onMain([&] {
            // Windows are found by object name, because a test may have opened several and kept a
            // reference to none. They close while the updater they point to still exists.
            for (auto* w : QApplication::topLevelWidgets())
                if (w->objectName() == "preferences") w->close();
            split.reset();
        });
        // Lets work queued by the closing windows run before the base fixture takes the
        // coordinator down.
        test::drainMainQueue();
        AccountWindowsTest::TearDown();
    }

    // The window the settings command opens now.
    std::shared_ptr<PreferencesWindowController> open() {
        return onMain([&] {
            coordinator->showPreferences();
            // The coordinator keeps only a weak reference, so the returned pointer is what a test
            // holds the window by. It is null if the factory's window is of another type or
            // already gone.
            return std::dynamic_pointer_cast<PreferencesWindowController>(coordinator->preferencesWindowController.lock());
        });
    }
    // A control of a pane, by its name (main thread).
    template <class T>
    static T* control(PreferencesWindowController& wc, const std::string& pane, const char* name) {
        // Selecting the pane comes first, so a call also changes which pane is shown. The result
        // is null when no child has both this type and this object name.
        wc.selectPane(pane);
        return wc.pane(pane)->view()->findChild<T*>(name);
    }
    // Signed in, with the main window up as after a sign-in.
    void signInToMain() {
        // Signing in alone does not bring up the main scene, so it is asked for separately.
        signIn();
        onMain([&] { coordinator->showMainScene(); });
    }
    // The raw text in the settings store, or nothing when the key was never written. This checks
    // the stored form itself, not the value a typed key would read back.
    static std::optional<std::string> stored(const std::string& key) { return SettingsStore::shared().storedText(key); }

    UpdaterController updater{false, false};
    std::function<void(QWidget*)> resetSheet;
    int quitNotices = 0;
    std::shared_ptr<ViewController> split;
};

TEST_F(PreferencesTest, OpensCentredOnTheMainWindowFitsEachPaneAndClosesOnEscape) {
    // A QPointer turns null when its widget is deleted, so the copies in the factory cannot dangle
    // after the delete at the end.
    QPointer<QWidget> main = onMain([] {
        auto* w = new QWidget;
        // Fixed numbers put the middle near (700, 500), a known place for the settings window to
        // be centred on.
        w->setGeometry(200, 150, 1000, 700);
        w->show();
        return QPointer<QWidget>(w);
    });
    std::weak_ptr<MacCoordinator> weak = coordinator;
    onMain([&] {
        // Replaces the fixture's factory with one that also names a main window, which is what the
        // centring goes by.
        coordinator->makePreferencesWindowController = [weak, this, main]() -> std::shared_ptr<mornex::PreferencesWindowController> {
            mornex::account::PreferencesEnvironment environment{weak.lock(), &updater, resetSheet, {}};
            environment.mainWindow = main;
            return mornex::account::PreferencesController(std::move(environment)).preferencesWindowController();
        };
    });
    auto wc = open();
    ASSERT_TRUE(wc);
    onMain([&] {
        auto* window = wc->window();
        const QPoint offset = window->frameGeometry().center() - main->frameGeometry().center();
        // manhattanLength is |dx| + |dy|: an offset of (4, -5) counts as 9 and passes. The slack
        // covers rounding and window frames.
        EXPECT_LE(offset.manhattanLength(), 10) << offset.x() << "," << offset.y();
        // Each pane gets the height it asks for, not the tallest pane's.
        std::map<std::string, int> heights;
        // Switching keeps the window's top edge in place (the offscreen platform does not move a
        // shown window, so its middle is not checked here).
        const int top = window->geometry().top();
        // general comes twice, so going back from another pane is covered too; its entry in
        // heights is the one from the last visit.
        for (const char* pane : {"general", "filters", "misc", "general"}) {
            wc->selectPane(pane);
            QCoreApplication::processEvents();  // the window system places the window
            heights[pane] = window->height();
            // The height must equal the current size hint. If the window kept the tallest pane's
            // height, the shorter panes would fail here.
            EXPECT_EQ(window->height(), window->sizeHint().height()) << pane;
            EXPECT_EQ(window->geometry().top(), top) << pane;
        }
        EXPECT_NE(heights["general"], heights["filters"]);
        // Escape closes the window from wherever the keyboard is in it.
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Delivered straight to the widget and handled before the call returns, so the window need
        // not be the active one and the next line can check at once.
        QApplication::sendEvent(target, &escape);
        EXPECT_FALSE(window->isVisible());
        delete main.data();
    });
}

// Going round the panes, again and again, leaves the window's middle where it was, as the
// window system places it: no pixel is lost to rounding at any switch (also run under a window
// manager: see CMakeLists.txt).
TEST_F(PreferencesTest, SwitchingPanesKeepsTheWindowsMiddle) {
    auto wc = open();
    ASSERT_TRUE(wc);
    // QRect::center works in whole pixels: from x = 0, a width of 100 gives 49 and a width of 101
    // gives 50. That is why the checks below allow a difference of 1.
    const auto middle = [&] { return onMain([&] { return wc->window()->frameGeometry().center(); }); };
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return wc->window()->isVisible(); }); }));
    // A window manager frames and places the window in its own time: once it has, the window
    // goes to the screen's middle, away from the edges it would be kept inside.
    if (onMain([] { return QGuiApplication::platformName() == "xcb"; }))
        test::waitUntil([&] { return onMain([&] { return wc->window()->frameGeometry() != wc->window()->geometry(); }); },
                        std::chrono::seconds(10));
    const QPoint target = onMain([&] {
        QRect frame = wc->window()->frameGeometry();
        frame.moveCenter(wc->window()->screen()->availableGeometry().center());
        // move() places the corner of the frame, not of the contents, so the corner passed is that
        // of the frame's rectangle.
        wc->window()->move(frame.topLeft());
        return frame.center();
    });
    // Not asserted: the window system may settle elsewhere, and what counts below is the place
    // really reached, read into start.
    test::waitUntil([&] { return (middle() - target).manhattanLength() <= 1; });
    const QPoint start = middle();
    std::set<int> widths;
    std::vector<std::string> order;
    for (int round = 0; round < 3; ++round)
        for (const char* pane : {"images", "article", "filters", "misc", "general"}) order.push_back(pane);
    // Three rounds of five panes and these eight make 23 switches. Each is compared with the very
    // first position, so a pixel lost at every switch would add up to 23 instead of hiding within
    // the tolerance. The returns to general pair it with panes of other widths in both directions.
    order.insert(order.end(), {"filters", "general", "misc", "general", "article", "general", "images", "general"});
    for (const auto& pane : order) {
        onMain([&] { wc->selectPane(pane); });
        // The width the shown pane asks for, never less than its minimum; the wait below uses it
        // to recognise that the resize has arrived.
        const int width = onMain([&] { return wc->window()->sizeHint().expandedTo(wc->window()->minimumSizeHint()).width(); });
        widths.insert(width);
        // The window system answers in its own time, and a window manager may pass through
        // other sizes on the way: the window is read once it has the pane's width.
        QRect frame;
        // The predicate stores what it read in frame, so the check after the wait sees the same
        // reading. An empty QRect means that the window does not have the expected width yet and
        // keeps the wait going.
        test::waitUntil(
            [&] {
                frame = onMain([&] { return wc->window()->geometry().width() == width ? wc->window()->frameGeometry() : QRect(); });
                return frame.isValid() && std::abs(frame.center().x() - start.x()) <= 1;
            });
        EXPECT_LE(std::abs(frame.center().x() - start.x()), 1) << pane << " at " << frame.center().x() << ", began at " << start.x();
    }
    // If every pane had the same width, the window would not resize and a steady middle would
    // prove nothing.
    EXPECT_GT(widths.size(), 1u) << "the panes differ in width, or nothing was shown";
}

TEST_F(PreferencesTest, WindowHasFivePanesAndEachCommandBuildsAFreshOne) {
    auto first = open();
    ASSERT_TRUE(first);
    onMain([&] {
        std::vector<std::string> ids, titles;
        // The order of the panes is part of the check: the toolbar's actions and the keys that
        // step through the panes follow it.
        for (const auto& pane : first->panes()) {
            ids.push_back(pane->paneIdentifier());
            titles.push_back(pane->paneTitle());
            EXPECT_FALSE(pane->toolbarItemIcon().isNull());
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"general", "images", "article", "filters", "misc"}));
        EXPECT_EQ(titles, (std::vector<std::string>{"General", "Images", "Reader", "Filters", "Misc"}));
        EXPECT_EQ(first->selectedPane(), "general");
        EXPECT_TRUE(first->window()->isVisible());
        EXPECT_EQ(first->toolbar()->actions().size(), 5);
        // Index 2 is the third action, which matches article as the third identifier above.
        first->toolbar()->actions()[2]->trigger();
        EXPECT_EQ(first->selectedPane(), "article");
    });
    auto second = open();
    // first is still held, so its address cannot have been reused, and unequal pointers do mean
    // two windows.
    EXPECT_NE(first, second);
    EXPECT_EQ(onMain([&] { return coordinator->preferencesWindowController.lock(); }), second);
}

// The window is driven as a tabbed window: the focus starts on the shown pane's tab, the
// window's keys reach every pane from any control, and no key changes a setting the focus
// was not put on.
TEST_F(PreferencesTest, TheKeysOfATabbedWindowReachEveryPaneAndChangeNoSettingUnaimed) {
    // An explicit value, so that a list key reaching the refresh box by mistake would change it
    // and be noticed below.
    Keys::macKeyRefreshFeeds().setValue("Every 30 minutes");
    auto wc = open();
    onMain([&] {
        QApplication::setActiveWindow(wc->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(wc->window()));
    });
    // A key as the window system gives it: to the control with the focus.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The focused widget is looked up anew for every key, because the key before may have
        // moved the focus. The ASSERT leaves only this inner lambda; the test itself goes on.
        onMain([&] {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused && focused->window() == wc->window()) << "the focus left the window";
            QTest::keyClick(focused, key, modifiers);
        });
    };
    auto focusedName = [&] { return onMain([] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""; }); };
    EXPECT_TRUE(onMain([&] { return QApplication::focusWidget() == wc->paneButton("general"); })) << focusedName();
    // Keys that move within a list or a box, pressed before any control was aimed at.
    for (auto key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_PageUp,
                     Qt::Key_PageDown, Qt::Key_Up, Qt::Key_End, Qt::Key_Home})
        press(key);
    EXPECT_EQ(stored("macKeyRefreshFeeds"), "Every 30 minutes");
    EXPECT_TRUE(onMain([&] { return QApplication::focusWidget() == wc->paneButton("general"); })) << focusedName();
    // One walk, not separate cases: every step starts from the pane the step before it ended on,
    // the first from general. Inserting or reordering a step shifts what the later ones must
    // expect.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* pane;
    } steps[] = {
        {Qt::Key_PageDown, Qt::ControlModifier, "images"},
        {Qt::Key_Tab, Qt::ControlModifier, "article"},
        {Qt::Key_Tab, Qt::ControlModifier, "filters"},
        {Qt::Key_PageDown, Qt::ControlModifier, "misc"},
        {Qt::Key_Tab, Qt::ControlModifier, "general"},  // round the end
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "misc"},
        {Qt::Key_PageUp, Qt::ControlModifier, "filters"},
        {Qt::Key_Left, Qt::NoModifier, "article"},  // on the tab, as on a tab bar
        {Qt::Key_Right, Qt::NoModifier, "filters"},
    };
    for (const auto& step : steps) {
        press(step.key, step.modifiers);
        onMain([&] {
            EXPECT_EQ(wc->selectedPane(), step.pane);
            EXPECT_TRUE(wc->pane(step.pane)->view()->isVisible()) << step.pane;
            // After a switch the focus has to be on the new pane's tab; the plain arrow keys in
            // the last two steps depend on that.
            EXPECT_EQ(QApplication::focusWidget(), wc->paneButton(step.pane)) << step.pane;
        });
    }
    // With the focus on a control the window's keys still switch panes, and the control keeps its value.
    press(Qt::Key_PageUp, Qt::ControlModifier);
    press(Qt::Key_PageUp, Qt::ControlModifier);
    press(Qt::Key_PageUp, Qt::ControlModifier);
    // The walk ended on filters, so three pages up lead over article and images to general.
    ASSERT_EQ(onMain([&] { return wc->selectedPane(); }), "general");
    // Tab is pressed until the box has the focus, with 12 as the limit, so a box that cannot be
    // reached fails the next check instead of looping for ever.
    for (int i = 0; i < 12 && focusedName() != "refreshInterval"; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "refreshInterval") << "Tab reaches the pane's controls";
    press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(onMain([&] { return wc->selectedPane(); }), "images");
    EXPECT_EQ(stored("macKeyRefreshFeeds"), "Every 30 minutes");
    EXPECT_EQ(onMain([&] { return QApplication::focusWidget() == wc->paneButton("images"); }), true) << focusedName();
    // Puts the setting back to its default, so that the next test does not start from this value.
    Keys::macKeyRefreshFeeds().reset();
}

// Choosing in a box stores what the setting keeps.
TEST_F(PreferencesTest, ChoicesStoreTheirSettings) {
    // choice is the text shown in the box, stored the raw text expected under key afterwards. The
    // two differ where a setting keeps a number or a code: Low Res is stored as 0.
    struct Case {
        const char* pane;
        const char* control;
        const char* choice;
        const char* key;
        const char* stored;
    };
    // Order matters where a control appears twice. High Res follows Low Res and System follows
    // DejaVu Sans, so the second choice is a real change and its check cannot pass on an old
    // value.
    const Case cases[] = {
        {"general", "refreshInterval", "Every Hour", "macKeyRefreshFeeds", "Every Hour"},
        {"images", "bandwidthOption", "Low Res", "imageBandwidth", "0"},
        {"images", "bandwidthOption", "High Res", "imageBandwidth", "2"},
        {"images", "loadingOption", "Never Load Images", "imageLoading", "0"},
        {"images", "loadingOption", "Wireless Only", "imageLoading", "1"},
        // Installed families are offered by name and stored by name.
        {"article", "paragraphFont", "DejaVu Serif", "articleFont", "DejaVu Serif"},
        {"article", "headingFont", "DejaVu Sans", "paragraphTitleFont", "DejaVu Sans"},
        {"article", "headingFont", "System", "paragraphTitleFont", "system"},
        {"article", "lineSpacing", "1.8", "lineSpacing", "1.8"},
        {"article", "fontSize", "14", "fontSize", "14"},
    };
    auto wc = open();
    for (const auto& c : cases) {
        onMain([&] {
            auto* box = control<QComboBox>(*wc, c.pane, c.control);
            ASSERT_TRUE(box) << c.control;
            const int index = box->findText(c.choice);
            ASSERT_GE(index, 0) << c.choice;
            box->setCurrentIndex(index);
            // setCurrentIndex does not send activated, which Qt keeps for choices made by the
            // user, so the signal is sent by hand.
            emit box->activated(index);
            EXPECT_EQ(box->currentText().toStdString(), c.choice) << c.control;
        });
        EXPECT_EQ(stored(c.key), c.stored) << c.control << " " << c.choice;
    }
    // Written by the font size case: choosing 14 also has to turn the system size off, or the
    // number would have no effect.
    EXPECT_EQ(stored("useSystemFontSize"), "false");
}

// Each switch flips its setting from the default.
TEST_F(PreferencesTest, SwitchesStoreTheirSettings) {
    // No expected value is listed: it is derived from the state of the box before the click.
    struct Case {
        const char* pane;
        const char* control;
        const char* key;
    };
    const Case cases[] = {
        {"general", "openBrowserInBackground", "macKeyOpensBrowserInBackground"},
        {"general", "badgeAppIconPreference", "badgeAppIconPreference"},
        {"images", "coverImages", "showArticleCoverImages"},
        {"images", "imageProxy", "useImageProxy"},
        {"images", "autoloadGIF", "autoloadGIF"},
        {"misc", "showUnreadCounts", "showUnreadCounts"},
        {"misc", "hideBookmarks", "hideBookmarks"},
        {"misc", "showMarkReadPrompt", "showMarkReadPrompt"},
        {"misc", "showFeedDeletePrompt", "showFeedDeletePrompt"},
        {"misc", "relaxMode", "relaxMode"},
        {"misc", "inlineFootnotes", "inlineFootnotes"},
        {"misc", "wantsBetaReleases", "wantsBetaReleases"},
    };
    auto wc = open();
    for (const auto& c : cases) {
        const auto before = onMain([&] {
            auto* box = control<QCheckBox>(*wc, c.pane, c.control);
            EXPECT_TRUE(box) << c.control;
            const bool was = box ? box->isChecked() : false;
            // A box that was not found is skipped here; the check above has already failed, and
            // the loop goes on to the other switches.
            if (box) box->click();
            return was;
        });
        // The expected text is the opposite of the earlier state: a box that was checked must have
        // stored false.
        EXPECT_EQ(stored(c.key), before ? "false" : "true") << c.control;
    }
}

// What the panes read from stored settings, as their properties (and boxes) show it.
TEST_F(PreferencesTest, StoredSettingsReadAsTheirTitles) {
    // Outside the values the box stores, 0 for Low Res and 2 for High Res; it still has to read as
    // High Res and not as an empty box.
    Keys::imageBandwidth().setValue(5);
    Keys::imageLoading().setValue(1);
    Keys::articleFont().setValue("New York Large");
    Keys::paragraphTitleFont().setValue("not a font");
    Keys::lineSpacing().setValue(1.4);
    // The system size is off and the number is 0, which is no usable size, so the pane has to show
    // System all the same.
    Keys::useSystemFontSize().setValue(false);
    Keys::fontSize().setValue(0);
    auto wc = open();
    onMain([&] {
        EXPECT_EQ(control<QComboBox>(*wc, "images", "bandwidthOption")->currentText(), "High Res");
        EXPECT_EQ(control<QComboBox>(*wc, "images", "loadingOption")->currentText(), "Wireless Only");
        auto* reader = wc->pane<mornex::account::ArticlePreferenceViewController>();
        // The stored family carries a size variant that the title leaves out, so New York Large is
        // shown as New York.
        EXPECT_EQ(reader->paragraphFont(), "New York");
        EXPECT_EQ(reader->headingFont(), "");
        EXPECT_EQ(reader->lineSpacing(), "1.4");
        EXPECT_EQ(reader->fontSize(), "System");
        EXPECT_EQ(control<QComboBox>(*wc, "article", "fontSize")->currentText(), "System");
        Keys::lineSpacing().setValue(2);
        Keys::fontSize().setValue(17);
        // The window is already open, so the pane's properties must read the settings on each
        // call. A whole number gets its decimal too: 2 reads as 2.0.
        EXPECT_EQ(reader->lineSpacing(), "2.0");
        EXPECT_EQ(reader->fontSize(), "17");
        // The library's own title writes back the same font.
        reader->setParagraphFont(reader->paragraphFont());
        EXPECT_EQ(Keys::articleFont().value(), "New York Large");
        reader->setHeadingFont("Comic Sans");
        EXPECT_EQ(Keys::paragraphTitleFont().value(), "");
    });
}

TEST_F(PreferencesTest, ReaderSizeAndSpacingTexts) {
    auto wc = open();
    onMain([&] {
        auto* reader = wc->pane<mornex::account::ArticlePreferenceViewController>();
        // Choosing a number does two things: it stores 15 and switches the system size off.
        reader->setFontSize("15");
        EXPECT_FALSE(Keys::useSystemFontSize().value());
        EXPECT_EQ(Keys::fontSize().value(), 15);
        // "System" (or any text that is no number) goes back to the system size, keeping the number.
        for (const char* text : {"System", "big"}) {
            // Turned off again for each text; otherwise the second one would pass on the true left
            // by the first.
            Keys::useSystemFontSize().setValue(false);
            reader->setFontSize(text);
            EXPECT_TRUE(Keys::useSystemFontSize().value()) << text;
            EXPECT_EQ(Keys::fontSize().value(), 15) << text;
        }
        reader->setLineSpacing("1.6");
        EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.6);
        for (const char* text : {"wide", "", "1.6x"}) {
            reader->setLineSpacing(text);
            // The spacing stays at the last accepted number, 1.6, after text that does not parse.
            EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.6) << text;
        }
        // Typed into the box: a number is kept, other text shows the stored value again.
        auto* box = control<QComboBox>(*wc, "article", "lineSpacing");
        box->lineEdit()->setText("1.25");
        // Setting the text from code does not send editingFinished, so it is sent by hand, as when
        // the user leaves the field.
        emit box->lineEdit()->editingFinished();
        EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.25);
        box->lineEdit()->setText("loose");
        emit box->lineEdit()->editingFinished();
        EXPECT_EQ(box->currentText(), "1.25");
    });
}

TEST_F(PreferencesTest, TurningUpdateChecksOffTurnsDownloadsOff) {
    // Set before open(), because the boxes are expected to show the updater's state from the
    // start.
    updater.automaticallyChecksForUpdates = true;
    updater.automaticallyDownloadsUpdates = true;
    auto wc = open();
    onMain([&] {
        auto* checks = control<QCheckBox>(*wc, "misc", "automaticallyCheckUpdates");
        auto* downloads = control<QCheckBox>(*wc, "misc", "automaticallyDownloadsUpdates");
        EXPECT_TRUE(checks->isChecked());
        EXPECT_TRUE(downloads->isChecked());
        // Nothing updates here: the switches are not shown, though they still work.
        EXPECT_FALSE(checks->isVisibleTo(wc->window()));
        EXPECT_FALSE(downloads->isVisibleTo(wc->window()));
        EXPECT_TRUE(control<QCheckBox>(*wc, "misc", "showUnreadCounts")->isVisibleTo(wc->window()));
        // One click has to reach five places: both updater flags, the downloads box and both
        // stored settings.
        checks->click();
        EXPECT_FALSE(updater.automaticallyChecksForUpdates);
        EXPECT_FALSE(updater.automaticallyDownloadsUpdates);
        EXPECT_FALSE(downloads->isChecked());
        EXPECT_FALSE(Keys::autoCheckUpdates().value());
        EXPECT_FALSE(Keys::autoDownloadUpdates().value());
        // Downloads are picked while checks are still off, then checks are turned on. Both must be
        // on at the end, so turning checks on may not discard the choice made for downloads.
        downloads->click();
        checks->click();
        EXPECT_TRUE(updater.automaticallyChecksForUpdates);
        EXPECT_TRUE(updater.automaticallyDownloadsUpdates);
        EXPECT_TRUE(Keys::autoDownloadUpdates().value());
    });
}

TEST_F(PreferencesTest, BadgeSwitchUpdatesTheBadgeAtOnce) {
    auto wc = open();
    onMain([&] {
        // Set here, after the launch's own first count of the (empty) store has landed.
        coordinator->setTotalUnread(5);
        auto* badge = control<QCheckBox>(*wc, "general", "badgeAppIconPreference");
        // setChecked sends toggled but not clicked, so the badge has to follow the state of the
        // box and not the click.
        badge->setChecked(true);
        EXPECT_EQ(DockTile::shared().badgeLabel(), std::optional<std::string>("5"));
        badge->setChecked(false);
        // With the switch off there is no label at all, which is different from a label of 0 or an
        // empty one.
        EXPECT_EQ(DockTile::shared().badgeLabel(), std::nullopt);
    });
}

TEST_F(PreferencesTest, PushButtonComesBackOnlyWhenRegistrationFails) {
    // The first answer is a refusal with an error; the success is set further down, once the
    // button has come back.
    notifications->setAuthorizationAnswer(false, std::make_exception_ptr(makeError("Not allowed", 1)));
    auto wc = open();
    auto* button = onMain([&] { return control<QPushButton>(*wc, "general", "push"); });
    onMain([&] {
        EXPECT_EQ(button->text(), "Enable Push Notifications");
        button->click();
        // Checked in the same block as the click, before the answer can be handled: the button is
        // disabled while the request is running.
        EXPECT_FALSE(button->isEnabled());
    });
    advance(0);
    EXPECT_TRUE(onMain([&] { return button->isEnabled(); }));
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"Not allowed"});

    notifications->setAuthorizationAnswer(true);
    onMain([&] { button->click(); });
    advance(0);
    // Runs whatever the answer queued, so that a button enabled again by mistake would be seen by
    // the next check.
    test::drainMainQueue();
    EXPECT_FALSE(onMain([&] { return button->isEnabled(); }));
}

TEST_F(PreferencesTest, WherePushCannotArriveThePaneSpeaksOfDesktopNotifications) {
    // Put in place before open(), since the button's first text already depends on it.
    RemoteNotifications::setShared(std::make_shared<UnavailableRemoteNotifications>());
    notifications->setAuthorizationAnswer(false);  // no notification service answers
    auto wc = open();
    auto* button = onMain([&] { return control<QPushButton>(*wc, "general", "push"); });
    onMain([&] {
        EXPECT_EQ(button->text(), "Enable Desktop Notifications");
        button->click();
    });
    advance(0);
    test::drainMainQueue();
    // The button comes back after a refusal without an error too, so the user can try again.
    EXPECT_TRUE(onMain([&] { return button->isEnabled(); }));
    ASSERT_EQ(alertTexts().size(), 1u);
    EXPECT_NE(alertTexts()[0].find("Desktop notifications are not available"), std::string::npos);

    notifications->setAuthorizationAnswer(true);
    onMain([&] { button->click(); });
    advance(0);
    // The text changes only when the answer has been handled, so it is waited for; the disabled
    // state is read after it.
    EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return button->text(); }) == "Desktop Notifications Enabled"; }));
    EXPECT_FALSE(onMain([&] { return button->isEnabled(); }));

    onMain([&] { coordinator->isRegisteredForNotifications = true; });
    // A new window is needed here: the button takes its first text and state from the
    // coordinator's flag when the pane is built.
    wc = open();
    onMain([&] {
        auto* shown = control<QPushButton>(*wc, "general", "push");
        EXPECT_EQ(shown->text(), "Desktop Notifications Enabled");
        EXPECT_FALSE(shown->isEnabled());
    });
}

TEST_F(PreferencesTest, ResetAccountOpensTheSheetOnlyWhenThereIsOne) {
    auto wc = open();
    EXPECT_FALSE(onMain([&] { return control<QPushButton>(*wc, "general", "resetAccount")->isEnabled(); }));
    QWidget* shownOn = nullptr;
    // The window opened above was built without a sheet, so the button only works in the one
    // opened next.
    resetSheet = [&](QWidget* window) { shownOn = window; };
    wc = open();
    onMain([&] {
        auto* button = control<QPushButton>(*wc, "general", "resetAccount");
        EXPECT_TRUE(button->isEnabled());
        button->click();
        // The sheet is handed the settings window itself, so that it can attach to it.
        EXPECT_EQ(shownOn, wc->window());
    });
}

TEST_F(PreferencesTest, ResetAppAsksThenWipesAndStartsOnboarding) {
    signInToMain();
    auto wc = open();
    // The question promises a sign-in only where the web sign-in is set up: a private ID made
    // here is not found again.
    const auto key = mornex::test::makeP256Key();
    const std::string keyPath = mornex::test::testHome() + "/reset-signing.pem";
    std::ofstream(keyPath, std::ios::binary | std::ios::trunc) << key.privatePEM;
    ::chmod(keyPath.c_str(), 0600);
    // text is the alert as alertTexts() gives it, the title and the explanation joined by a bar.
    const struct {
        bool webSignIn;
        std::string text;
    } cases[] = {
        {false, "Are you sure you want to reset the app? | All account, feeds and articles data on this computer will be "
                "deleted. No sign-in on this computer can bring this account back: Mornex starts over with a new private "
                "ID, and this account's feeds can no longer be reached from here."},
        {true, "Are you sure you want to reset the app? | All account, feeds and articles data will be deleted and you "
               "will be prompted to sign-in again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.webSignIn ? "web sign-in set up" : "no web sign-in");
        // The settings change while the window stays open, so the question must look at them on
        // each click. The case without web sign-in comes first because nothing undoes the set-up
        // inside the loop.
        if (c.webSignIn) {
            mornex::account::SignInKeys::providerOrigin().setValue("https://id.example");
            mornex::account::SignInKeys::teamID().setValue("TEAM123456");
            mornex::account::SignInKeys::keyID().setValue("KEY1234567");
            mornex::account::SignInKeys::keyFile().setValue(keyPath);
        }
        onMain([&] { control<QPushButton>(*wc, "general", "resetApp")->click(); });
        EXPECT_EQ(alertTexts(), std::vector<std::string>{c.text});
        // Cancel closes the alert, so the next round finds only its own question, and the user
        // must still be there.
        ASSERT_TRUE(answerAlert("Cancel"));
        EXPECT_TRUE(onMain([&] { return coordinator->user() != nullptr; }));
    }
    // Reset before the real wipe, so what follows runs without web sign-in and nothing is left for
    // later tests.
    for (auto* k : {&mornex::account::SignInKeys::providerOrigin(), &mornex::account::SignInKeys::teamID(), &mornex::account::SignInKeys::keyID(), &mornex::account::SignInKeys::keyFile()}) k->reset();

    onMain([&] { control<QPushButton>(*wc, "general", "resetApp")->click(); });
    ASSERT_TRUE(answerAlert("Yes"));
    EXPECT_FALSE(onMain([&] { return wc->window()->isVisible(); }));
    // The wipe goes on after the alert has closed, so onboarding is waited for, while the window
    // must be gone at once.
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->isPresentingOnboarding(); }); }));
    EXPECT_FALSE(onMain([&] { return coordinator->user() != nullptr; }));
    // The quit notice belongs to a deleted account; a reset only clears this computer and must not
    // show it.
    EXPECT_EQ(quitNotices, 0);
}

// Return on either question that loses the account answers "Cancel": nothing is reset, no
// request is sent, the window stays.
TEST_F(PreferencesTest, ReturnAnswersCancelToTheQuestionsThatLoseTheAccount) {
    signInToMain();
    auto wc = open();
    for (const char* button : {"resetApp", "deactivate"}) {
        SCOPED_TRACE(button);
        // Cleared for each button, so the check at the end of the round counts only what this
        // question caused.
        service->clearRequests();
        onMain([&] { control<QPushButton>(*wc, "general", button)->click(); });
        ASSERT_EQ(alertTexts().size(), 1u);
        onMain([&] {
            auto* box = openAlerts().back();
            // The key goes where the question's window puts the focus.
            QWidget* focused = box->focusWidget() ? box->focusWidget() : box;
            // Press and release are both sent, so the result does not hang on which of the two the
            // button acts on.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier), release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(focused, &press);
            QApplication::sendEvent(focused, &release);
        });
        // Gives a reset or request started by mistake the time to show itself; without it the
        // checks below could pass too early.
        advance(0.5);
        EXPECT_EQ(alertTexts(), std::vector<std::string>{}) << "Return ends the question";
        EXPECT_TRUE(onMain([&] { return coordinator->user() != nullptr; }));
        EXPECT_TRUE(onMain([&] { return wc->window()->isVisible(); }));
        EXPECT_FALSE(onMain([&] { return coordinator->isPresentingOnboarding(); }));
        EXPECT_TRUE(service->requests("POST", "/2025.7/user/deactivate").empty());
    }
}

TEST_F(PreferencesTest, AccountFieldAndDeleteButtonFollowTheAccount) {
    auto wc = open();
    onMain([&] {
        // Signed out, the field shows a prompt in place of an identifier.
        EXPECT_EQ(control<QLineEdit>(*wc, "general", "accountID")->text(), "Set up your account");
        auto* button = control<QPushButton>(*wc, "general", "deactivate");
        EXPECT_FALSE(button->isEnabled());
        // Nothing to delete: no question, no request.
        wc->pane<mornex::account::GeneralPreferenceViewController>()->didTapDeactivate();
    });
    // didTapDeactivate was called past the disabled button, so the method itself must stop when
    // there is no account.
    EXPECT_TRUE(alertTexts().empty());
    EXPECT_TRUE(service->requests("POST", "/2025.7/user/deactivate").empty());

    signInToMain();
    // Opened again so that the pane is built with the account present.
    wc = open();
    onMain([&] {
        EXPECT_EQ(control<QLineEdit>(*wc, "general", "accountID")->text(), "known-uuid");
        EXPECT_TRUE(control<QPushButton>(*wc, "general", "deactivate")->isEnabled());
    });
}

// Notes when the watched widget is disabled.
struct DisabledWatch : QObject {
    // Stays true once set, so a button that is disabled and enabled again in quick succession is
    // still recorded.
    bool disabled = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends EnabledChange after the state has changed and for both directions, so
        // isEnabled() is what tells disabling from enabling.
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled()) disabled = true;
        // False passes the event on, so the button behaves as if nobody were watching.
        return false;
    }
};

// The service's answer to the deletion decides: a deletion (or an account it no longer knows)
// wipes the local account and ends in the quit notice; a refusal changes nothing; another
// failure is shown.
TEST_F(PreferencesTest, DeletingTheAccountFollowsTheServicesAnswer) {
    // reply is what the service is made to answer, or nothing to let it answer by itself. deleted
    // says whether the local account must be gone afterwards, and alerts what is still on screen
    // at the end.
    struct Case {
        const char* name;
        std::optional<test::ServiceReply> reply;
        bool deleted;
        std::vector<std::string> alerts;
    };
    // Status codes alone do not decide: the refusal is an ordinary reply with a false status and
    // keeps the account, while the 404 is an error and still counts as deleted.
    const Case cases[] = {
        {"confirmed", std::nullopt, true, {}},
        {"refused", test::ServiceReply::json({{"status", false}}), false, {}},
        {"unknown account", test::ServiceReply::error(404, "User not found"), true, {}},
        {"failure", test::ServiceReply::error(500, "Server trouble"), false,
         {"An Error Occurred | The Mornex service is having trouble right now. Try again in a few minutes."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated in every round, because a round that deleted the account leaves nobody signed
        // in.
        signInToMain();
        // Drops a reply left over from an earlier round, which would otherwise answer this one.
        service->clearInjectedReplies();
        service->clearRequests();
        if (c.reply) service->injectReply("POST", "/2025.7/user/deactivate", *c.reply);
        quitNotices = 0;
        auto wc = open();
        // A QPointer, because a deletion closes the window and the button may go with it.
        QPointer<QPushButton> button = onMain([&] { return control<QPushButton>(*wc, "general", "deactivate"); });
        onMain([&] { button->click(); });
        EXPECT_EQ(alertTexts(), std::vector<std::string>{"Are you sure you want to delete your account? | Accounts once "
                                                         "deleted cannot be recovered."});
        ASSERT_TRUE(answerAlert("Cancel"));
        // The request may go out only after the question is confirmed; the round with Cancel shows
        // that asking alone sends nothing.
        EXPECT_TRUE(service->requests("POST", "/2025.7/user/deactivate").empty());

        // Seen as it happens: a quick answer may enable the button again before a look.
        auto* watch = onMain([&] {
            auto* w = new DisabledWatch;
            // Qt needs a filter to live in the same thread as the object it watches, so it is made
            // and installed on the main thread.
            button->installEventFilter(w);
            return w;
        });
        onMain([&] { button->click(); });
        ASSERT_TRUE(answerAlert("Delete"));
        EXPECT_TRUE(onMain([&] {
            // Two ways to have seen it: the watch caught the change, or the button is still
            // disabled now. The watch is deleted here, and Qt then drops it from the button's
            // filters.
            const bool disabled = watch->disabled || !button->isEnabled();
            delete watch;
            return disabled;
        }));
        // Done once the quit notice came, an alert is up, or the button is back.
        ASSERT_TRUE(test::waitUntil(
            [&] { return onMain([&] { return quitNotices > 0 || !openAlerts().empty() || button->isEnabled(); }); }));
        // Runs what is still queued, so that a second notice or a late alert would show in the
        // checks below.
        test::drainMainQueue();
        EXPECT_EQ(quitNotices, c.deleted ? 1 : 0);
        EXPECT_EQ(onMain([&] { return coordinator->user() == nullptr; }), c.deleted);
        // The window goes together with the account and stays open after a refusal or a failure,
        // so the user can try again.
        EXPECT_EQ(onMain([&] { return wc->window()->isVisible(); }), !c.deleted);
        EXPECT_EQ(onMain([&] { return coordinator->isPresentingOnboarding(); }), c.deleted);
        EXPECT_EQ(alertTexts(), c.alerts);
        onMain([&] {
            // An alert left open would show up in the next round's alertTexts() and break its
            // first check.
            for (auto* box : openAlerts()) box->close();
            wc->close();
        });
    }
}

TEST_F(PreferencesTest, ConfirmedDeletionResetsEvenWhenTheWindowClosedMeanwhile) {
    signInToMain();
    auto wc = open();
    QPointer<mornex::account::GeneralPreferenceViewController> pane;
    onMain([&] {
        pane = wc->pane<mornex::account::GeneralPreferenceViewController>();
        control<QPushButton>(*wc, "general", "deactivate")->click();
        // Fetched while the alert is known to be open. It is clicked after the settings window is
        // gone, so the alert must not depend on that window.
        auto* yes = openAlerts().back()->findChild<QAbstractButton*>("deleteButton");
        ASSERT_TRUE(yes);
        // The window goes before the service answers.
        wc->close();
        // Drops the test's own reference; closing, releasing and confirming happen in one block,
        // so no answer can be handled in between.
        wc.reset();
        yes->click();
    });
    ASSERT_TRUE(test::waitUntil([&] { return quitNotices == 1; }));
    // A null pointer proves that the pane was destroyed, so the reset must have been carried out
    // without it.
    EXPECT_FALSE(pane);
    EXPECT_FALSE(onMain([&] { return coordinator->user() != nullptr; }));
    EXPECT_TRUE(onMain([&] { return coordinator->isPresentingOnboarding(); }));
}

} // namespace
} // namespace account_test
