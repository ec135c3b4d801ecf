/*
 * Exercises the feed info popover: its notification switch, local settings and folder picker, with
 * the effects checked in the store and at the scripted service. Local settings are saved without a
 * request, while push and folder changes go to the service and reach the store on success. When
 * the service refuses or fails, the control goes back to the stored state. The helpers open the
 * popover with chosen push inputs, click its boxes and read both sides, so that a test can compare
 * them after waiting.
 */
#include "app/coordinator/ui/AppStyle.h"
#include "tests/sheets/feeds/SheetsTestSupport.h"

#include "app/sheets/feedinfo/FeedInfoController.h"
#include "platform/Plinth/model/TUFeed.h"

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <array>

namespace sheets_test {
namespace {

using mornex::FeedInfoController;

// Alpha (1) in News (10), Beta (2) without folder; a second folder, Archive (20).
class FeedInfoTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        service->withState([](test::ServiceState& s) { s.folders.push_back({{"id", 20}, {"title", "Archive"}, {"feedIDs", json::array()}}); });
        syncFeedsAndFolders();
        service->clearRequests();
    }

    QPointer<FeedInfoController> open(std::int64_t feedID, bool hubSubscribed = false, std::int16_t rpcCount = 0) {
        return onMain([&] {
            // The push inputs are set on the value handed to the popover, so a test chooses them
            // without a sync.
            auto value = Plinth::TUFeed::with(*coordinator->feed(feedID));
            value->hubSubscribed = hubSubscribed;
            value->rpcCount = rpcCount;
            return QPointer<FeedInfoController>(mornex::showFeedInfo(value, coordinator, window, QRect(10, 10, 200, 24)));
        });
    }
    // Takes a pointer to the accessor, so one helper serves the different boxes. click() flips the
    // box and emits clicked, which setChecked() would not.
    void toggle(QCheckBox* (FeedInfoController::*box)() const, const QPointer<FeedInfoController>& info) {
        onMain([&] { ((*info).*box)()->click(); });
    }
    bool checked(QCheckBox* (FeedInfoController::*box)() const, const QPointer<FeedInfoController>& info) {
        return onMain([&] { return ((*info).*box)()->isChecked(); });
    }
    void choose(const QPointer<FeedInfoController>& info, const QString& title) {
        // findText gives -1 for an unknown title, which would clear the selection, so the title
        // must match an entry.
        onMain([&] { info->folderPicker()->setCurrentIndex(info->folderPicker()->findText(title)); });
    }
    std::string pickerTitle(const QPointer<FeedInfoController>& info) {
        return onMain([&] { return info->folderPicker()->currentText().toStdString(); });
    }
    // The stored local settings of the feed: push, local, full text, browser.
    std::array<bool, 4> storedSettings(std::int64_t feedID) {
        return stored([&](auto& ctx) {
            auto meta = storedFeed(ctx, feedID)->metadata();
            // A feed without metadata reads as four times off, the same as stored false values.
            if (!meta) return std::array<bool, 4>{};
            return std::array<bool, 4>{meta->pushNotifications(), meta->localNotifications(), meta->autoFullText(),
                                       meta->opensInBrowser()};
        });
    }
    std::optional<std::int64_t> storedFolderOf(std::int64_t feedID) {
        return stored([&](auto& ctx) -> std::optional<std::int64_t> {
            auto folder = storedFeed(ctx, feedID)->folder();
            return folder ? std::optional(folder->folderID()) : std::nullopt;
        });
    }
    void setStoredPush(std::int64_t feedID, bool on) {
        onMain([&] {
            auto view = Plinth::PersistenceController::shared()->viewContext();
            auto feed = coordinator->feed(feedID);
            auto meta = feed->metadata();
            // The metadata is created on demand and attached to the feed before the flag is set,
            // so a feed that never had settings can be prepared too.
            if (!meta) {
                meta = view->insertNew<Plinth::FeedLocalMeta>();
                feed->setMetadata(meta);
            }
            meta->setPushNotifications(on);
            view->saveIfNeeded();
        });
    }
    bool servicePush(std::int64_t feedID) {
        return service->withState([&](test::ServiceState& s) { return s.pushSubscriptions.count(feedID) > 0; });
    }
};

