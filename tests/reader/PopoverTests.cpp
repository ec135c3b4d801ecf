/*
 * Checks the reader's popovers with real Qt widgets: the appearance form, the font lists behind
 * its pickers, the headings list, the popover window, footnotes and image sizing. The tests drive
 * a widget by signals, key presses or clicks and then read back the preferences, the delegate or
 * the widget's own geometry. Settings, the type factory, the palette and the style belong to the
 * whole process, so a change made in one test can be seen by a later one. That is why some tests
 * clear or restore them, or read the current value instead of expecting a fixed one.
 */
#include "app/coordinator/ui/AppStyle.h"
#include "app/reader/Popovers.h"
#include "app/reader/ReaderPrefs.h"
#include "app/reader/SizedImage.h"
#include "platform/Plinth/model/TUArticleContent.h"
#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/system/SettingsKeys.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QTest>

using namespace mornex;

namespace {

class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing the stored values, not writing some, lets a ReaderPrefs made afterwards start
        // from the defaults that the first test expects: system size on and line height 1.4. The
        // font keys are not cleared here.
        for (const SettingKeyBase* key : std::initializer_list<const SettingKeyBase*>{
                 &Keys::useSystemFontSize(), &Keys::fontSize(), &Keys::lineSpacing()})
            SettingsStore::shared().removeValue(key->key());
    }
};

TEST_F(AppearanceTest, TheFormEditsThePreferencesInPlace) {
    auto prefs = std::make_shared<ReaderPrefs>();
    AppearanceView form(prefs, {});
    form.show();
    EXPECT_TRUE(form.systemSizeToggle()->isChecked());
    EXPECT_TRUE(form.fontSizePicker()->isHidden());
    // The expected text goes through QLocale because the decimal mark depends on the machine:
    // "1.4" in one locale, "1,4" in another.
    EXPECT_EQ(form.lineHeightPicker()->currentText(), QLocale().toString(1.4, 'f', 1));
    EXPECT_EQ(form.lineHeightPicker()->count(), 11);
    // The fonts this machine has, "System" first; every row of a picker shown whole, with room.
    EXPECT_EQ(form.titleFontPicker()->itemText(0), "System");
    const auto installed = MornexArticleReader::installedFamilies();
    // Row 0 is "System", which is no installed family, so the check starts at 1. A row's data is
    // either the raw value of a known font, looked up by the first of its families, or the family
    // name itself.
    for (int i = 1; i < form.titleFontPicker()->count(); ++i) {
        const auto raw = form.titleFontPicker()->itemData(i).toString().toStdString();
        const auto font = MornexArticleReader::fontFromRaw(raw);
        const std::string family = font ? MornexArticleReader::families(*font).front() : raw;
        EXPECT_NE(std::find(installed.begin(), installed.end(), family), installed.end()) << raw;
    }
    // With at least as many visible rows as entries the list opens without scrolling.
    EXPECT_GE(form.fontSizePicker()->maxVisibleItems(), form.fontSizePicker()->count());
    EXPECT_GE(form.fontSizePicker()->view()->sizeHintForRow(0), form.fontSizePicker()->fontMetrics().height() + 8);

    // The form and the test share one ReaderPrefs, so the toggle must show up in it at once, with
    // no apply step. Turning the system size off also reveals the size picker.
    form.systemSizeToggle()->setChecked(false);
    EXPECT_FALSE(prefs->useSystemFontSizing());
    EXPECT_FALSE(form.fontSizePicker()->isHidden());
    EXPECT_EQ(form.fontSizePicker()->currentData().toDouble(), 13);
    // Values outside the lists leave nothing chosen.
    prefs->setLineSpacing(1.25);
    // These changes come from outside the form, which has to follow them. Neither 1.25 nor 22 has
    // a row, and index -1 is how a combo box says that nothing is chosen; keeping the old row
    // would show a value no longer in force.
    prefs->setFontSize(22);
    EXPECT_EQ(form.lineHeightPicker()->currentIndex(), -1);
    EXPECT_EQ(form.fontSizePicker()->currentIndex(), -1);
    // An installed family chosen by name is stored by name and shapes the reader's type.
    ASSERT_GT(form.paragraphFontPicker()->count(), 1) << "no font installed besides the system's";
    const auto chosen = form.paragraphFontPicker()->itemData(1).toString().toStdString();
    // Qt sends activated for a choice made by the user and not for setCurrentIndex, so emitting it
    // stands in for a click on row 1.
    form.paragraphFontPicker()->activated(1);
    EXPECT_EQ(prefs->paragraphFontRaw(), chosen);
    EXPECT_EQ(Keys::articleFont().value(), chosen);
    MornexArticleReader::TypeFactory::shared().updateFontPrefs(*prefs);
    // A known font's raw value need not be its family name, so the comparison is made only when
    // the raw value is itself a family.
    if (!MornexArticleReader::fontFromRaw(chosen)) {
        EXPECT_EQ(MornexArticleReader::TypeFactory::shared().paragraphFont().family().toStdString(), chosen);
    }
    // A named font the machine lacks, once stored, still shows as the choice.
    prefs->setParagraphFont(MornexFonts::NewYorkLarge);
    EXPECT_EQ(form.paragraphFontPicker()->currentData().toString(), "New York Large");
    // Going back to the system font also keeps the chosen family out of the settings that later
    // tests read.
    prefs->setParagraphFont(MornexFonts::system);
    EXPECT_EQ(form.paragraphFontPicker()->currentText(), "System");
}

