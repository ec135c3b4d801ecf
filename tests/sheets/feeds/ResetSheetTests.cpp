/*
 * Drives the reset sheet through its own boxes and buttons, then checks what the user would see
 * and what reached the local sync service. The fixture's helpers do their widget work through
 * onMain and hand plain values back to the test thread. A QPointer tells whether the sheet still
 * exists, since it turns null once the widget is destroyed.
 */
#include "tests/sheets/feeds/SheetsTestSupport.h"

#include "app/sheets/reset/ResetController.h"

#include <QCheckBox>
#include <QPushButton>

namespace sheets_test {
namespace {

using mornex::ResetController;

class ResetSheetTest : public SheetTest {
protected:
    QPointer<ResetController> open() {
        return onMain([&] { return QPointer<ResetController>(mornex::showResetSheet(window, coordinator)); });
    }
    // Which boxes are ticked (names, folders, feeds, push, all) and whether Reset is enabled.
    std::string state(const QPointer<ResetController>& sheet) {
        // One main-thread call reads the boxes and the button together, so the string is a single
        // snapshot. The sheet must still exist, because it is dereferenced unchecked.
        return onMain([&] {
            std::string s;
            for (auto* box : {sheet->customFeedsBox(), sheet->foldersBox(), sheet->feedsBox(), sheet->pushBox(), sheet->allBox()})
                s += box->isChecked() ? 'x' : '-';
            return s + (sheet->resetButton()->isEnabled() ? " on" : " off");
        });
    }
    void click(const QPointer<ResetController>& sheet, QCheckBox* (ResetController::*box)() const) {
        // click() toggles the box and emits clicked as a user's click does; setChecked() would not
        // emit that signal.
        onMain([&] { ((*sheet).*box)()->click(); });
    }
    std::vector<json> sentTypes() {
        std::vector<json> out;
        for (const auto& r : service->requests("POST", "/2025.7/user/reset")) out.push_back(r.json()["types"]);
        return out;
    }
};

TEST_F(ResetSheetTest, BoxesFollowTheChoiceRulesAndEnableReset) {
    auto sheet = open();
    EXPECT_EQ(state(sheet), "----- off");
    click(sheet, &ResetController::customFeedsBox);
    click(sheet, &ResetController::feedsBox);
    EXPECT_EQ(state(sheet), "x-x-- on");
    click(sheet, &ResetController::allBox);
    EXPECT_EQ(state(sheet), "----x on") << "everything clears the single kinds";
    click(sheet, &ResetController::pushBox);
    EXPECT_EQ(state(sheet), "---x- on") << "a single kind clears everything";
    click(sheet, &ResetController::pushBox);
    EXPECT_EQ(state(sheet), "----- off");
    onMain([&] { sheet->cancelButton()->click(); });
    EXPECT_TRUE(onMain([&] { return sheet.isNull(); }));
    EXPECT_TRUE(sentTypes().empty());
}

TEST_F(ResetSheetTest, ResetSendsTheKindsThenClosesHalfASecondLater) {
    auto sheet = open();
    click(sheet, &ResetController::feedsBox);
    click(sheet, &ResetController::foldersBox);
    // Atomic because the signal handler sets it while the test thread polls it. The handler is
    // connected before the click so the signal cannot be missed.
    std::atomic<bool> reset{false};
    onMain([&] {
        QObject::connect(sheet, &ResetController::didReset, [&reset] { reset = true; });
        sheet->resetButton()->click();
    });
    ASSERT_TRUE(test::waitUntil([&] { return reset.load(); }));
    // Feeds was ticked before folders, yet the kinds go out as 2, 3: click order does not matter.
    EXPECT_EQ(sentTypes(), std::vector<json>{json({2, 3})});
    EXPECT_EQ(count("FolderMO") + count("FeedMO"), 0u);
    // Brackets the delay: still open after 0.4 s, gone after 0.5 s.
    advance(0.4);
    EXPECT_FALSE(onMain([&] { return sheet.isNull(); }));
    advance(0.1);
    EXPECT_TRUE(onMain([&] { return sheet.isNull(); }));
}

TEST_F(ResetSheetTest, AFailedResetIsShownAndTheSheetStaysWithItsChoices) {
    service->injectReply("POST", "/2025.7/user/reset", test::ServiceReply::error(500, "broken"), 1);
    auto sheet = open();
    click(sheet, &ResetController::allBox);
    onMain([&] { sheet->resetButton()->click(); });
    ASSERT_TRUE(waitForAlert(sheet));
    EXPECT_EQ(sentTypes(), std::vector<json>{json({7})});
    advance(1);
    EXPECT_EQ(state(sheet), "----x off") << "Reset comes back with the next change of a choice";
    // The failed reset leaves the local feeds in place.
    EXPECT_EQ(count("FeedMO"), 2u);
    dismissAlerts(sheet);
    click(sheet, &ResetController::pushBox);
    EXPECT_EQ(state(sheet), "---x- on");
}

} // namespace
} // namespace sheets_test
