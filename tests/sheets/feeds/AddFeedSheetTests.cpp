/*
 * Runs the add-feed sheet against a scripted sync service: what it shows on opening, what a
 * successful add changes, how failures are reported and that a second add cannot start beside the
 * first. Widget access goes through onMain, and work that finishes later is polled with waitUntil.
 * A successful add is followed through the service's state, the stored feed, the published list
 * and the feed list on screen. The sheet is held in a QPointer, which turns null once the widget
 * is destroyed, so closing can be observed.
 */
#include "tests/sheets/feeds/SheetsTestSupport.h"

#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/SheetPresenter.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace sheets_test {
namespace {

using mornex::NewFeedView;

class AddFeedSheetTest : public SheetTest {
protected:
    // Opens the sheet through the coordinator's add-feed hook, as the main window does.
    QPointer<NewFeedView> open(const std::string& url) {
        return onMain([&] {
            coordinator->showNewFeedVC(url);
            const auto presented = coordinator->splitVC()->presentedViewControllers();
            EXPECT_TRUE(mornex::showPresentedSheet(presented.back(), coordinator, window));
            // value(0) gives null when no sheet was created, so callers can assert on the pointer
            // instead of indexing an empty list.
            return QPointer<NewFeedView>(window->findChildren<NewFeedView*>().value(0));
        });
    }
    std::string iconBase() const { return service->baseURL() + "/favicon?host="; }
};

TEST_F(AddFeedSheetTest, OpensFilledInAndAddsTheFeedIntoTheChosenFolder) {
    service->withState([](test::ServiceState& s) { s.folders.push_back({{"id", 20}, {"title", "Archive"}, {"feedIDs", json::array()}}); });
    // Archive exists only at the service until this sync, so it has to run before the sheet opens.
    // Its requests are cleared next, so that later counts cover the add alone.
    syncFeedsAndFolders();
    service->clearRequests();

    auto sheet = open("https://fresh.example/feed");
    ASSERT_TRUE(sheet);
    onMain([&] {
        EXPECT_EQ(sheet->urlField()->text(), "https://fresh.example/feed");
        EXPECT_TRUE(sheet->addButton()->isEnabled());
        EXPECT_EQ(sheet->previewAddress(), iconBase() + "fresh.example&size=64");
        std::vector<std::string> folders;
        for (int i = 0; i < sheet->folderPopup()->count(); ++i) folders.push_back(sheet->folderPopup()->itemText(i).toStdString());
        // Archive was added after News yet comes first, so the folders are sorted by title behind
        // None. Index 2 below is therefore News, folder 10.
        EXPECT_EQ(folders, (std::vector<std::string>{"None", "Archive", "News"}));
        EXPECT_EQ(sheet->folderPopup()->currentIndex(), 0);

        sheet->folderPopup()->setCurrentIndex(2);
        // Nothing but white space, so the service must get no custom name and the stored feed no
        // local name.
        sheet->customNameField()->setText(" \t ");
        sheet->addButton()->click();
        EXPECT_FALSE(sheet->addButton()->isEnabled()) << "disabled while the add runs";
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return sheet.isNull(); }); })) << "closes itself on success";
    EXPECT_TRUE(onMain([&] { return coordinator->splitVC()->presentedViewControllers().empty(); }));

    const auto adds = service->requests("PUT", "/2023.7/feed");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].json()["url"], "https://fresh.example/feed");
    const auto feedID = service->withState([](test::ServiceState& s) { return s.feeds.back()["id"].get<std::int64_t>(); });
    EXPECT_EQ(serviceFolder(10)["feedIDs"], json({1, feedID}));
    EXPECT_TRUE(service->withState([](test::ServiceState& s) { return s.customNames.empty(); })) << "blanks are no name";
    stored([&](auto& ctx) {
        auto feed = storedFeed(ctx, feedID);
        ASSERT_TRUE(feed);
        ASSERT_TRUE(feed->folder());
        EXPECT_EQ(feed->folder()->folderID(), 10);
        EXPECT_FALSE(feed->localName());
    });
    // The list is published after a delay, so the clock has to move before it is read.
    advance(0.2);
    EXPECT_EQ(publishedFeedIDs(), (std::vector<std::int64_t>{1, 2, feedID})) << "the published list follows";
    // The new feed is the list shown.
    onMain([&] {
        auto split = std::dynamic_pointer_cast<mornex::SplitVC>(coordinator->splitVC());
        ASSERT_TRUE(split && split->splitViewItems.size() == 3);
        auto list = std::dynamic_pointer_cast<mornex::FeedVC>(split->splitViewItems[1]);
        ASSERT_TRUE(list);
        const auto* shown = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list->representedObject());
        ASSERT_TRUE(shown && *shown);
        EXPECT_EQ((*shown)->feedID(), feedID);
    });
}