// An unchecked box stands out from a popover's background on a light and a dark palette.
TEST_F(AppearanceTest, CheckBoxesStandOutInAPopover) {
    installAppStyle();  // as main does
    // The palette belongs to the application, so it is kept here and put back at the end. The
    // check in the loop is an EXPECT, which does not leave the test on failure, so the restoring
    // line is still reached.
    const QPalette before = QApplication::palette();
    for (const auto& [name, palette] : std::vector<std::pair<const char*, QPalette>>{{"light", test::lightPalette()},
                                                                                     {"dark", test::darkPalette()}}) {
        QApplication::setPalette(palette);
        QWidget anchor;
        anchor.resize(200, 40);
        anchor.show();
        Popover popover;
        auto* form = new AppearanceView(std::make_shared<ReaderPrefs>(), {});
        popover.setContent(form);
        popover.show(&anchor, anchor.rect());
        // The contrast is measured on an empty box, so the box is unchecked whatever state the
        // stored setting gave it.
        form->systemSizeToggle()->setChecked(false);
        EXPECT_GE(test::checkBoxContrast(*form->systemSizeToggle()), 3.0) << name;
    }
    QApplication::setPalette(before);
}

// Named fonts the machine has come first, then its other families; one it lacks is left out
// unless it is the current choice.
TEST(FontChoices, InstalledNamedFontsFirstThenTheOtherFamilies) {
    using MornexArticleReader::FontChoice;
    const std::vector<std::string> installed{"DejaVu Serif", "georgia", "Noto Sans"};
    // "georgia" matches the named font regardless of case, moves ahead of "DejaVu Serif" and is
    // not repeated among the other families.
    EXPECT_EQ(MornexArticleReader::fontChoices("system", installed),
              (std::vector<FontChoice>{{"system", "System"}, {"georgia", "Georgia"}, {"DejaVu Serif", "DejaVu Serif"},
                                       {"Noto Sans", "Noto Sans"}}));
    // Merriweather is not installed, and appears, in last place, only because it is the current
    // choice.
    EXPECT_EQ(MornexArticleReader::fontChoices("merriweather", installed).back(), (FontChoice{"merriweather", "Merriweather"}));

    // A family from several foundries is listed once by its plain name; generic aliases are not
    // families of their own.
    const std::vector<std::string> foundries{"Nimbus Sans [urw]", "Nimbus Sans [URW ]", "Nimbus Sans [UKWN]",
                                             "C059 [UKWN]",       "Sans Serif",         "Serif",
                                             "Monospace",         "DejaVu Serif",       "dejavu serif"};
    // Nine names shrink to three after "System". The three Nimbus Sans entries differ only in
    // their bracketed foundry and become one, the three generic aliases drop out, and "dejavu
    // serif" repeats "DejaVu Serif" but for case, where the first spelling stays. The order is
    // that of the input.
    EXPECT_EQ(MornexArticleReader::fontChoices("system", foundries),
              (std::vector<FontChoice>{
                  {"system", "System"}, {"Nimbus Sans", "Nimbus Sans"}, {"C059", "C059"}, {"DejaVu Serif", "DejaVu Serif"}}));
    // What this machine lists reads the same way.
    for (const auto& family : MornexArticleReader::installedFamilies()) {
        EXPECT_EQ(family.find('['), std::string::npos) << family;
        EXPECT_NE(family, "Sans Serif");
    }
}