TEST_F(FeedInfoTest, ShowsTheFeedItsNotificationKindAndItsFolder) {
    // Count 2 without a hub gives local notifications; beta below has 3 and gets push.
    auto alpha = open(1, false, 2);
    onMain([&] {
        EXPECT_EQ(alpha->titleLabel()->text(), "alpha");
        EXPECT_EQ(alpha->notificationSwitch()->text(), "Local Notifications");
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < alpha->folderPicker()->count(); ++i)
            entries.emplace_back(alpha->folderPicker()->itemText(i).toStdString(),
                                 alpha->folderPicker()->itemData(i).toString().toStdString());
        // Each entry carries its folder ID as text, and None carries its own title. Folders are
        // sorted by title, so Archive (20) precedes News (10).
        EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"None", "None"}, {"Archive", "20"}, {"News", "10"}}));
        EXPECT_EQ(alpha->folderID(), "10");
    });
    // Transient: a click inside keeps it, a click elsewhere closes it.
    auto press = [](QWidget* target) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    onMain([&] { press(alpha->autoFullTextSwitch()); });
    // Closing may delete the popover through a deferred event, so the queue is emptied before the
    // pointer is read; after this inside click it must still be set.
    test::drainMainQueue();
    EXPECT_FALSE(onMain([&] { return alpha.isNull(); }));
    onMain([&] { press(window); });
    test::drainMainQueue();
    EXPECT_TRUE(onMain([&] { return alpha.isNull(); }));

    auto beta = open(2, false, 3);
    onMain([&] {
        EXPECT_EQ(beta->notificationSwitch()->text(), "Push Notifications");
        EXPECT_EQ(beta->folderID(), "None");
        // No favicon: the letter avatar, not an empty frame.
        const QImage icon = beta->iconView()->pixmap().toImage();
        // Samples the middle column one pixel below the top edge: opaque there means that the
        // avatar fills the icon up to its border.
        EXPECT_EQ(icon.pixelColor(icon.width() / 2, 1).alpha(), 255);
        // Escape closes it, wherever the keyboard is.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(window, &escape);
    });
    test::drainMainQueue();
    EXPECT_TRUE(onMain([&] { return beta.isNull(); }));
}

// Its unchecked boxes stand out from the popover's background on a dark palette too.
TEST_F(FeedInfoTest, ItsCheckBoxesStandOutOnADarkPalette) {
    // The palette is application-wide, so the old one is kept and put back at the end for the
    // tests that follow.
    const QPalette before = onMain([] {
        installAppStyle();  // as main does
        const QPalette light = QApplication::palette();
        QApplication::setPalette(test::darkPalette());
        return light;
    });
    auto info = open(2);
    onMain([&] {
        for (auto* box : {info->notificationSwitch(), info->autoFullTextSwitch(), info->opensInBrowserSwitch()}) {
            ASSERT_FALSE(box->isChecked());
            EXPECT_GE(test::checkBoxContrast(*box), 3.0) << box->text().toStdString();
        }
        info->close();
        QApplication::setPalette(before);
    });
}

