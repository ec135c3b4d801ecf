/*
 * Exercises typed setting keys and the shared store behind them: defaults, the file on disk,
 * values of the wrong type, observers, threads and a changed home folder. Tests go through the
 * typed keys, and use a separate QSettings on the same INI file where the stored form matters. The
 * store is one state for the whole process, so the fixture removes the keys it lists after each
 * test, and the next test finds defaults again. The tests of raw values at the end need no store
 * and check that enum values and their stored forms map both ways.
 */
#include "platform/system/SettingsKeys.h"

#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/TestSupport.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace mornex;

namespace {

// Writes a raw value straight into the settings file, as an older or foreign build might.
void writeRaw(const std::string& key, const QVariant& value) {
    // A separate QSettings on the store's file bypasses the typed setters, so a value of the wrong
    // type can be planted. The sync puts it on disk before the test reads it.
    QSettings s(QString::fromStdString(SettingsStore::shared().filePath().string()), QSettings::IniFormat);
    s.setValue(QString::fromStdString(key), value);
    s.sync();
}

class SettingsTest : public ::testing::Test {
protected:
    // A value left behind would reach the next test through the shared store. A test that changes
    // a key not listed here has to add it if another test relies on that key's default.
    void TearDown() override {
        for (const char* k : {"feedSorting", "unreadFeedSorting", "lineSpacing", "accountID", "summaryPreviewLines",
                              "useImageProxy", "imageLoading", "imageBandwidth", "relaxMode", "macKeyRefreshFeeds",
                              "hideBookmarks", Keys::applicationShowExceptions}) {
            SettingsStore::shared().removeValue(k);
        }
    }
};

} // namespace

TEST_F(SettingsTest, FreshStoreReadsDeclaredDefaultsWithoutStoringThem) {
    EXPECT_EQ(Keys::feedSorting().value(), FeedSorting::allLatestFirst);
    EXPECT_EQ(Keys::unreadFeedSorting().value(), FeedSorting::unreadLatestFirst);
    EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.4);
    EXPECT_EQ(Keys::imageLoading().value(), 2);
    EXPECT_EQ(Keys::imageBandwidth().value(), 1);
    EXPECT_EQ(Keys::articleFont().value(), "system");
    EXPECT_EQ(Keys::macKeyRefreshFeeds().value(), "Every 30 minutes");
    EXPECT_TRUE(Keys::showFeedDeletePrompt().value());
    EXPECT_FALSE(Keys::pushRequest260().value());
    // These stored names cannot be derived from the accessor names. If one changed, values saved
    // under the old name would no longer be found.
    EXPECT_EQ(Keys::pushRequest260().key(), "pushRequest-260");
    EXPECT_EQ(Keys::resetEnclosures20240410().key(), "resetEnclosures-2024-04-10-16_32");
    EXPECT_EQ(Keys::hasPerformedInitialArticleFiltering20240427().key(),
              "hasPerformedInitialArticleFiltering-2024-04-27-08_36");

    // Comes after the reads above, so it also shows that reading a default does not store it.
    EXPECT_FALSE(Keys::feedSorting().hasStoredValue());
    // Defaults are registered as text, an enum by its raw value: allLatestFirst is "2".
    EXPECT_EQ(SettingsStore::shared().registeredDefault("feedSorting"), "2");
    EXPECT_EQ(SettingsStore::shared().registeredDefault("lineSpacing"), "1.4");
}

