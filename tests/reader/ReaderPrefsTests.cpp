/*
 * Checks that ReaderPrefs and the settings store stay in step in both directions. The fixture
 * empties the keys involved before each test, so a test starts from defaults and then writes
 * either through the Keys accessors, as other parts of the program would, or through the setters
 * of a ReaderPrefs object. It then compares the getters, the stored values and the count of change
 * signals. The store is shared by the whole process, so leftovers from one test would otherwise
 * decide the outcome of the next, and live objects influence one another through it.
 */
#include "app/reader/ReaderPrefs.h"

#include "platform/system/SettingsKeys.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace mornex;

namespace {

class ReaderPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keys of different value types sit in one list because the element type is spelled out as
        // a pointer to their common base. A test that touches a further key must add it here, or
        // its value carries over into later tests.
        for (const SettingKeyBase* key : std::initializer_list<const SettingKeyBase*>{
                 &Keys::articleFont(), &Keys::paragraphTitleFont(), &Keys::useSystemFontSize(), &Keys::fontSize(),
                 &Keys::lineSpacing(), &Keys::useImageProxy(), &Keys::imageLoading(), &Keys::imageBandwidth(),
                 &Keys::inlineFootnotes()})
            SettingsStore::shared().removeValue(key->key());
    }
};

TEST_F(ReaderPrefsTest, AFreshInstallationReadsTheDefaults) {
    ReaderPrefs prefs;
    EXPECT_EQ(prefs.headingFont(), MornexFonts::system);
    EXPECT_EQ(prefs.paragraphFont(), MornexFonts::system);
    EXPECT_TRUE(prefs.useSystemFontSizing());
    // Size 0 goes together with system sizing; it is not a point size to draw with.
    EXPECT_EQ(prefs.fontSize(), 0);
    EXPECT_DOUBLE_EQ(prefs.lineSpacing(), 1.4);
    EXPECT_TRUE(prefs.useImageProxy());
    EXPECT_EQ(prefs.imageLoading(), ImageLoadingOption::always);
    EXPECT_EQ(prefs.imageBandwidth(), ImageBandwidthOption::medium);
}

// Raw values are stored before the object exists, so this exercises the loading path. Font names
// must match exactly: "georgia" is found, while "Georgia" and "comic" fall back to the system
// font. Numbers outside the enum fall back too: loading 7 becomes always and bandwidth -1 becomes
// medium.
TEST_F(ReaderPrefsTest, StoredValuesReadBackWithFallbacks) {
    struct Case {
        const char* articleFont;
        bool system;
        std::int64_t size;
        std::int64_t loading, bandwidth;
        MornexFonts font;
        bool expectSystem;
        double expectSize;
        ImageLoadingOption expectLoading;
        ImageBandwidthOption expectBandwidth;
    };
    for (const auto& c : std::vector<Case>{
             {"georgia", false, 16, 0, 2, MornexFonts::georgia, false, 16, ImageLoadingOption::never, ImageBandwidthOption::high},
             {"Georgia", false, 16, 7, -1, MornexFonts::system, false, 16, ImageLoadingOption::always, ImageBandwidthOption::medium},
             {"New York Large", true, 0, 1, 0, MornexFonts::NewYorkLarge, true, 0, ImageLoadingOption::wirelessOnly,
              ImageBandwidthOption::low},
             // "System" chosen after a size leaves both stored: the system size stays.
             {"comic", true, 16, 2, 1, MornexFonts::system, true, 0, ImageLoadingOption::always, ImageBandwidthOption::medium},
         }) {
        Keys::articleFont().setValue(c.articleFont);
        Keys::useSystemFontSize().setValue(c.system);
        Keys::fontSize().setValue(c.size);
        Keys::imageLoading().setValue(c.loading);
        Keys::imageBandwidth().setValue(c.bandwidth);
        ReaderPrefs prefs;
        EXPECT_EQ(prefs.paragraphFont(), c.font) << c.articleFont;
        EXPECT_EQ(prefs.useSystemFontSizing(), c.expectSystem) << c.articleFont;
        EXPECT_EQ(prefs.fontSize(), c.expectSize) << c.articleFont;
        EXPECT_EQ(prefs.imageLoading(), c.expectLoading) << c.articleFont;
        EXPECT_EQ(prefs.imageBandwidth(), c.expectBandwidth) << c.articleFont;
        // What the object holds is what is stored.
        EXPECT_EQ(Keys::useSystemFontSize().value(), c.expectSystem);
        // In the last case 16 was stored with the system switch on, yet 0 is expected here, so
        // loading also corrects the store instead of only hiding the size in memory.
        EXPECT_EQ(Keys::fontSize().value(), static_cast<std::int64_t>(c.expectSize));
    }
}