class Recorder : public HeadingsListDelegate {
public:
    void scrollToHeading(const std::shared_ptr<Plinth::TUArticleContent>& heading) override { chosen.push_back(heading); }
    // A null heading is recorded too, so the size tells "told that nothing is chosen" apart from
    // "not told at all".
    std::vector<std::shared_ptr<Plinth::TUArticleContent>> chosen;
};

std::shared_ptr<Plinth::TUArticleContent> heading(const std::string& type, std::int16_t level, const std::string& text) {
    auto h = std::make_shared<Plinth::TUArticleContent>();
    h->type = type;
    h->level = level;
    h->content = text;
    return h;
}

TEST(HeadingsList, LevelsStyleRowsAndAChoiceReachesTheDelegate) {
    struct Case {
        std::string type;
        std::int16_t level;
        int fontLevel, inset;
        bool secondary;
    };
    // A type from h1 to h6 decides the level and outranks the number: "h6" with level 2 gives 6.
    // Other types use the number, so "p" with 4 gives 4, while 0, 9 and -3 are out of range and
    // fall back to 2. Levels 2 and 3 share an inset of 20, and from level 4 on the row is
    // secondary.
    for (const auto& c : std::vector<Case>{{"h1", 0, 1, 10, false},
                                           {"h2", 0, 2, 20, false},
                                           {"h3", 0, 3, 20, false},
                                           {"p", 4, 4, 30, true},
                                           {"h5", 0, 5, 40, true},
                                           {"heading", 0, 2, 20, false},
                                           {"heading", 9, 2, 20, false},
                                           {"heading", -3, 2, 20, false},
                                           {"h6", 2, 6, 50, true}}) {
        auto style = headingStyle(*heading(c.type, c.level, "x"));
        EXPECT_EQ(style.fontLevel, c.fontLevel) << c.type << c.level;
        EXPECT_EQ(style.inset, c.inset) << c.type << c.level;
        EXPECT_EQ(style.secondary, c.secondary) << c.type << c.level;
    }
    // Every level stays legible on a dark background: well apart from it in lightness.
    QPalette dark;
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(45, 45, 48));
    dark.setColor(QPalette::PlaceholderText, QColor(127, 127, 127));
    for (const char* type : {"h1", "h3", "h4", "h5", "h6"}) {
        const QColor c = headingForeground(headingStyle(*heading(type, 0, "x")), dark);
        // The colour may be translucent, so it is blended with the background before comparing.
        // Text of lightness 230 at half opacity over a base of 46 shows as 0.5 * 230 + 0.5 * 46 =
        // 138, which is 92 apart and passes. The opaque placeholder grey would be 127 - 46 = 81
        // apart and fail.
        const double shown = c.alphaF() * c.lightness() + (1 - c.alphaF()) * dark.color(QPalette::Base).lightness();
        EXPECT_GT(shown - dark.color(QPalette::Base).lightness(), 90) << type;
    }
    Recorder recorder;
    std::vector<std::shared_ptr<Plinth::TUArticleContent>> headings{heading("h1", 0, "One"), heading("h2", 0, "Two")};
    HeadingsListView list(headings, &recorder);
    // Building the list must not count as a choice.
    EXPECT_TRUE(recorder.chosen.empty());
    list.select(1);
    ASSERT_EQ(recorder.chosen.size(), 1u);
    EXPECT_EQ(recorder.chosen[0], headings[1]);
    // Row -1 means no heading: the delegate is still called, with a null pointer.
    list.select(-1);
    ASSERT_EQ(recorder.chosen.size(), 2u);
    EXPECT_FALSE(recorder.chosen[1]);
}