TEST_F(SettingsTest, WritesPersistInAPrivateFileAndResetRestoresTheDefault) {
    Keys::feedSorting().setValue(FeedSorting::allOldestFirst);
    Keys::lineSpacing().setValue(1.75);
    Keys::accountID().setValue("acct-42");
    Keys::summaryPreviewLines().setValue(3);
    Keys::macKeyRefreshFeeds().setValue(rawValue(RefreshIntervalKeys::oneHour));

    // A fresh reader of the file sees plain scalars: the sort order as its raw value.
    QSettings file(QString::fromStdString(SettingsStore::shared().filePath().string()), QSettings::IniFormat);
    EXPECT_EQ(file.value("feedSorting").toString(), "3");
    EXPECT_EQ(file.value("macKeyRefreshFeeds").toString(), "Every Hour");
    EXPECT_EQ(file.value("accountID").toString(), "acct-42");

    struct stat st {};
    ASSERT_EQ(::stat(SettingsStore::shared().filePath().c_str(), &st), 0);
    // The mask leaves the permission bits: the owner may read and write, nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(Keys::feedSorting().value(), FeedSorting::allOldestFirst);
    EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.75);
    EXPECT_EQ(Keys::summaryPreviewLines().value(), 3);

    // Resetting removes the stored entry instead of writing the default into it, so the key reads
    // as empty and counts as not stored.
    Keys::accountID().reset();
    EXPECT_EQ(Keys::accountID().value(), "");
    EXPECT_FALSE(Keys::accountID().hasStoredValue());
}

// A launch sets several keys to what they hold already: the file is left as it is (QSettings
// writes a new file and renames it over the old, so a rewrite shows as a new inode), while
// observers still hear of the set and a changed value is written.
TEST_F(SettingsTest, SettingTheStoredTextAgainLeavesTheFileAlone) {
    Keys::imageBandwidth().setValue(2);
    // The comma and the non-ASCII letters are written in quoted or escaped form in an INI file;
    // the text must still be recognised as unchanged when it is set again.
    Keys::accountID().setValue("Konto – ünïcödé, 19 digits 9223372036854775807");
    const auto file = SettingsStore::shared().filePath();
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    int heard = 0;
    // Added after the first writes, so the single call expected below comes from setting 2 over 2.
    auto token = SettingsStore::shared().addObserver("imageBandwidth", [&] { ++heard; });
    Keys::imageBandwidth().setValue(2);
    Keys::accountID().setValue("Konto – ünïcödé, 19 digits 9223372036854775807");
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(heard, 1);
    Keys::imageBandwidth().setValue(0);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(Keys::imageBandwidth().value(), 0);
    QSettings fresh(QString::fromStdString(file.string()), QSettings::IniFormat);
    EXPECT_EQ(fresh.value("imageBandwidth").toString(), "0");
    token.cancel();
}