TEST_F(ReaderPrefsTest, SystemSizeAndFontSizeFollowEachOther) {
    ReaderPrefs prefs;
    prefs.setUseSystemFontSizing(false);
    // Leaving the system size without naming another one needs a usable number in place of 0, and
    // 13 is both held and stored.
    EXPECT_EQ(prefs.fontSize(), 13);
    EXPECT_EQ(Keys::fontSize().value(), 13);
    // The key holds whole numbers, so 17.9 is cut to 17 in the store while the object keeps the
    // fraction. Its own write must not come back through the store and replace 17.9 with 17.
    prefs.setFontSize(17.9);
    EXPECT_EQ(prefs.fontSize(), 17.9);
    EXPECT_EQ(Keys::fontSize().value(), 17);
    // Setting size 0 is the same as turning the system size on, so the switch has to follow in
    // memory and in the store.
    prefs.setFontSize(0);
    EXPECT_TRUE(prefs.useSystemFontSizing());
    EXPECT_TRUE(Keys::useSystemFontSize().value());
    prefs.setUseSystemFontSizing(true);
    EXPECT_EQ(prefs.fontSize(), 0);
    // A size chosen while the system size is on is the size kept.
    prefs.setFontSize(18);
    EXPECT_FALSE(prefs.useSystemFontSizing());
    EXPECT_EQ(prefs.fontSize(), 18);
    EXPECT_EQ(Keys::fontSize().value(), 18);
    EXPECT_FALSE(Keys::useSystemFontSize().value());
    // And the next launch reads it back.
    ReaderPrefs next;
    EXPECT_EQ(next.fontSize(), 18);
}

TEST_F(ReaderPrefsTest, EqualAssignmentsNotifyNobodyAndWriteNothing) {
    ReaderPrefs prefs;
    QSignalSpy spy(&prefs, &ReaderPrefs::changed);
    // With nothing stored, assigning the default 1.4 must leave the key unset; hasStoredValue
    // below would reveal a write that the value alone could not.
    Keys::lineSpacing().reset();
    prefs.setLineSpacing(1.4);
    prefs.setHeadingFont(MornexFonts::system);
    prefs.setUseSystemFontSizing(true);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(Keys::lineSpacing().hasStoredValue());
    prefs.setLineSpacing(1.6);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.6);
    prefs.setHeadingFont(MornexFonts::Spectral);
    EXPECT_EQ(Keys::paragraphTitleFont().value(), "Spectral");

    ReaderState state;
    QSignalSpy stateSpy(&state, &ReaderState::prefsChanged);
    // The copy is a different object with equal values, so replacing the prefs is judged by value
    // and not by pointer.
    state.setPrefs(state.prefs()->copy());
    EXPECT_EQ(stateSpy.count(), 0);
    auto other = state.prefs()->copy();
    other->setLineSpacing(2.0);
    // Every live object follows what another writes, the one the readers use too.
    EXPECT_DOUBLE_EQ(state.prefs()->lineSpacing(), 2.0);
    // By now the 2.0 has already reached the state's own prefs through the store, so the two are
    // equal again and this assignment has nothing to announce.
    state.setPrefs(other);
    EXPECT_EQ(stateSpy.count(), 0);
}

TEST_F(ReaderPrefsTest, ImageKeysChangedElsewhereReachEveryLiveCopy) {
    ReaderPrefs prefs;
    // The copy is a separate live object, so the writes below must reach it without passing
    // through the original.
    auto copy = prefs.copy();
    EXPECT_TRUE(prefs == *copy);
    Keys::imageBandwidth().setValue(0);
    Keys::useImageProxy().setValue(false);
    EXPECT_EQ(prefs.imageBandwidth(), ImageBandwidthOption::low);
    EXPECT_EQ(copy->imageBandwidth(), ImageBandwidthOption::low);
    EXPECT_FALSE(copy->useImageProxy());
    // Inline footnotes are read afresh on every call.
    Keys::inlineFootnotes().setValue(true);
    EXPECT_TRUE(prefs.showsInlineFootnotes());
}

// The preferences pane writes the type keys one by one; a reader that is open follows them,
// and its appearance popover's next change keeps them instead of writing its old values back.
TEST_F(ReaderPrefsTest, TypeChosenInThePaneReachesAnOpenReaderAndStays) {
    struct Case {
        const char* order;
        bool sizeFirst;
    };
    for (const auto& c : {Case{"size, then the switch", true}, Case{"switch, then the size", false}}) {
        // GoogleTest runs SetUp once per test, not once per pass, so the second order would
        // otherwise start from the first one's stored values.
        SetUp();
        ReaderPrefs live;
        QSignalSpy changed(&live, &ReaderPrefs::changed);
        Keys::articleFont().setValue("georgia");
        Keys::lineSpacing().setValue(1.8);
        // With the size first, 15 arrives while the system switch is still on and must survive
        // until the switch goes off. With the switch first, the later 15 must replace whatever
        // size was in use.
        if (c.sizeFirst) Keys::fontSize().setValue(15);
        Keys::useSystemFontSize().setValue(false);
        if (!c.sizeFirst) Keys::fontSize().setValue(15);
        EXPECT_EQ(live.paragraphFont(), MornexFonts::georgia) << c.order;
        EXPECT_DOUBLE_EQ(live.lineSpacing(), 1.8) << c.order;
        EXPECT_FALSE(live.useSystemFontSizing()) << c.order;
        EXPECT_EQ(live.fontSize(), 15) << c.order;
        EXPECT_GT(changed.count(), 0) << c.order;

        // The popover edits the live object, then the reader takes a copy of it.
        live.setHeadingFont(MornexFonts::georgia);
        auto taken = live.copy();
        EXPECT_EQ(Keys::articleFont().value(), "georgia") << c.order;
        EXPECT_EQ(Keys::fontSize().value(), 15) << c.order;
        EXPECT_FALSE(Keys::useSystemFontSize().value()) << c.order;
        EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.8) << c.order;
        EXPECT_TRUE(live == *taken) << c.order;

        // Back to the system size from the pane.
        Keys::useSystemFontSize().setValue(true);
        EXPECT_TRUE(live.useSystemFontSizing()) << c.order;
        EXPECT_EQ(live.fontSize(), 0) << c.order;
    }
}

} // namespace