TEST_F(FeedInfoTest, LocalSwitchesAreSavedAtOnce) {
    auto info = open(2);
    toggle(&FeedInfoController::autoFullTextSwitch, info);
    toggle(&FeedInfoController::opensInBrowserSwitch, info);
    toggle(&FeedInfoController::notificationSwitch, info);
    onMain([&] { info->close(); });
    // In the order push, local, full text, browser. Feed 2 was opened without a hub and with count
    // 0, so its notification switch set the local flag.
    EXPECT_EQ(storedSettings(2), (std::array<bool, 4>{false, true, true, true}));
    EXPECT_TRUE(service->requests().empty());

    // A feed deleted meanwhile still shows; its changes are not saved anywhere.
    info = open(2);
    coordinator->deleteFeed(2, false);
    test::drainMainQueue();
    toggle(&FeedInfoController::autoFullTextSwitch, info);
    // Full text was saved as on above, so the reopened box started checked and one click leaves it
    // off, though nothing is stored.
    EXPECT_FALSE(checked(&FeedInfoController::autoFullTextSwitch, info));
    // Alpha is what remains: the click must not bring Beta back.
    EXPECT_EQ(count("FeedMO"), 1u);
}

TEST_F(FeedInfoTest, WherePushCannotArriveAHubFeedNotifiesLocally) {
    mornex::RemoteNotifications::setShared(std::make_shared<mornex::UnavailableRemoteNotifications>());
    // With a hub and a count of 5 the switch would otherwise offer push; the unavailable platform
    // service overrides both.
    auto info = open(1, true, 5);
    EXPECT_EQ(onMain([&] { return info->notificationSwitch()->text(); }), "Local Notifications");
    toggle(&FeedInfoController::notificationSwitch, info);
    onMain([&] { info->close(); });
    // What the new-article notifications read; nothing asked of the service or the platform.
    EXPECT_EQ(storedSettings(1), (std::array<bool, 4>{false, true, false, false}));
    EXPECT_TRUE(service->requests().empty());
    EXPECT_EQ(mornex::RemoteNotifications::shared()->registerCalls(), 0);
    EXPECT_TRUE(mornex::RemoteNotifications::shared()->typeRegistrations().empty());
}

TEST_F(FeedInfoTest, PushSwitchSubscribesAndUnsubscribesAtTheService) {
    auto info = open(1, true);
    toggle(&FeedInfoController::notificationSwitch, info);
    // Waits for the store and then expects the subscription at the service without further
    // waiting, so the store must not run ahead.
    ASSERT_TRUE(test::waitUntil([&] { return storedSettings(1)[0]; }));
    EXPECT_TRUE(servicePush(1));
    EXPECT_EQ(service->requests("PUT", "/2025.9/user/websub")[0].json(), json({{"feedID", 1}}));

    toggle(&FeedInfoController::notificationSwitch, info);
    // Two waits, because the service receiving the request does not yet mean that the reply was
    // handled and the store updated.
    ASSERT_TRUE(test::waitUntil([&] { return requestCount("DELETE", "/2025.9/user/websub") == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !storedSettings(1)[0]; }));
    EXPECT_FALSE(servicePush(1));
    EXPECT_FALSE(checked(&FeedInfoController::notificationSwitch, info));
    EXPECT_TRUE(alertText(info).empty());
}

TEST_F(FeedInfoTest, RefusedOrFailedPushChangesTurnTheSwitchBackAndSayWhy) {
    // A 403 is a refusal and has its own text for either direction; a 503 is a failure and shows
    // the general error.
    const struct {
        const char* name;
        bool subscribed;  // at the service before the change
        test::ServiceReply reply;
        std::string message;
    } cases[] = {
        {"subscription refused", false, test::ServiceReply::error(403, "no"), "The service did not turn on push notifications for this feed."},
        {"subscription failed", false, test::ServiceReply::error(503, "down"), "An Error Occurred"},
        {"unsubscription refused", true, test::ServiceReply::error(403, "no"), "The service did not turn off push notifications for this feed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->withState([&](test::ServiceState& s) {
            s.pushSubscriptions.clear();
            if (c.subscribed) s.pushSubscriptions.insert(1);
        });
        // Store and service are brought into agreement before opening, since the switch takes its
        // first state from the store.
        setStoredPush(1, c.subscribed);
        auto info = open(1, true);
        ASSERT_EQ(checked(&FeedInfoController::notificationSwitch, info), c.subscribed);
        // Cleared after opening, so the count below covers the change and its correction, nothing
        // earlier.
        service->clearRequests();
        service->injectReply(c.subscribed ? "DELETE" : "PUT", "/2025.9/user/websub", c.reply, 1);
        toggle(&FeedInfoController::notificationSwitch, info);
        ASSERT_TRUE(waitForAlert(info));
        EXPECT_NE(alertText(info).find(c.message), std::string::npos) << "[" << alertText(info) << "]";
        // Both sides of the rollback: the switch is back and the stored flag is as before. After a
        // refused unsubscription both are on.
        EXPECT_EQ(checked(&FeedInfoController::notificationSwitch, info), c.subscribed);
        EXPECT_EQ(storedSettings(1)[0], c.subscribed);
        // The correction itself sends nothing.
        EXPECT_EQ(requestCount("PUT", "/2025.9/user/websub") + requestCount("DELETE", "/2025.9/user/websub"), 1u);
        dismissAlerts(info);
        onMain([&] { info->close(); });
    }
}