TEST(HeadingsList, ArrowKeysMoveTheSelectionAndReturnOrAClickChooses) {
    Recorder recorder;
    std::vector<std::shared_ptr<Plinth::TUArticleContent>> headings{heading("h1", 0, "One"), heading("h2", 0, "Two"),
                                                                    heading("h2", 0, "Three")};
    HeadingsListView view(headings, &recorder);
    view.show();
    auto* list = view.list();
    // Rows with room around their text, and a list no taller than its rows.
    int rows = 0;
    for (int r = 0; r < 3; ++r) {
        EXPECT_GE(list->sizeHintForRow(r), list->fontMetrics().height() + 6);
        rows += list->sizeHintForRow(r);
    }
    EXPECT_LE(list->height(), rows + 2 * list->frameWidth() + 2);
    list->setFocus();
    // Starting from row 0, two steps down and one up go 1, 2, 1, so the row reached differs from
    // both the first and the last.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_TRUE(recorder.chosen.empty()) << "moving is no choice";
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(recorder.chosen.size(), 1u);
    EXPECT_EQ(recorder.chosen[0], headings[1]);

    // An item view takes mouse events on its viewport, and visualRect is in the viewport's
    // coordinates, so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
    ASSERT_EQ(recorder.chosen.size(), 2u);
    EXPECT_EQ(recorder.chosen[1], headings[2]);
}

// A popover shown beside its anchor rarely has the keyboard: Escape closes it wherever the
// keys go, a click elsewhere closes it, and a click on its anchor is left to the anchor.
TEST(Popover, EscapeOrAClickElsewhereClosesIt) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(100, 0, 40, 20);
    window.resize(300, 200);
    window.show();
    field->setFocus();
    Popover popover;
    popover.setContent(new QLabel("content"));
    // Sends a bare press straight to the target, without a release. The global position is worked
    // out from the target, so code that compares screen positions sees the same place.
    auto press = [](QWidget* target) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };

    popover.show(anchor, anchor->rect());
    ASSERT_TRUE(popover.isShown());
    // The key goes to the field, not to the popover, which must close all the same.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());

    popover.show(anchor, anchor->rect());
    // Three presses in turn: inside the content and on the anchor the popover stays open, and only
    // the one on the field closes it.
    press(popover.content());
    EXPECT_TRUE(popover.isShown());
    press(anchor);
    EXPECT_TRUE(popover.isShown());
    press(field);
    EXPECT_FALSE(popover.isShown());

    // Other keys still reach the field.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), "a");

    // Escape in an open list of the popover closes only the list.
    auto* box = new QComboBox;
    box->addItems({"One", "Two"});
    popover.setContent(box);
    popover.show(anchor, anchor->rect());
    box->showPopup();
    QWidget* list = QApplication::activePopupWidget();
    ASSERT_TRUE(list);
    // The open list is a popup window of its own. Sending the key to its window handle takes it
    // through Qt's window-level delivery, as a real key press would go. The next Escape, with the
    // list gone, closes the popover.
    QTest::keyClick(list->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_TRUE(popover.isShown());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());
}

