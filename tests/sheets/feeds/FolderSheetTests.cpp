/*
 * Exercises the folder sheet in both of its uses, creating a folder and renaming a stored one,
 * against the scripted sync service. The title rule decides whether Done is enabled; Done starts
 * the change, and the sheet closes on success or stays open with its text after an alert. Results
 * are compared at the service and in the store, so a refused rename must leave the stored title as
 * it was. The helpers wrap their widget access in main-thread calls.
 */
#include "tests/sheets/feeds/SheetsTestSupport.h"

#include "app/sheets/folder/IndicatorButton.h"
#include "app/sheets/folder/NewFolderView.h"
#include "platform/Plinth/model/TUFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace sheets_test {
namespace {

using mornex::NewFolderView;

class FolderSheetTest : public SheetTest {
protected:
    // A new folder, or the stored folder `folderID` for renaming.
    QPointer<NewFolderView> open(std::optional<std::int64_t> folderID = std::nullopt) {
        return onMain([&] {
            auto value = std::make_shared<Plinth::TUFolder>();
            // Without an ID the value stays empty, which makes the sheet create; loading a stored
            // folder makes it rename. A given ID must belong to an existing folder.
            if (folderID) value->load(*coordinator->folder(*folderID), true);
            auto* sheet = new NewFolderView(value, coordinator, window);
            // Destroys the sheet when it finishes, which nulls the QPointer; closed() relies on
            // this.
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
            return QPointer<NewFolderView>(sheet);
        });
    }
    bool doneEnabled(const QPointer<NewFolderView>& sheet) {
        return onMain([&] { return sheet->doneButton()->button()->isEnabled(); });
    }
    void type(const QPointer<NewFolderView>& sheet, const QString& text) {
        onMain([&] { sheet->titleField()->setText(text); });
    }
    void pressDone(const QPointer<NewFolderView>& sheet) {
        onMain([&] { sheet->doneButton()->button()->click(); });
    }
    bool closed(const QPointer<NewFolderView>& sheet) {
        return test::waitUntil([&] { return onMain([&] { return sheet.isNull(); }); });
    }
    std::vector<std::string> serviceFolderTitles() {
        return service->withState([](test::ServiceState& s) {
            std::vector<std::string> titles;
            for (const auto& f : s.folders) titles.push_back(f["title"]);
            return titles;
        });
    }
};

TEST_F(FolderSheetTest, NewFolderFollowsTheTitleRuleShowsProgressAndCreatesOnDone) {
    auto sheet = open();
    onMain([&] {
        EXPECT_EQ(sheet->headline()->text(), "New Folder");
        EXPECT_TRUE(sheet->titleField()->text().isEmpty());
        EXPECT_EQ(sheet->titleField()->placeholderText(), "Folder Title");
    });
    EXPECT_FALSE(doneEnabled(sheet));
    // Two characters are too few and the 33 below too many, while the five of "Lesen" pass.
    type(sheet, "ab");
    EXPECT_FALSE(doneEnabled(sheet));
    type(sheet, "Lesen");
    EXPECT_TRUE(doneEnabled(sheet));
    type(sheet, QString(33, QChar('x')));
    EXPECT_FALSE(doneEnabled(sheet));
    type(sheet, "Lesen");

    // While the request runs the button gives way to the indicator; a failure brings it back.
    service->injectReply("PUT", "/2025.7/folder", test::ServiceReply::stall(), 1);
    // A retry of the cut request fails too.
    service->injectReply("PUT", "/2025.7/folder", test::ServiceReply::error(503, "down"));
    // Done runs into the stalled reply first and then, on the retry, into the 503; the alert
    // follows from that.
    pressDone(sheet);
    EXPECT_TRUE(onMain([&] { return sheet->doneButton()->isLoading(); }));
    ASSERT_TRUE(test::waitUntil([&] { return requestCount("PUT", "/2025.7/folder") == 1; }));
    // Released until the reply has been let go: it may only now start waiting.
    ASSERT_TRUE(test::waitUntil([&] {
        service->releaseStalledReplies();
        return !alertText(sheet).empty();
    }));
    EXPECT_FALSE(onMain([&] { return sheet->doneButton()->isLoading(); }));
    EXPECT_EQ(onMain([&] { return sheet->titleField()->text(); }), "Lesen");
    dismissAlerts(sheet);
    // The 503 was injected without a count of 1, so it is dropped before the second Done, which
    // has to succeed.
    service->clearInjectedReplies();

    pressDone(sheet);
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(serviceFolderTitles(), (std::vector<std::string>{"News", "Lesen"}));
    // News plus the new folder: the failed attempt left no extra one behind.
    EXPECT_EQ(count("FolderMO"), 2u);
}

TEST_F(FolderSheetTest, RenamingShowsTheTitleAndRenamesTheStoredFolder) {
    auto sheet = open(10);
    onMain([&] {
        EXPECT_EQ(sheet->headline()->text(), "Edit Folder");
        EXPECT_EQ(sheet->titleField()->text(), "News");
    });
    EXPECT_TRUE(doneEnabled(sheet)) << "a stored title that satisfies the rule";
    type(sheet, "Nachrichten");
    pressDone(sheet);
    ASSERT_TRUE(closed(sheet));
    // One title at the service and one stored folder: the rename changed the existing folder
    // instead of adding another.
    EXPECT_EQ(serviceFolderTitles(), std::vector<std::string>{"Nachrichten"});
    EXPECT_EQ(stored([&](auto& ctx) { return storedFolder(ctx, 10)->title(); }), "Nachrichten");
    EXPECT_EQ(count("FolderMO"), 1u);
}

TEST_F(FolderSheetTest, ARenameTheServiceRefusesIsReportedAndKeepsTheSheet) {
    struct Case {
        const char* name;
        test::ServiceReply reply;
    };
    // A reply of status false and a 404 are different answers, yet both end in the same message.
    const Case cases[] = {{"answered false", test::ServiceReply::json({{"status", false}})},
                          {"unknown to the service", test::ServiceReply::error(404, "Folder not found")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open(10);
        service->injectReply("POST", "/2025.7/folder", c.reply, 1);
        type(sheet, "Nachrichten");
        pressDone(sheet);
        ASSERT_TRUE(waitForAlert(sheet));
        EXPECT_EQ(alertText(sheet), "The sync service did not rename the folder. Try again later.");
        dismissAlerts(sheet);
        EXPECT_TRUE(onMain([&] { return sheet->isVisible() && !sheet->doneButton()->isLoading(); }));
        EXPECT_EQ(onMain([&] { return sheet->titleField()->text(); }), "Nachrichten");
        EXPECT_EQ(stored([&](auto& ctx) { return storedFolder(ctx, 10)->title(); }), "News");
        // Closes this pass's sheet without saving, so the next case opens its own on the unchanged
        // folder.
        onMain([&] { sheet->reject(); });
        ASSERT_TRUE(closed(sheet));
    }
}

TEST_F(FolderSheetTest, RenamingAFolderDeletedMeanwhileReportsItAndCreatesNothing) {
    auto sheet = open(10);
    // The sheet is already open when its folder goes. The test then waits until the coordinator no
    // longer finds the folder, so that Done is certain to meet a missing one.
    coordinator->deleteFolder(10);
    advance(0.2);
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->folder(std::int64_t(10)) == nullptr; }); }));
    // Forgets whatever the deletion sent, so the empty list below shows that Done made no request.
    service->clearRequests();

    type(sheet, "Revived");
    pressDone(sheet);
    ASSERT_TRUE(waitForAlert(sheet));
    EXPECT_EQ(alertText(sheet), "This folder no longer exists.");
    EXPECT_TRUE(service->requests().empty());
    // News was the one folder, so zero means that Revived was not created as a new one.
    EXPECT_EQ(count("FolderMO"), 0u);
    EXPECT_TRUE(onMain([&] { return sheet->isVisible(); }));
}

} // namespace
} // namespace sheets_test