TEST_F(SettingsTest, StoredValuesThatAreNotOfTheKeysTypeReadAsTheDefault) {
    struct Case {
        std::string key;
        QVariant stored;
    };
    // 4 and -1 lie outside the sort orders' raw values. 2.5 and "3 lines" must not be rounded or
    // cut to a number, and a list is not taken as text.
    const std::vector<Case> cases = {
        {"feedSorting", 4},        {"feedSorting", -1},          {"feedSorting", "latest"},
        {"lineSpacing", "wide"},   {"summaryPreviewLines", 2.5}, {"summaryPreviewLines", "3 lines"},
        {"useImageProxy", "maybe"}, {"accountID", QStringList{"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.stored.toString().toStdString());
        writeRaw(c.key, c.stored);
        // All five keys are read for each bad value, so one broken entry must also leave the other
        // keys at their defaults.
        EXPECT_EQ(Keys::feedSorting().value(), FeedSorting::allLatestFirst);
        EXPECT_DOUBLE_EQ(Keys::lineSpacing().value(), 1.4);
        EXPECT_EQ(Keys::summaryPreviewLines().value(), 0);
        EXPECT_TRUE(Keys::useImageProxy().value());
        EXPECT_EQ(Keys::accountID().value(), "");
        // Without this, the bad value would still be there when the next case checks the same key.
        SettingsStore::shared().removeValue(c.key);
    }
    // Values written by the file format itself (all text) still read back typed.
    writeRaw("useImageProxy", false);
    writeRaw("summaryPreviewLines", 2);
    EXPECT_FALSE(Keys::useImageProxy().value());
    EXPECT_EQ(Keys::summaryPreviewLines().value(), 2);
}

TEST_F(SettingsTest, ObserversSeeTheStoredValueUntilTheirTokenEnds) {
    std::vector<FeedSorting> seen;
    // Holds what the key reads as during the call. It has to equal the delivered values, which
    // shows that a value is stored before its observers run.
    std::vector<FeedSorting> storedAtCall;
    auto token = Keys::feedSorting().observe([&](const FeedSorting& v) {
        seen.push_back(v);
        storedAtCall.push_back(Keys::feedSorting().value());
    });
    Keys::feedSorting().setValue(FeedSorting::unreadOldestFirst);
    Keys::unreadFeedSorting().setValue(FeedSorting::allOldestFirst);  // another key: not delivered
    // A reset is delivered like a set, with the default as the value: allLatestFirst.
    Keys::feedSorting().reset();
    EXPECT_EQ(seen, (std::vector<FeedSorting>{FeedSorting::unreadOldestFirst, FeedSorting::allLatestFirst}));
    EXPECT_EQ(storedAtCall, seen);

    token.cancel();
    Keys::feedSorting().setValue(FeedSorting::allOldestFirst);
    EXPECT_EQ(seen.size(), 2u);

    {
        // The token is destroyed at the closing brace without a cancel; that alone must end the
        // delivery.
        auto scoped = Keys::feedSorting().observe([&](const FeedSorting& v) { seen.push_back(v); });
    }
    Keys::feedSorting().setValue(FeedSorting::allLatestFirst);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SettingsTest, InitialAndMainThreadDeliveryOfASingleKey) {
    Keys::relaxMode().setValue(true);
    std::vector<bool> seen;
    // Written by the handler and read by the test body, which may be on different threads.
    std::atomic<bool> allOnMain = true;
    // With initial set, the value already stored comes first, so true is followed by the false set
    // below.
    auto token = Keys::relaxMode().observe(
        [&](const bool& v) {
            if (!VIZidivuviv::isMainThread()) allOnMain = false;
            seen.push_back(v);
        },
        {.initial = true, .onMainThread = true});
    Keys::relaxMode().setValue(false);
    // The size is read on the main thread, where the handler appends, so the vector is not read
    // while it grows.
    ASSERT_TRUE(test::waitUntil([&] { return VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { return seen.size() == 2; }); }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(allOnMain);

    // A change already queued for the main thread is dropped once the token ends. Both
    // happen inside one main-thread block so the delivery is surely still queued.
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        Keys::relaxMode().setValue(true);
        token.cancel();
    });
    // Runs whatever is still queued; a delivery that was not dropped would raise the size to 3.
    test::drainMainQueue();
    EXPECT_EQ(VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { return seen.size(); }), 2u);
}

TEST_F(SettingsTest, SeveralKeysShareOneHandler) {
    int calls = 0;
    auto token = observeKeys({Keys::useImageProxy(), Keys::imageLoading(), Keys::imageBandwidth()}, [&] { ++calls; },
                             {.initial = true});
    // The initial call comes once for the group, not once per key.
    EXPECT_EQ(calls, 1);
    Keys::useImageProxy().setValue(false);
    Keys::imageLoading().setValue(0);
    Keys::imageBandwidth().reset();
    Keys::hideBookmarks().setValue(true);
    // One initial call, two sets and one reset make 4. The reset counts although imageBandwidth
    // had no stored value, and hideBookmarks is not in the group.
    EXPECT_EQ(calls, 4);
    token.cancel();
    Keys::imageLoading().setValue(1);
    EXPECT_EQ(calls, 4);
}