// A popover opened from the keyboard (the toolbar's Appearance, a footnote) takes it on its
// first control; Tab goes round its controls and stays in it; Escape closes it and gives the
// keyboard back to the widget that had it.
TEST(Popover, TakesTheKeyboardAndGivesItBack) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(100, 0, 40, 20);
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt reports a focus widget only for the active window, so the window must be active before
    // the focus checks mean anything. The field takes the focus before the popover opens, as it is
    // the widget that must get it back.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    Popover popover;
    auto* content = new QWidget;
    // Qt's tab order follows the order of creation, so the check box comes first and the combo box
    // second.
    auto* first = new QCheckBox("Use System Size", content);
    auto* second = new QComboBox(content);
    second->move(0, 30);
    popover.setContent(content);
    popover.show(anchor, anchor->rect());
    ASSERT_TRUE(QTest::qWaitForWindowActive(popover.window()));
    EXPECT_EQ(QApplication::focusWidget(), first);
    // Two Tabs go from the first control to the second and round to the first again; the wrap is
    // what keeps the keyboard inside.
    for (QWidget* next : {static_cast<QWidget*>(second), static_cast<QWidget*>(first)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << "Tab leaves the popover";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());
    // Activation passes through the window system and may arrive late, so the focus is polled
    // while events are processed.
    EXPECT_TRUE(test::waitUntil([&] { QApplication::processEvents(); return QApplication::focusWidget() == field; }))
        << "the keyboard is not back in the field";
}

// A footnote reads at the article's text size, as wide as its line or a reading width.
TEST(Footnote, ReadsAtTheArticlesSizeAndAReadingWidth) {
    // The size is read from the shared factory, not written as a number, because an earlier test
    // may have changed the factory's fonts.
    const double articleSize = MornexArticleReader::TypeFactory::shared().paragraphFont().pointSizeF();
    const QString longNote = QString("A footnote long enough to need several lines: it names its source, the page, "
                                     "the year and a remark on how the quoted figure was counted, über alles. ")
                                 .repeated(2)
                                 .trimmed();
    for (const QString& text : {QString("Short note."), longNote}) {
        QWidget anchor;
        anchor.resize(600, 400);
        anchor.show();
        Popover popover;
        auto* note = new FootnoteVC();
        note->setText(text);
        popover.setContent(note);
        popover.show(&anchor, QRect(300, 200, 10, 10), true);
        QLabel* label = note->label();
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), articleSize);
        const int line = label->fontMetrics().horizontalAdvance(text);
        EXPECT_GE(note->readingWidth(), FootnoteVC::preferredMaximumSize().width());
        // The branch goes by the measured width of the unwrapped text, not by which note it is,
        // since fonts differ between machines. A height below two line spacings means that the
        // note did not wrap.
        if (line < note->readingWidth()) {
            EXPECT_GE(label->width(), line) << "a short note stays on one line";
            EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
        } else {
            EXPECT_GE(label->width(), note->readingWidth() - 2);
        }
        // Every line of it is shown.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // The window must leave at least 20 pixels of width beyond the label.
        EXPECT_GE(popover.window()->width(), label->width() + 20);
    }
}

TEST(SizedImage, NarrowsToItsOuterViewKeepingTheShape) {
    QImage image(2000, 1000, QImage::Format_RGB32);
    // Without a parent there is nothing to fit into, so the image keeps its own size.
    SizedImage alone;
    alone.setImage(image);
    EXPECT_EQ(alone.intrinsicContentSize(), QSize(2000, 1000));

    QWidget outer;
    outer.resize(620, 400);
    auto* inner = new QWidget(&outer);
    auto* sized = new SizedImage(inner);
    sized->setImage(image);
    // The width comes from the grandparent, not from the direct parent, which was given no size:
    // 620 less 20 is 600. The height follows the shape, 1000 * 600 / 2000 = 300.
    EXPECT_EQ(sized->intrinsicContentSize(), QSize(600, 300));
}

} // namespace
