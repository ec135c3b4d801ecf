// Sheets presented on the main window's split view come up as window-modal dialogs of it.

#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/folder/NewFolderView.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>

using namespace coordinator_test;

namespace {

// Drives the real window controller through the sheets it can present and checks both sides of
// each dismissal: the dialog is gone from view, and the split view no longer counts its controller
// as presented. Tests call openWindow first, since controller is null until then. Widget and
// controller work goes through onMain, which hands results back to the test body for its
// assertions.
class PresentedSheetsTest : public CoordinatorTest {
protected:
    void openWindow() {
        onMain([&] {
            controller = std::make_shared<shell::MainWindowController>(
                coordinator, Pane{std::make_shared<SidebarVC>(), new QWidget}, Pane{std::make_shared<FeedVC>(), new QWidget},
                Pane{std::make_shared<ArticleVC>(), new QWidget});
            coordinator->start(controller->splitViewController());
        });
        advance(0.1);
    }
    void TearDown() override {
        // Dropped on main and before the base teardown; left to the fixture's destructor, the
        // window controller would outlive what the base class tears down.
        onMain([&] { controller.reset(); });
        CoordinatorTest::TearDown();
    }
    std::shared_ptr<shell::MainWindowController> controller;
};

TEST_F(PresentedSheetsTest, TheSmartFolderEditorOpensOverTheWindowAndLeavesWithItsSheet) {
    openWindow();
    onMain([&] {
        auto split = controller->splitViewController();
        auto editor = std::make_shared<SmartFolderController>();
        split->presentAsSheet(editor);
        auto sheets = controller->windowView()->findChildren<SmartFolderSheet*>();
        ASSERT_EQ(sheets.size(), 1);
        EXPECT_EQ(sheets[0]->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(sheets[0]->isVisible());
        // The sheet is read again below through a raw pointer, so closing must not delete it
        // before this block ends.
        sheets[0]->didClickClose();
        // Only the editor leaves (no one is signed in: the launch screen stays).
        const auto& presented = split->presentedViewControllers();
        EXPECT_EQ(std::count(presented.begin(), presented.end(), editor), 0);
        EXPECT_FALSE(sheets[0]->isVisible());
    });
}

TEST_F(PresentedSheetsTest, EscapeCancelsEverySheet) {
    openWindow();
    struct Case {
        const char* name;
        std::function<void(shell::MainWindowController&)> open;
        std::function<QDialog*(QWidget*)> find;
    };
    // Turns an empty search into null, so a sheet that never opened fails the visibility assertion
    // instead of crashing.
    auto first = [](auto found) -> QDialog* { return found.isEmpty() ? nullptr : found.first(); };
    const std::vector<Case> cases{
        {"new feed", [](auto& c) { c.didClickNew(); },
         [first](QWidget* w) { return first(w->findChildren<NewFeedView*>()); }},
        {"new folder", [](auto& c) { c.didClickNewFolder(); },
         [first](QWidget* w) { return first(w->findChildren<NewFolderView*>()); }},
        {"smart folder", [](auto& c) { c.didClickNewSmartFolder(); },
         [first](QWidget* w) { return first(w->findChildren<SmartFolderSheet*>()); }},
    };
    for (const auto& c : cases) {
        // Taken anew for each case because the launch screen may already be presented: with 1
        // before, Escape must bring the count back to 1, not 0.
        const auto before = onMain([&] { return controller->splitViewController()->presentedViewControllers().size(); });
        // QPointer turns null if the dialog is deleted, so the later checks accept a sheet that is
        // either hidden or destroyed.
        QPointer<QDialog> sheet = onMain([&] {
            c.open(*controller);
            return QPointer<QDialog>(c.find(controller->windowView()));
        });
        ASSERT_TRUE(onMain([&] { return sheet && sheet->isVisible(); })) << c.name;
        onMain([&] {
            // Typed where the keyboard is: the sheet's first field.
            QWidget* target = sheet->focusWidget() ? sheet->focusWidget() : sheet.data();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // Delivered synchronously; a field that ignores Escape passes it up through its
            // parents to the dialog, which rejects itself.
            QApplication::sendEvent(target, &escape);
        });
        // Lets work queued by the dismissal run before the result is checked.
        test::drainMainQueue();
        EXPECT_TRUE(onMain([&] { return !sheet || !sheet->isVisible(); })) << c.name;
        EXPECT_EQ(onMain([&] { return controller->splitViewController()->presentedViewControllers().size(); }), before)
            << c.name;
    }
}

} // namespace