TEST_F(SettingsTest, ConcurrentWritersAndReadersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by copy because the loop changes it while the threads run. Each
        // thread has a key of its own, so it must read back exactly what it just wrote, although
        // all share one store.
        threads.emplace_back([t] {
            // The default of -1 is never written, so reading it would mean that a value was lost.
            SettingKey<std::int64_t> key("concurrent-" + std::to_string(t), -1);
            for (int i = 0; i < 50; ++i) {
                key.setValue(i);
                EXPECT_EQ(key.value(), i);
                (void)Keys::feedSorting().value();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        // Each thread's last write is 49; a write that overwrote another thread's key with an
        // older value would show here.
        EXPECT_EQ(SettingKey<std::int64_t>("concurrent-" + std::to_string(t), -1).value(), 49);
    }
}

TEST_F(SettingsTest, AMovedHomeGetsItsOwnFile) {
    Keys::accountID().setValue("first-home");
    // Copied because setenv may invalidate the pointer from getenv. The variable must be set,
    // since a string cannot be built from null.
    const std::string original = std::getenv("MORNEX_HOME");
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    setenv("MORNEX_HOME", other.path().toLocal8Bit().constData(), 1);
    // The store follows the variable at each access instead of keeping its first path, so the new
    // home has no account yet.
    EXPECT_EQ(Keys::accountID().value(), "");
    Keys::accountID().setValue("second-home");
    // The settings file lies one folder below the home, hence two steps up.
    EXPECT_EQ(SettingsStore::shared().filePath().parent_path().parent_path(), other.path().toStdString());
    // Must be put back before TearDown, which would otherwise remove the keys from the other
    // home's file.
    setenv("MORNEX_HOME", original.c_str(), 1);
    EXPECT_EQ(Keys::accountID().value(), "first-home");
}

TEST_F(SettingsTest, PlainExceptionDefaultsAreSetTrueOnce) {
    EXPECT_FALSE(Keys::plainBool(Keys::applicationShowExceptions));
    int writes = 0;
    auto token = SettingsStore::shared().addObserver(Keys::applicationShowExceptions, [&] { ++writes; });
    Keys::setPlainBoolTrueUnlessTrue(Keys::applicationShowExceptions);
    // Finds the value already true and sets nothing. A repeated set would still notify observers,
    // so one call proves that there was no second set.
    Keys::setPlainBoolTrueUnlessTrue(Keys::applicationShowExceptions);
    EXPECT_TRUE(Keys::plainBool(Keys::applicationShowExceptions));
    EXPECT_EQ(writes, 1);
}

TEST(RawValueTables, RefreshIntervalKeys) {
    struct Row {
        RefreshIntervalKeys key;
        std::string raw;
        std::optional<std::int64_t> seconds;
    };
    // Manual refresh has no interval, which is an empty optional and not 0 seconds.
    const std::vector<Row> rows = {{RefreshIntervalKeys::manually, "Manually", std::nullopt},
                                   {RefreshIntervalKeys::halfHour, "Every 30 minutes", 1800},
                                   {RefreshIntervalKeys::oneHour, "Every Hour", 3600}};
    for (const auto& r : rows) {
        EXPECT_EQ(rawValue(r.key), r.raw);
        EXPECT_EQ(refreshIntervalKeysFromRaw(r.raw), r.key);
        EXPECT_EQ(refreshIntervalSeconds(r.key), r.seconds);
    }
    // Matching is exact, including case: "Every hour" is not "Every Hour".
    for (const char* bad : {"Every hour", "manually", "", "Every 30 Minutes"}) {
        EXPECT_EQ(refreshIntervalKeysFromRaw(bad), std::nullopt) << bad;
    }
}

TEST(RawValueTables, ResetTypes) {
    EXPECT_EQ(allResetTypes(), (std::vector<ResetTypes>{ResetTypes::customFeedNames, ResetTypes::folders,
                                                        ResetTypes::feeds, ResetTypes::pushNotifications,
                                                        ResetTypes::fullAccount}));
    // The raw values jump from 4 to 7, so a position in the list is not a raw value, and 5 and 6
    // must be refused. The loop pairs both lists by position and depends on their order.
    const std::vector<std::int64_t> raws = {1, 2, 3, 4, 7};
    for (std::size_t i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(allResetTypes()[i]), raws[i]);
        EXPECT_EQ(resetTypesFromRaw(raws[i]), allResetTypes()[i]);
    }
    for (std::int64_t bad : {0, 5, 6, 8, -1}) EXPECT_EQ(resetTypesFromRaw(bad), std::nullopt) << bad;
}