TEST_F(FeedInfoTest, UnsubscribingAFeedTheServiceNoLongerPushesIsNoRefusal) {
    // Store and service are made to disagree: on locally, no subscription there. The 404 counts as
    // already unsubscribed, so the switch ends off without an alert.
    setStoredPush(1, true);
    auto info = open(1, true);
    ASSERT_TRUE(checked(&FeedInfoController::notificationSwitch, info));
    toggle(&FeedInfoController::notificationSwitch, info);  // the service answers 404
    ASSERT_TRUE(test::waitUntil([&] { return !storedSettings(1)[0]; }));
    EXPECT_EQ(requestCount("DELETE", "/2025.9/user/websub"), 1u);
    // Lets a late correction or alert appear before checking that there was none.
    test::drainMainQueue();
    EXPECT_FALSE(checked(&FeedInfoController::notificationSwitch, info));
    EXPECT_TRUE(alertText(info).empty());
}

TEST_F(FeedInfoTest, FolderChangesGoToTheServiceAndTheStore) {
    auto info = open(1);
    choose(info, "Archive");
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(1) == 20; }));
    EXPECT_EQ(serviceFolder(20)["feedIDs"], json({1}));
    EXPECT_EQ(serviceFolder(10)["feedIDs"], json::array());

    service->clearRequests();
    choose(info, "None");
    ASSERT_TRUE(test::waitUntil([&] { return storedFolderOf(1) == std::nullopt; }));
    const auto updates = service->requests("POST", "/2025.7/folder");
    ASSERT_EQ(updates.size(), 1u);
    // None is not a folder, so this is a plain removal from the current folder 20; nothing is
    // added elsewhere.
    EXPECT_EQ(updates[0].json(), json({{"folderID", 20}, {"del", {1}}}));
    EXPECT_EQ(serviceFolder(20)["feedIDs"], json::array());
    EXPECT_EQ(pickerTitle(info), "None");
}

TEST_F(FeedInfoTest, ARefusedOrFailedFolderChangeShowsTheFolderTheFeedIsIn) {
    auto info = open(1);
    // A reply of status false refuses without an error, and the picker returns to News silently.
    // The 500 below also sends it back, but with an alert.
    service->injectReply("POST", "/2025.7/folder", test::ServiceReply::json({{"status", false}}), 1);
    choose(info, "Archive");
    // choose() has already put Archive in the picker, so News here means that it was set back.
    ASSERT_TRUE(test::waitUntil([&] { return pickerTitle(info) == "News"; }));
    EXPECT_TRUE(alertText(info).empty());

    service->injectReply("POST", "/2025.7/folder", test::ServiceReply::error(500, "broken"), 1);
    choose(info, "None");
    ASSERT_TRUE(waitForAlert(info));
    EXPECT_EQ(pickerTitle(info), "News");
    EXPECT_EQ(storedFolderOf(1), 10);
    EXPECT_EQ(serviceFolder(10)["feedIDs"], json({1}));
}

} // namespace
} // namespace sheets_test