TEST_F(AddFeedSheetTest, FailuresAreShownAndTheSheetStaysOpenWithItsInputs) {
    service->clearRequests();
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"https://alpha.example/feed", "This feed already exists in your list."},  // refused before the service
        {"https://unreadable.example/x", "Invalid feed URL, please check the URL"},  // the service cannot read it
    };
    // Meets the second address, since the first is refused before a request is made. A 204 has no
    // body, which the sheet reports as an invalid feed URL.
    service->injectReply("PUT", "/2023.7/feed", test::ServiceReply::empty(204));
    auto sheet = open("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        onMain([&] {
            sheet->urlField()->setText(QString::fromStdString(c.url));
            sheet->customNameField()->setText("Mine");
            sheet->addButton()->click();
        });
        ASSERT_TRUE(waitForAlert(sheet));
        EXPECT_EQ(alertText(sheet), c.message);
        // The button must be enabled again, or the user could not correct the address and retry;
        // both fields keep their text.
        onMain([&] {
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_TRUE(sheet->addButton()->isEnabled());
            EXPECT_EQ(sheet->urlField()->text().toStdString(), c.url);
            EXPECT_EQ(sheet->customNameField()->text(), "Mine");
        });
        dismissAlerts(sheet);
    }
    EXPECT_EQ(requestCount("PUT", "/2023.7/feed"), 1u) << "the duplicate never reached the service";
}

TEST_F(AddFeedSheetTest, ButtonAndPreviewFollowTheAddressAndOnlyOneAddRuns) {
    auto sheet = open("");
    // Sets the address and reads both results in one main-thread step, so no other main-thread
    // work runs between them.
    auto state = [&](const char* url) {
        return onMain([&] {
            sheet->urlField()->setText(url);
            return std::pair(sheet->addButton()->isEnabled(), sheet->previewAddress());
        });
    };
    EXPECT_EQ(state(""), std::pair(false, std::optional<std::string>()));
    // Text that is no address says what is expected; nothing typed, or an address, says nothing.
    auto hinted = [&] { return onMain([&] { return sheet->addressHint()->isVisibleTo(sheet); }); };
    EXPECT_FALSE(hinted());
    EXPECT_EQ(state("example.org/feed"), std::pair(true, std::optional(iconBase() + "example.com&size=64")));
    EXPECT_EQ(state("http://exa mple.org"), std::pair(false, std::optional(iconBase() + "example.com&size=64")))
        << "an address that does not parse leaves the preview";
    EXPECT_TRUE(hinted());
    EXPECT_EQ(state("https://slow.example/feed"), std::pair(true, std::optional(iconBase() + "slow.example&size=64")));
    EXPECT_FALSE(hinted());

    service->clearRequests();
    // The reply is held back, which keeps the first add running while the other attempts are made.
    service->injectReply("PUT", "/2023.7/feed", test::ServiceReply::stallAfterWork(), 1);
    onMain([&] {
        // The first click disables the button, and Qt ignores click() on a disabled one, so the
        // direct didClickAdd() call is what tests the handler's own guard.
        sheet->addButton()->click();
        sheet->didClickAdd();  // Return pressed again
        sheet->addButton()->click();
    });
    ASSERT_TRUE(test::waitUntil([&] { return requestCount("PUT", "/2023.7/feed") == 1; }));
    // Cancel closes at once; the add runs to its end without the sheet.
    onMain([&] { sheet->cancelButton()->click(); });
    EXPECT_TRUE(test::waitUntil([&] { return onMain([&] { return sheet.isNull(); }); }));
    // Releases on each poll, since the reply may not yet be stalled at the first one. The end of
    // the import is awaited before counting, so that a second request would have had time to show.
    ASSERT_TRUE(test::waitUntil([&] {
        service->releaseStalledReplies();
        return !onMain([&] { return coordinator->importingInProgress(); });
    }));
    EXPECT_EQ(requestCount("PUT", "/2023.7/feed"), 1u);
}

} // namespace
} // namespace sheets_test
