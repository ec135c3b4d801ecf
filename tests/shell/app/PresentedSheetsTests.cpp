// Sheets presented on the main window's split view come up as window-modal dialogs of it.

#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QWidget>

using namespace coordinator_test;

namespace {

class PresentedSheetsTest : public CoordinatorTest {
protected:
    void TearDown() override {
        onMain([&] { controller.reset(); });
        CoordinatorTest::TearDown();
    }
    std::shared_ptr<shell::MainWindowController> controller;
};

TEST_F(PresentedSheetsTest, TheSmartFolderEditorOpensOverTheWindowAndLeavesWithItsSheet) {
    onMain([&] {
        controller = std::make_shared<shell::MainWindowController>(
            coordinator, Pane{std::make_shared<SidebarVC>(), new QWidget}, Pane{std::make_shared<FeedVC>(), new QWidget},
            Pane{std::make_shared<ArticleVC>(), new QWidget});
        coordinator->start(controller->splitViewController());
    });
    advance(0.1);
    onMain([&] {
        auto split = controller->splitViewController();
        auto editor = std::make_shared<SmartFolderController>();
        split->presentAsSheet(editor);
        auto sheets = controller->windowView()->findChildren<SmartFolderSheet*>();
        ASSERT_EQ(sheets.size(), 1);
        EXPECT_EQ(sheets[0]->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(sheets[0]->isVisible());
        sheets[0]->didClickClose();
        // Only the editor leaves (no one is signed in: the launch screen stays).
        const auto& presented = split->presentedViewControllers();
        EXPECT_EQ(std::count(presented.begin(), presented.end(), editor), 0);
        EXPECT_FALSE(sheets[0]->isVisible());
    });
}

} // namespace
